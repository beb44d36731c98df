#!/usr/bin/env bash
# End-to-end checks of `recorder-harness take` on a private display, with generated movies (a
# white flash and a click every second) played as camera and microphone.
#   take_commands_test.sh <recorder-harness>
set -euo pipefail
harness=$1
work=$(mktemp -d /tmp/orvanta-take-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# flash_movie SIZE FILE: 10 s at 30 fps; each flash lasts one frame.
flash_movie() {
  ffmpeg -loglevel error -y \
    -f lavfi -i "color=c=black:s=$1:r=30,drawbox=c=white:t=fill:enable='between(mod(t,1),0.499,0.532)'" \
    -f lavfi -i "aevalsrc='if(between(mod(t,1),0.5,0.51),0.9*sin(2*PI*1000*t),0)':s=48000" \
    -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$2"
}
# A full-HD camera for the studio cut; a small one where the flashes are counted, which a busy
# machine plays and records without dropping the one-frame flashes.
flash_movie 1920x1080 "$work/m.mov"
flash_movie 640x360 "$work/small.mov"

probe() { ffprobe -v error -of csv=p=0 "$@"; }

# 1. A screen take with camera, microphone and a pause.
"$harness" take --movie "$work/small.mov" --seconds 8 --camera --mic --pause 1000:1300 \
  --out "$work/a" --base Take_A >"$work/a.json"
files=$(cd "$work/a" && ls -A | sort | tr '\n' ' ')
[ "$files" = "Take_A.mov Take_A_cursor.json Take_A_pauses.json Take_A_signals.json Take_A_webcam.mov " ] \
  || fail "take files: $files"
python3 - "$work/a/Take_A_pauses.json" <<'PY' || fail "pause log"
import json, sys
assert json.load(open(sys.argv[1])) == {"pauses": [{"endMs": 1300, "startMs": 1000}], "version": 1}
PY
[ "$(probe -show_entries stream=codec_name "$work/a/Take_A.mov")" = "hevc" ] || fail "screen movie is not HEVC only"
[ "$(probe -show_entries stream=codec_type,codec_name,channels,sample_rate "$work/a/Take_A_webcam.mov" | tr '\n' ' ')" \
  = "h264,video aac,audio,48000,1 " ] || fail "camera movie: $(probe -show_entries stream=codec_name,channels "$work/a/Take_A_webcam.mov")"

# 2. The flashes in the camera picture and the clicks in the microphone line up within 50 ms.
python3 - "$work/a/Take_A_webcam.mov" <<'PY' || fail "camera and microphone out of step"
import json, struct, subprocess, sys
movie = sys.argv[1]
def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout
frames = json.loads(run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames",
                        "-show_entries", "frame=best_effort_timestamp_time", "-of", "json", movie))["frames"]
times = [float(f["best_effort_timestamp_time"]) for f in frames]
# One picture per frame as it is in the file (no constant-rate output that would repeat or drop
# frames and shift the pairing of pictures and times).
luma = run("ffmpeg", "-v", "error", "-i", movie, "-map", "0:v:0", "-fps_mode", "passthrough",
           "-vf", "scale=8:8,format=gray", "-f", "rawvideo", "-")
levels = [sum(luma[i * 64:(i + 1) * 64]) / 64 for i in range(len(luma) // 64)]
assert len(levels) == len(times), "%d pictures for %d frame times" % (len(levels), len(times))
# A flash is a bright frame after a dark one. The flash lasts one frame: when the recorder dropped
# it, that second has no flash and its click pairs with nothing. A bright first frame is a flash
# that began before the roll, whose click came before the microphone's first sample.
flashes = [t for i, (t, v) in enumerate(zip(times, levels)) if v > 128 and i > 0 and levels[i - 1] <= 128]
astart = float(json.loads(run("ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=start_time", "-of", "json", movie))["streams"][0]["start_time"])
pcm = run("ffmpeg", "-v", "error", "-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-")
samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)
clicks, last = [], -1.0
for i, s in enumerate(samples):
    t = astart + i / 48000
    if abs(s) > 8000 and t - last > 0.5:
        clicks.append(t)
        last = t
print("flashes", flashes, "clicks", clicks)
pairs = [(f, min(clicks, key=lambda c: abs(c - f))) for f in flashes if clicks]
assert len(pairs) >= 2, "too few flashes and clicks"
for f, c in pairs:
    assert abs(f - c) <= 0.050, "flash at %.3f, click at %.3f" % (f, c)
PY

# 3. A studio take: one HEVC movie cut to portrait, an empty cursor file.
"$harness" take --movie "$work/m.mov" --seconds 2 --studio portrait --out "$work/b" --base Take_B >"$work/b.json"
files=$(cd "$work/b" && ls -A | sort | tr '\n' ' ')
[ "$files" = "Take_B.mov Take_B_cursor.json Take_B_signals.json " ] || fail "studio files: $files"
[ "$(probe -show_entries stream=codec_name,width,height "$work/b/Take_B.mov")" = "hevc,606,1080" ] \
  || fail "studio movie: $(probe -show_entries stream=codec_name,width,height "$work/b/Take_B.mov")"
# At the camera's 30 frames per second: no two frames closer than a 30 fps step (a busy machine may
# drop frames, which leaves longer steps). The first frame (at the roll) and the last (at the stop)
# fall between the camera's frames.
python3 - "$work/b/Take_B.mov" <<'PY' || fail "studio frame rate"
import json, subprocess, sys
frames = json.loads(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_frames", "-show_entries",
                                    "frame=best_effort_timestamp_time", "-of", "json", sys.argv[1]],
                                   check=True, capture_output=True).stdout)["frames"]
times = [float(f["best_effort_timestamp_time"]) for f in frames]
steps = [b - a for a, b in zip(times, times[1:])][1:-1]
print("studio frames", len(times), "shortest step", min(steps) if steps else None)
assert len(steps) >= 2 and min(steps) >= 1 / 30 - 0.002, steps
PY
[ ! -s "$work/b/Take_B_cursor.json" ] || fail "studio cursor file is not empty"

# 4. A discarded take leaves nothing.
"$harness" take --movie "$work/small.mov" --seconds 1 --camera --mic --discard --out "$work/c" >/dev/null
[ -z "$(ls -A "$work/c")" ] || fail "discarded take left $(ls -A "$work/c")"
echo "take checks passed"
