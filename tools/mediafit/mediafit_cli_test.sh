#!/usr/bin/env bash
# mediafit on real clips made with the ffmpeg command line: golden command lines with their
# expected output lines, and the written files checked with ffprobe.
#   mediafit_cli_test.sh <mediafit> (usage|probe|normalise|conform|mux|safety|damaged|muxcodecs|timeline|outputs)
set -euo pipefail
mediafit=$1
part=$2
work=$(mktemp -d /tmp/orvanta-mediafit-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect <status> <expected stdout> <command...>: the exact output and exit status.
expect() {
  local status=$1 want=$2 got rc=0
  shift 2
  got=$(timeout 120 "$@") || rc=$?
  [ "$rc" = "$status" ] || fail "$* exited $rc, not $status; printed: $got"
  [ "$got" = "$want" ] || fail "$*"$'\n'"printed: $got"$'\n'"wanted:  $want"
}
# The last line of a run that must succeed, after checking every line before it is a rising progress line.
result() {
  local out rc=0
  out=$(timeout 300 "$@") || rc=$?
  [ "$rc" = 0 ] || fail "$* exited $rc: $out"
  python3 - "$out" <<'PY' || fail "$* printed: $out"
import json, sys
lines = sys.argv[1].split("\n")
values = [json.loads(l)["progress"] for l in lines[:-1]]
assert all(0 <= v <= 1 for v in values) and values == sorted(values), values
assert "progress" not in json.loads(lines[-1])
PY
  printf '%s\n' "$out" | tail -n 1
}
ff() { ffmpeg -loglevel error -y "$@"; }
probe() { ffprobe -v error -of csv=p=0 "$@"; }

# set_matrix <file> a b c d: writes a display matrix into the file's first track header (tkhd).
set_matrix() {
  python3 - "$@" <<'PY'
import struct, sys
path, a, b, c, d = sys.argv[1], *map(float, sys.argv[2:6])
data = bytearray(open(path, "rb").read())
at = data.index(b"tkhd")
version = data[at + 4]
matrix = at - 4 + (48 if version == 0 else 60)  # the box starts 4 bytes before its name
width, height = [v / 65536 for v in struct.unpack(">II", data[matrix + 36:matrix + 44])]
xs = [0, a * width, c * height, a * width + c * height]
ys = [0, b * width, d * height, b * width + d * height]
fixed = lambda v: int(round(v * 65536))
data[matrix:matrix + 36] = struct.pack(">9i", fixed(a), fixed(b), 0, fixed(c), fixed(d), 0,
                                       fixed(-min(xs)), fixed(-min(ys)), 1 << 30)
open(path, "wb").write(data)
PY
}
clip() {  # clip <file> <size> <seconds> [ffmpeg output options...]: a test picture in H.264
  local file=$1 size=$2 seconds=$3
  shift 3
  ff -f lavfi -i "testsrc2=size=$size:rate=30:duration=$seconds" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 "$@" "$file"
}

case $part in
usage)
  usage='{"error":"usage: mediafit <input> (--probe | <output.mov>) | --conform <input> <out.mp4> [--fps 30] | --mux <video> <audio> <out>"}'
  expect 1 "$usage" "$mediafit"
  expect 1 "$usage" "$mediafit" only-one.mov
  expect 1 '{"error":"Could not open --mux: No such file or directory"}' "$mediafit" --mux v.mov a.wav
  ;;

probe)
  clip up.mp4 320x180 2
  cp up.mp4 rot90.mp4 && set_matrix rot90.mp4 0 1 -1 0
  cp up.mp4 flip.mp4 && set_matrix flip.mp4 -1 0 0 1
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=1" -c:v libx265 -preset ultrafast -x265-params log-level=none \
    -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1 hlg.mp4
  ff -f lavfi -i "sine=frequency=440:duration=1" tone.wav
  expect 0 '{"bits":8,"codec":"avc1","hdr":false,"height":320,"needs":true,"ok":true,"reasons":["rotated 90°"],"rotation":90,"width":180}' \
    "$mediafit" rot90.mp4 --probe
  expect 0 '{"bits":8,"codec":"avc1","hdr":false,"height":180,"needs":false,"ok":true,"reasons":[],"rotation":0,"width":320}' \
    "$mediafit" up.mp4 --probe
  expect 0 '{"bits":8,"codec":"avc1","hdr":false,"height":180,"needs":true,"ok":true,"reasons":["rotated 180°","mirrored"],"rotation":180,"width":320}' \
    "$mediafit" flip.mp4 --probe
  expect 0 '{"bits":10,"codec":"hvc1","hdr":true,"height":180,"needs":true,"ok":true,"reasons":["BT.2020 colour","HDR","10-bit"],"rotation":0,"width":320}' \
    "$mediafit" hlg.mp4 --probe
  expect 1 '{"error":"no video track"}' "$mediafit" tone.wav --probe
  ;;

normalise)
  clip up.mp4 320x180 2
  cp up.mp4 rot90.mp4 && set_matrix rot90.mp4 0 1 -1 0
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=1" -c:v libx265 -preset ultrafast -x265-params log-level=none \
    -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1 hlg.mp4
  last=$(result "$mediafit" rot90.mp4 upright.mov)
  python3 - "$last" <<'PY' || fail "normalise result: $last"
import json, sys
r = json.loads(sys.argv[1])
assert (r["ok"], r["width"], r["height"], r["reasons"]) == (True, 180, 320, ["rotated 90°"]) and r["ms"] >= 0, r
PY
  [ "$(probe -select_streams v:0 -show_entries stream=width,height,pix_fmt,color_primaries,color_transfer,color_space upright.mov)" \
    = "180,320,yuv420p,bt709,bt709,bt709" ] || fail "normalised stream: $(probe -show_streams upright.mov)"
  ffprobe -v error -select_streams v:0 -show_streams -of json upright.mov | python3 -c \
    'import json,sys; s=json.load(sys.stdin)["streams"][0]; assert "side_data_list" not in s and int(s["nb_frames"]) == 60, s' \
    || fail "display matrix kept, or frames lost"
  [ "$(probe -show_entries format_tags=major_brand upright.mov)" = "qt  " ] || fail "not a QuickTime movie"
  # The picture really turned: testsrc2's top-left is bright, so after a clockwise quarter turn the
  # top-right corner is the bright one.
  python3 - <<'PY' || fail "picture not turned clockwise"
import subprocess
def corners(path, w, h):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    at = lambda x, y: raw[y * w + x]
    return at(4, 4), at(w - 5, 4), at(4, h - 5), at(w - 5, h - 5)
src = corners("up.mp4", 320, 180)
out = corners("upright.mov", 180, 320)
# clockwise: source top-left → top-right, bottom-left → top-left
assert abs(out[1] - src[0]) < 24 and abs(out[0] - src[2]) < 24, (src, out)
PY
  last=$(result "$mediafit" hlg.mp4 sdr.mp4)
  [ "$(probe -select_streams v:0 -show_entries stream=pix_fmt,color_primaries,color_transfer,color_space,codec_name sdr.mp4)" \
    = "h264,yuv420p,bt709,bt709,bt709" ] || fail "HDR not normalised: $(probe -show_streams sdr.mp4)"
  [ "$(probe -show_entries format_tags=major_brand sdr.mp4)" = "qt  " ] || fail "a .mp4 output is still a QuickTime movie"
  ;;

conform)
  ff -f lavfi -i "testsrc2=size=1081x721:rate=30000/1001:duration=3" -f lavfi -i "sine=frequency=300:sample_rate=44100:duration=3" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv444p -c:a aac -shortest odd.mov
  last=$(result "$mediafit" --conform odd.mov cfr.mp4 --fps 30)
  python3 - "$last" <<'PY' || fail "conform result: $last"
import json, sys
r = json.loads(sys.argv[1])
assert (r["ok"], r["width"], r["height"], r["fps"]) == (True, 1080, 720, 30) and r["ms"] >= 0, r
PY
  [ "$(probe -select_streams v:0 -show_entries stream=codec_name,width,height,has_b_frames,pix_fmt cfr.mp4)" \
    = "h264,1080,720,0,yuv420p" ] || fail "conformed video: $(probe -show_streams cfr.mp4)"
  [ "$(probe -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels cfr.mp4)" = "aac,48000,2" ] \
    || fail "conformed audio: $(probe -show_streams -select_streams a cfr.mp4)"
  [ "$(probe -show_entries format_tags=major_brand cfr.mp4)" = "isom" ] || fail "not MPEG-4"
  python3 - <<'PY' || fail "frame timing"
import json, subprocess
from fractions import Fraction
out = json.loads(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
    "stream=time_base:frame=pts,pict_type,key_frame", "-of", "json", "cfr.mp4"],
    check=True, capture_output=True).stdout)
base = Fraction(out["streams"][0]["time_base"])
frames = out["frames"]
pts = [f["pts"] for f in frames]
steps = {(b - a) * base for a, b in zip(pts, pts[1:])}
assert steps == {Fraction(1, 30)}, steps
assert "B" not in {f["pict_type"] for f in frames}
keys = [i for i, f in enumerate(frames) if f["key_frame"] == 1]
assert keys[0] == 0 and all(b - a <= 30 for a, b in zip(keys, keys[1:] + [len(frames)])), keys
assert 88 <= len(frames) <= 91, len(frames)
PY
  # An upright .MOV extension in capitals writes QuickTime; a portrait source comes out upright.
  clip up.mp4 320x180 1
  cp up.mp4 rot.mp4 && set_matrix rot.mp4 0 -1 1 0
  last=$(result "$mediafit" --conform rot.mp4 out.MOV --fps 24)
  [ "$(probe -show_entries format_tags=major_brand out.MOV)" = "qt  " ] || fail ".MOV is not QuickTime"
  [ "$(probe -select_streams v:0 -show_entries stream=width,height,avg_frame_rate out.MOV)" = "180,320,24/1" ] \
    || fail "portrait conform: $(probe -show_streams out.MOV)"
  ;;

mux)
  clip v6.mp4 320x180 6 -an
  set_matrix v6.mp4 0 1 -1 0
  ff -f lavfi -i "sine=frequency=200:duration=8" -c:a aac voice.m4a
  last=$(result "$mediafit" --mux v6.mp4 voice.m4a joined.mov)
  [ "$last" = "{\"ok\":true,\"out\":\"$(printf '%s' "$work/joined.mov" | sed 's#/#\\/#g')\"}" ] || fail "mux result: $last"
  python3 - <<'PY' || fail "mux output"
import json, subprocess
def run(*a):
    return subprocess.run(a, check=True, capture_output=True, text=True).stdout
def streams(path):
    return json.loads(run("ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path))
out = streams("joined.mov")
video = [s for s in out["streams"] if s["codec_type"] == "video"][0]
audio = [s for s in out["streams"] if s["codec_type"] == "audio"][0]
assert float(audio["duration"]) <= float(video["duration"]) + 1e-6, (audio["duration"], video["duration"])
assert float(audio["duration"]) > 5.5
assert any(d.get("rotation") in (-90, 90) for d in video.get("side_data_list", [])), video
assert out["format"]["tags"]["major_brand"] == "qt  "
md5 = lambda p: [l.split(",")[-1] for l in run("ffmpeg", "-v", "error", "-i", p, "-map", "0:v:0", "-c", "copy",
                                               "-f", "framemd5", "-").splitlines() if not l.startswith("#")]
assert md5("joined.mov") == md5("v6.mp4") and len(md5("v6.mp4")) == 180
PY
  # An audio file without sound: video alone.
  last=$(result "$mediafit" --mux v6.mp4 v6.mp4 alone.mp4)
  [ "$(ffprobe -v error -show_entries stream=codec_type -of json alone.mp4 |
        python3 -c 'import json,sys; print(*[s["codec_type"] for s in json.load(sys.stdin)["streams"]])')" = "video" ] \
    || fail "silent mux"
  ;;

safety)
  clip v.mp4 320x180 1
  before=$(md5sum <v.mp4)
  mkdir sub
  for out in v.mp4 ./v.mp4 sub/../v.mp4 "$work/v.mp4"; do
    rc=0; line=$("$mediafit" v.mp4 "$out") || rc=$?
    [ "$rc" = 1 ] && [[ "$line" == '{"error":"the output '*' is the input '*'"}' ]] || fail "normalise over input ($out): $rc $line"
    rc=0; line=$("$mediafit" --conform v.mp4 "$out") || rc=$?
    [ "$rc" = 1 ] && [[ "$line" == '{"error":"'* ]] || fail "conform over input ($out): $rc $line"
  done
  ln v.mp4 hard.mp4
  rc=0; "$mediafit" --mux hard.mp4 v.mp4 v.mp4 >/dev/null || rc=$?
  [ "$rc" = 1 ] || fail "mux over its audio input"
  [ "$(md5sum <v.mp4)" = "$before" ] || fail "the input changed"
  # A failed export keeps an earlier output and leaves no .part behind.
  result "$mediafit" v.mp4 good.mov >/dev/null
  good=$(md5sum <good.mov)
  head -c 3000 v.mp4 >truncated.mp4
  : >empty.mp4
  head -c 200000 /dev/urandom >noise.mp4
  for bad in truncated.mp4 empty.mp4 noise.mp4 missing.mp4; do
    for args in "$bad --probe" "$bad good.mov" "--conform $bad good.mov" "--mux $bad v.mp4 good.mov"; do
      rc=0; line=$(timeout 30 "$mediafit" $args) || rc=$?
      [ "$rc" = 1 ] || fail "mediafit $args exited $rc"
      python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert list(d)==["error"] and d["error"]' "$line" \
        || fail "mediafit $args printed $line"
    done
  done
  [ "$(md5sum <good.mov)" = "$good" ] || fail "a failed run replaced the earlier output"
  [ ! -e good.mov.part ] || fail "a .part file was left behind"
  # A folder that does not exist is not created.
  rc=0; "$mediafit" v.mp4 nowhere/out.mov >/dev/null || rc=$?
  [ "$rc" = 1 ] && [ ! -e nowhere ] || fail "output into a missing folder"
  ;;
damaged)
  # A fast-start movie that declares 10 s, cut in half: refused, nothing written.
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=10" -f lavfi -i "sine=frequency=300:duration=10" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -movflags +faststart whole.mp4
  head -c $(($(stat -c %s whole.mp4) / 2)) whole.mp4 >cut.mp4
  rc=0; line=$(timeout 120 "$mediafit" --conform cut.mp4 out.mp4 | tail -n 1) || rc=$?
  [ "$rc" = 1 ] && [[ "$line" =~ ^\{\"error\":\"cut.mp4\ is\ cut\ short:\ [0-9.]+\ s\ of\ 10\ s\ readable\"\}$ ]] \
    || fail "conform of a cut file: $rc $line"
  [ ! -e out.mp4 ] && [ ! -e out.mp4.part ] || fail "conform of a cut file wrote output"
  result "$mediafit" --conform whole.mp4 out.mp4 >/dev/null
  # A 5.1 source with every channel at -6 dBFS mixes down to stereo without clipping.
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=3" \
    -f lavfi -i "aevalsrc=0.5*sin(2*PI*220*t)|0.5*sin(2*PI*220*t)|0.5*sin(2*PI*220*t)|0.5*sin(2*PI*220*t)|0.5*sin(2*PI*220*t)|0.5*sin(2*PI*220*t):channel_layout=5.1:sample_rate=48000:duration=3" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le surround.mov
  result "$mediafit" --conform surround.mov stereo.mp4 >/dev/null
  [ "$(probe -select_streams a:0 -show_entries stream=channels stereo.mp4)" = "2" ] || fail "not stereo"
  ffmpeg -v error -i stereo.mp4 -map 0:a -f f32le - | python3 -c '
import array, sys
s = array.array("f", sys.stdin.buffer.read())
peak = max(abs(x) for x in s)
assert peak < 1.0 and sum(abs(x) >= 1.0 for x in s) == 0, peak
assert peak > 0.25, peak  # still sound
' || fail "the 5.1 downmix clips"
  # VP9 with PCM fits neither container: the error says which track and what to convert.
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=1" -c:v libvpx-vp9 -deadline realtime vp9.webm
  ff -f lavfi -i "sine=frequency=300:duration=1" -c:a pcm_s16le pcm.wav
  expect 1 '{"error":"an MPEG-4 (.mp4) file cannot hold pcm_s16le audio; convert the audio to AAC first"}' \
    "$mediafit" --mux vp9.webm pcm.wav muxed.mp4
  expect 1 '{"error":"a QuickTime (.mov) file cannot hold vp9 video; convert the video to H.264 first"}' \
    "$mediafit" --mux vp9.webm pcm.wav muxed.mov
  [ ! -e muxed.mp4 ] && [ ! -e muxed.mp4.part ] && [ ! -e muxed.mov ] || fail "a refused mux left a file"
  # An MPEG-2 transport stream names its codec readably.
  ff -f lavfi -i "testsrc2=size=320x180:rate=25:duration=1" -c:v mpeg2video stream.ts
  expect 0 '{"bits":8,"codec":"m2v1","hdr":false,"height":180,"needs":false,"ok":true,"reasons":[],"rotation":0,"width":320}' \
    "$mediafit" stream.ts --probe
  ;;
muxcodecs)
  # Every pairing of these video and audio codecs in both containers is either muxed, or refused
  # with a text that names the container and the track, and whose advice, followed, muxes.
  ff -f lavfi -i "testsrc2=size=160x120:rate=30:duration=1" -c:v libx264 -preset ultrafast -pix_fmt yuv420p h264.mp4
  ff -f lavfi -i "testsrc2=size=160x120:rate=30:duration=1" -c:v libvpx-vp9 -deadline realtime vp9.webm
  for codec in pcm_s16le flac aac libopus; do
    ff -f lavfi -i "sine=frequency=300:duration=1" -c:a "$codec" "a-$codec.mka"
  done
  muxes() {  # muxes <video> <audio> <out>: the mux succeeds and the file holds both tracks
    local line rc=0
    rm -f "$3"
    line=$(timeout 60 "$mediafit" --mux "$1" "$2" "$3") || rc=$?
    [ "$rc" = 0 ] || fail "advice followed, --mux $1 $2 $3 still fails: $line"
    [ "$(probe -show_entries stream=codec_type "$3" | sort | tr '\n' ' ')" = "audio video " ] || fail "$3 lacks a track"
  }
  for video in h264.mp4 vp9.webm; do
    for audio in a-pcm_s16le.mka a-flac.mka a-aac.mka a-libopus.mka; do
      for ext in mp4 mov; do
        rm -f "out.$ext"
        rc=0; line=$(timeout 60 "$mediafit" --mux "$video" "$audio" "out.$ext") || rc=$?
        if [ "$rc" = 0 ]; then muxes "$video" "$audio" "out.$ext"; continue; fi
        error=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["error"])' "$line")
        [[ "$error" =~ ^(an\ MPEG-4\ \(\.mp4\)|a\ QuickTime\ \(\.mov\))\ file\ cannot\ hold\ (h264|vp9|pcm_s16le|flac|aac|opus)\  ]] \
          || fail "$video + $audio into .$ext: $error"
        case $error in
          *"; a QuickTime (.mov) file can") muxes "$video" "$audio" other.mov ;;
          *"; an MPEG-4 (.mp4) file can") muxes "$video" "$audio" other.mp4 ;;
          *"; convert the audio to AAC first") muxes "$video" a-aac.mka "out.$ext" ;;
          *"; convert the video to H.264 first") muxes h264.mp4 "$audio" "out.$ext" ;;
          *"; convert the video to H.264 and the audio to AAC first") muxes h264.mp4 a-aac.mka "out.$ext" ;;
          *) fail "$video + $audio into .$ext: no advice: $error" ;;
        esac
      done
    done
  done
  expect 1 '{"error":"an MPEG-4 (.mp4) file cannot hold flac audio; convert the audio to AAC first"}' \
    "$mediafit" --mux h264.mp4 a-flac.mka flac.mp4
  ;;

timeline)
  # FFmpeg's MPEG-TS output starts at about 1.4 s (audio 1.400, video 1.421): the written movies
  # start with the first picture and keep the tracks' offset, with no frozen lead.
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=6" -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=6" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac source.ts
  result "$mediafit" --conform source.ts conformed.mp4 >/dev/null
  result "$mediafit" source.ts normalised.mov >/dev/null
  result "$mediafit" --mux source.ts source.ts muxed.mov >/dev/null
  python3 - <<'PY' || fail "a late-starting source gained a lead"
import json, subprocess
def info(path):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format",
                                      "-of", "json", path], check=True, capture_output=True).stdout)
source = info("source.ts")
offset = {s["codec_type"]: float(s["start_time"]) for s in source["streams"]}
assert offset["video"] > 1, offset  # the fixture starts late, as FFmpeg's MPEG-TS output does
for name in ("conformed.mp4", "normalised.mov", "muxed.mov"):
    out = info(name)
    streams = {s["codec_type"]: s for s in out["streams"]}
    assert float(out["format"]["duration"]) < 6.2, (name, out["format"]["duration"])
    assert 178 <= int(streams["video"]["nb_read_frames"]) <= 182, (name, streams["video"]["nb_read_frames"])
    assert float(streams["audio"]["start_time"]) < 0.05, (name, streams["audio"]["start_time"])
    assert float(streams["video"]["start_time"]) < 0.05, (name, streams["video"]["start_time"])
# Copied tracks keep their offset to the millisecond.
muxed = {s["codec_type"]: float(s["start_time"]) for s in info("muxed.mov")["streams"]}
shift = (muxed["video"] - muxed["audio"]) - (offset["video"] - offset["audio"])
assert abs(shift) < 0.002, (muxed, offset)
PY
  ;;

outputs)
  # An output that cannot be written is refused with the system's reason before any frame is
  # decoded: the error is the only line.
  clip v.mp4 320x180 2
  mkdir folder locked
  echo text >file
  chmod 555 locked
  for args in "v.mp4 folder" "--conform v.mp4 folder" "--mux v.mp4 v.mp4 folder"; do
    expect 1 '{"error":"cannot write folder: Is a directory"}' "$mediafit" $args
  done
  expect 1 '{"error":"cannot write file\/out.mov: Not a directory"}' "$mediafit" --conform v.mp4 file/out.mov
  expect 1 '{"error":"cannot write nowhere\/out.mov: No such file or directory"}' "$mediafit" v.mp4 nowhere/out.mov
  # Root writes into a folder without write permission: that refusal is one root never meets.
  if [ ! -w locked ]; then
    expect 1 '{"error":"cannot write locked\/out.mov: Permission denied"}' "$mediafit" v.mp4 locked/out.mov
  fi
  [ -z "$(find folder locked -mindepth 1)" ] || fail "a refused run wrote a file"
  ;;
*) fail "unknown part $part" ;;
esac
echo "mediafit $part: ok"
