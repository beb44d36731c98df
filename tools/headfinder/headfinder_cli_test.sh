#!/usr/bin/env bash
# headfinder on clips made with the ffmpeg command line and on a moving crop of the astronaut
# photograph that python3-skimage ships: the lines it prints and the track file it writes.
#   headfinder_cli_test.sh <headfinder> (usage|shots|astronaut|damaged|follow|rotated)
set -euo pipefail
headfinder=$1
part=$2
work=$(mktemp -d /tmp/orvanta-headfinder-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
ff() { ffmpeg -loglevel error -y "$@"; }
expect() {  # expect <status> <expected stdout> <command...>
  local status=$1 want=$2 got rc=0
  shift 2
  got=$(timeout 120 "$@") || rc=$?
  [ "$rc" = "$status" ] && [ "$got" = "$want" ] || fail "$*: exit $rc, printed: $got"
}

case $part in
usage)
  expect 1 '{"error":"usage: headfinder <input.mov> <out.json> [--fps 5]"}' "$headfinder"
  expect 1 '{"error":"usage: headfinder <input.mov> <out.json> [--fps 5]"}' "$headfinder" in.mov
  ff -f lavfi -i "sine=frequency=440:duration=1" tone.m4a
  expect 1 '{"error":"This file has no video"}' "$headfinder" tone.m4a out.json
  [ ! -e out.json ] || fail "a failed run wrote the output"
  # An output that cannot be written is refused with the system's reason before any frame is
  # analysed: the error is the only line.
  ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p v.mp4
  mkdir folder locked
  echo text >file
  chmod 555 locked
  expect 1 '{"error":"Couldn'"'"'t write folder: cannot write folder: Is a directory"}' "$headfinder" v.mp4 folder
  expect 1 '{"error":"Couldn'"'"'t write file\/h.json: cannot write file\/h.json: Not a directory"}' \
    "$headfinder" v.mp4 file/h.json
  # Root writes into a folder without write permission: that refusal is one root never meets.
  if [ ! -w locked ]; then
    expect 1 '{"error":"Couldn'"'"'t write locked\/h.json: cannot write locked\/h.json: Permission denied"}' \
      "$headfinder" v.mp4 locked/h.json
  fi
  [ -z "$(find folder locked -mindepth 1)" ] || fail "a refused run wrote a file"
  ;;

shots)
  ff -f lavfi -i "testsrc2=size=640x360:rate=30:duration=2" -f lavfi -i "color=c=0x203060:size=640x360:rate=30:duration=2" \
    -filter_complex "[0][1]concat=n=2:v=1" -c:v libx264 -preset ultrafast -pix_fmt yuv420p shots.mp4
  out=$(timeout 120 "$headfinder" shots.mp4 deep/er/track.json) || fail "headfinder failed: $out"
  python3 - "$out" deep/er/track.json <<'PY' || fail "track of two shots; printed: $out"
import json, sys
lines = [json.loads(l) for l in sys.argv[1].split("\n")]
progress = [l["progress"] for l in lines[:-1]]
assert progress[0] == 0 and progress == sorted(set(progress)), progress
assert all(abs(p * 50 - round(p * 50)) < 1e-9 for p in progress), progress
summary = lines[-1]
track = json.load(open(sys.argv[2]))
assert track["version"] == 6 and track["cuts"] == [2000] and track["fps"] == 5, (track["cuts"], track["fps"])
assert [r[0] for r in track["samples"]] == list(range(0, 4000, 200)), [r[0] for r in track["samples"]]
assert [r[0] for r in track["smooth"]] == [r[0] for r in track["people"]] == [r[0] for r in track["bodies"]]
assert track["video"] == {"w": 640, "h": 360} and track["durationMs"] == 4000 and track["source"] == "shots.mp4"
assert len(track) == 16 and track["edges"]["w"] == 320 and len(track["edges"]["v"]) == 76800
assert summary["ok"] is True and summary["samples"] == 20 and summary["video"] == track["video"]
for key in ("faceShare", "luma", "darkShare", "spot", "ms"):
    assert summary[key] == track[key], key
PY
  [ ! -e deep/er/track.json.part ] || fail "the temporary file stayed"
  ;;

astronaut)
  photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
  [ -f "$photo" ] || fail "python3-skimage's astronaut photograph is missing"
  ff -loop 1 -i "$photo" -vf "crop=400:400:x='40+40*sin(t)':y='20*(1+cos(t))',format=yuv420p" -t 4 -r 30 \
    -c:v libx264 -preset ultrafast astronaut.mp4
  out=$(timeout 200 "$headfinder" astronaut.mp4 track.json) || fail "headfinder failed: $out"
  python3 - track.json <<'PY' || fail "astronaut track: $(tail -n 1 <<<"$out")"
import json, sys
track = json.load(open(sys.argv[1]))
assert track["faceShare"] >= 0.9, track["faceShare"]
spot = track["spot"]
assert spot and all(0 <= spot[k] <= 1 for k in ("x", "y", "eyeY", "h")), spot
present = [r for r in track["smooth"] if r[1] is not None]
assert len(present) > len(track["smooth"]) / 2, track["smooth"]
mouths = [p[3] for row in track["people"] for p in row[1:]]
assert any(m >= 0 for m in mouths), mouths
assert all(len(p) in (4, 10) for row in track["people"] for p in row[1:])
PY
  ;;

damaged)
  ff -f lavfi -i "testsrc2=size=640x360:rate=30:duration=2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p good.mp4
  head -c 20000 good.mp4 >truncated.mp4
  head -c 100000 /dev/urandom >noise.mov
  : >empty.mov
  for bad in truncated.mp4 noise.mov empty.mov; do
    rc=0; line=$(timeout 60 "$headfinder" "$bad" out.json) || rc=$?
    [ "$rc" = 1 ] || fail "$bad: exit $rc"
    python3 -c 'import json,sys; d=json.loads(sys.argv[1]); assert list(d)==["error"] and d["error"]' "$line" \
      || fail "$bad printed $line"
  done
  [ ! -e out.json ] || fail "a failed run wrote the output"
  # A fast-start movie that declares 10 s, cut in half.
  ff -f lavfi -i "testsrc2=size=640x360:rate=30:duration=10" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -movflags +faststart whole.mp4
  head -c $(($(stat -c %s whole.mp4) / 2)) whole.mp4 >cut.mp4
  rc=0; line=$(timeout 60 "$headfinder" cut.mp4 out.json | tail -n 1) || rc=$?
  [ "$rc" = 1 ] && [[ "$line" =~ ^\{\"error\":\"cut.mp4\ is\ cut\ short:\ [0-9.]+\ s\ of\ 10\ s\ readable\"\}$ ]] \
    || fail "a cut file: $rc $line"
  [ ! -e out.json ] || fail "a cut file wrote the output"
  # An output that is the input is refused before any frame is read: no progress line.
  before=$(md5sum <whole.mp4)
  rc=0; out=$(timeout 60 "$headfinder" whole.mp4 ./whole.mp4) || rc=$?
  [ "$rc" = 1 ] && [ "$(wc -l <<<"$out")" = 1 ] && [[ "$out" == '{"error":"Couldn'"'"'t write '* ]] \
    || fail "output over the input: $rc $out"
  [ "$(md5sum <whole.mp4)" = "$before" ] || fail "the input changed"
  ;;

follow)
  # Faces are looked for near where the samples before found them, and in the whole frame after
  # a cut and now and then: a face is found on the first sample of each shot wherever it stands,
  # and one that slides in during a shot is found within about a second.
  photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
  [ -f "$photo" ] || fail "python3-skimage's astronaut photograph is missing"
  # 0–2 s no face; 2–3 s the face on the left; 3–5 s on the right; 5–9 s another background,
  # the face sliding in from the left during the first second and then still.
  ff -f lavfi -i "color=c=0x203060:s=640x360:r=30:d=9" -loop 1 -framerate 30 -t 9 -i "$photo" -filter_complex "
    [0]split=4[b0][b1][b2][b3];[1]split=3[p1][p2][p3];
    [b0]trim=0:2,setpts=PTS-STARTPTS[s0];
    [b1]trim=2:3,setpts=PTS-STARTPTS[c1];[p1]trim=2:3,setpts=PTS-STARTPTS[q1];[c1][q1]overlay=x=-100:y=-20[s1];
    [b2]trim=3:5,setpts=PTS-STARTPTS,hue=h=60[c2];[p2]trim=3:5,setpts=PTS-STARTPTS[q2];[c2][q2]overlay=x=300:y=-20[s2];
    [b3]trim=5:9,setpts=PTS-STARTPTS,hue=h=180[c3];[p3]trim=5:9,setpts=PTS-STARTPTS[q3];
    [c3][q3]overlay=x='if(lt(t,1),-612+520*t,-92)':y=-20[s3];
    [s0][s1][s2][s3]concat=n=4:v=1,format=yuv420p" -c:v libx264 -preset ultrafast follow.mp4
  out=$(timeout 200 "$headfinder" follow.mp4 track.json) || fail "headfinder failed: $out"
  python3 - track.json <<'PY' || fail "followed faces: $(tail -n 1 <<<"$out")"
import json, sys
track = json.load(open(sys.argv[1]))
assert track["cuts"] == [2000, 3000, 5000], track["cuts"]
x = {row[0]: row[1] for row in track["samples"]}
assert all(x[t] is None for t in range(0, 2000, 200)), track["samples"]
assert all(x[t] is not None and abs(x[t] - 0.2) < 0.05 for t in range(2000, 3000, 200)), track["samples"]
assert all(x[t] is not None and abs(x[t] - 0.82) < 0.05 for t in range(3000, 5000, 200)), track["samples"]
assert all(x[t] is not None and abs(x[t] - 0.21) < 0.05 for t in range(7200, 9000, 200)), track["samples"]
PY
  ;;

rotated)
  # A phone clip stored sideways with a display matrix that turns it upright finds the same face,
  # at the same place in the upright picture, as the clip stored upright.
  photo=/usr/lib/python3/dist-packages/skimage/data/astronaut.png
  [ -f "$photo" ] || fail "python3-skimage's astronaut photograph is missing"
  ff -loop 1 -i "$photo" -vf "crop=480:360:x='20+20*sin(t)':y='20*(1+cos(t))',format=yuv420p" -t 4 -r 30 \
    -c:v libx264 -preset ultrafast upright.mp4
  ff -i upright.mp4 -vf transpose=clock -c:v libx264 -preset ultrafast turned.mp4
  ff -i turned.mp4 -c copy -metadata:s:v:0 rotate=90 sideways.mp4  # shown a quarter turn back
  timeout 200 "$headfinder" upright.mp4 upright.json >/dev/null || fail "headfinder failed on the upright clip"
  timeout 200 "$headfinder" sideways.mp4 sideways.json >/dev/null || fail "headfinder failed on the sideways clip"
  python3 - upright.json sideways.json <<'PY' || fail "sideways clip"
import json, sys
up, side = (json.load(open(p)) for p in sys.argv[1:3])
assert up["faceShare"] >= 0.9 and side["faceShare"] >= 0.9, (up["faceShare"], side["faceShare"])
for k in ("x", "y", "eyeY", "h"):
    assert abs(up["spot"][k] - side["spot"][k]) < 0.03, (k, up["spot"], side["spot"])
PY
  ;;
*) fail "unknown part $part" ;;
esac
echo "headfinder $part: ok"
