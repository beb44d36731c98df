#!/usr/bin/env bash
# End-to-end checks of `recorder-harness record` (the real controller on the real screen source)
# on a private display, with a generated movie played as camera and microphone.
#   record_commands_test.sh <recorder-harness>
set -euo pipefail
harness=$1
work=$(mktemp -d /tmp/orvanta-record-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$work/home"
mkdir -p "$HOME"

ffmpeg -loglevel error -y \
  -f lavfi -i "testsrc2=s=640x480:r=30" \
  -f lavfi -i "sine=f=440:sample_rate=48000" \
  -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$work/m.mov"

# record <name> <args…>: one run in its own takes folder; its JSON lines in <name>.json, its
# trace on standard error in <name>.err, how long the run took (whole ms) in <name>.ms.
record() {
  local name=$1 started
  shift
  mkdir -p "$work/$name"
  started=$(date +%s%N)
  FRAMEWELL_TAKES_DIR="$work/$name" "$harness" record --movie "$work/m.mov" "$@" >"$work/$name.json" 2>"$work/$name.err" \
    || { cat "$work/$name.json" "$work/$name.err" >&2; fail "record $name $*"; }
  echo $((($(date +%s%N) - started) / 1000000)) >"$work/$name.ms"
}

# 1. Rolling from the hotkey, stopped while it rolls: the phase trace and the hidden take files.
record roll --trigger hotkey --roll-only --seconds 2 --camera --mic
for line in "phase idle → warming" "phase warming → ready" "phase ready → rolling"; do
  grep -qF "$line" "$work/roll.err" || fail "no \"$line\" in the trace"
done
ls -A "$work/roll" | grep -Eq '^\.take-[0-9A-F]{8}\.mov$' || fail "no hidden take movie: $(ls -A "$work/roll")"

# 2. A saved take with camera, microphone and a transcript in time.
record saved --trigger hotkey --seconds 3 --camera --mic --transcriber scripted
python3 - "$work/saved" "$work/saved.err" "$(cat "$work/saved.ms")" <<'PY' || fail "saved take"
import json, os, re, subprocess, sys
folder, err, run_ms = sys.argv[1], open(sys.argv[2]).read(), int(sys.argv[3])
names = sorted(os.listdir(folder))
takes = [n for n in names if re.fullmatch(r"Take_\d{4}-\d\d-\d\d-\d\d\.\d\d\.\d\d\.mov", n)]
assert len(takes) == 1, names
base = takes[0][:-4]
want = {base + s for s in (".mov", "_webcam.mov", "_cursor.json", "_signals.json", "_sync.json", "_transcript.json",
                           "_filmstrip.jpg", "_poster.jpg", "_filmstrip.json")} | {".reelhouse-speed.ndjson"}
assert set(names) == want, (names, sorted(want))
assert len(open(os.path.join(folder, ".reelhouse-speed.ndjson")).read().splitlines()) == 1
text = open(os.path.join(folder, base + "_sync.json")).read()
m = json.loads(text)
def sorted_keys(o):
    if isinstance(o, dict):
        assert list(o) == sorted(o), list(o)
        for v in o.values(): sorted_keys(v)
sorted_keys(json.loads(text, object_pairs_hook=lambda pairs: dict(pairs)))
assert m["version"] == 2 and m["recorder"] == "reelhouse-recorder", m
assert isinstance(m["capture"], dict) and isinstance(m["cursorCapture"]["displayID"], str), m
# Stopped 3 s after the roll: a busy machine may stop it later, never after the run ended.
assert 2700 <= m["durationMs"] <= run_ms, (m["durationMs"], run_ms)
assert "transcriptTailMs" in m["speed"], m["speed"]
assert "Saved " + base + ": " in err, "no save line"

def probe(movie, stream, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of", "json",
                          movie], check=True, capture_output=True).stdout
    return json.loads(out)

def frame_times(movie):
    frames = probe(movie, "v:0", "frame=best_effort_timestamp_time")["frames"]
    return [float(f["best_effort_timestamp_time"]) for f in frames]

screen, webcam = os.path.join(folder, base + ".mov"), os.path.join(folder, base + "_webcam.mov")
screen_times, camera_times = frame_times(screen), frame_times(webcam)
# The microphone is the camera movie's audio track; both movies start at the roll.
mic_start = float(probe(webcam, "a:0", "stream=start_time")["streams"][0]["start_time"])
print("first screen frame %.4f, microphone %.4f, first camera frame %.4f" % (screen_times[0], mic_start, camera_times[0]))
# The movie player paces the microphone in real time: on an overloaded machine its first buffers
# after the roll come late, which says nothing about the recorder. Judged when the machine keeps up.
# The load average trails bursts, so only a machine at most half busy, on average and right now,
# counts as keeping up.
load, cpus = os.getloadavg()[0], len(os.sched_getaffinity(0))  # the cores this run may use
running = int(open("/proc/loadavg").read().split()[3].split("/")[0]) - 1  # runnable now, this check aside
keeps_up = load <= cpus / 2 and running <= cpus / 2
if keeps_up:
    assert abs(mic_start - screen_times[0]) <= 0.025, (mic_start, screen_times[0])
else:
    print("machine overloaded (load %.1f, %d running, on %d cores): microphone start not judged" % (load, running, cpus))
# Nothing lost after the first frame: no step longer than three frame intervals, except where the
# recorder counted frames it had to drop (a grab that came late, a full queue, an encoder that
# cannot keep up), and then no more frames missing than it counted. On an overloaded machine the screen grabber itself falls behind (frames
# never captured), so there the steps are only shown.
for name, times, stats in (("screen", screen_times, m["screenDiagnostics"]), ("camera", camera_times, m["webcamDiagnostics"])):
    steps = sorted(b - a for a, b in zip(times, times[1:]))
    interval = steps[len(steps) // 2]
    long_steps = [s for s in steps if s > 3 * interval + 0.002]
    missing = sum(round(s / interval) - 1 for s in long_steps)
    dropped = sum(stats.get(k, 0) for k in ("droppedVideoBackpressureCount", "droppedVideoNonMonotonicCount",
                                            "droppedVideoCaptureQueueFullCount", "droppedVideoCaptureLateCount",
                                            "droppedVideoCaptureDriverCount",
                                            "droppedVideoEncoderCount"))
    print(name, len(times), "frames, interval %.4f, longest step %.4f, %d missing, %d dropped" %
          (interval, steps[-1], missing, dropped))
    if keeps_up:
        assert missing <= dropped, (name, long_steps, dropped)
PY

# 3. A cancelled take leaves nothing and is counted.
record cancelled --trigger hotkey --cancel-after 2 --camera --mic
leftover=$(ls -A "$work/cancelled" | grep -E '^(Take_|\.take-)' || true)
[ -z "$leftover" ] || fail "cancelled take left $leftover"
# Cancelled 2 s after the roll (later on a busy machine), counted in whole seconds.
python3 - "$work/cancelled.json" "$(cat "$work/cancelled.ms")" <<'PY' || fail "no recording_cancelled: $(grep event "$work/cancelled.json")"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
cancelled = [l["properties"] for l in lines if l.get("event") == "recording_cancelled"]
assert len(cancelled) == 1 and list(cancelled[0]) == ["duration_s"], cancelled
seconds = cancelled[0]["duration_s"]
assert seconds == round(seconds) and 2 <= seconds <= round(int(sys.argv[2]) / 1000), (seconds, sys.argv[2])
PY

# 4. A transcript slower than the save: no tail in the manifest, the save line says pending, and
#    the transcript file comes later.
record slow --trigger hotkey --seconds 2 --mic --transcriber slow:5000
python3 - "$work/slow" "$work/slow.err" "$work/slow.json" <<'PY' || fail "late transcript"
import glob, json, sys
folder, err = sys.argv[1], open(sys.argv[2]).read()
lines = [json.loads(l) for l in open(sys.argv[3])]
sync = glob.glob(folder + "/Take_*_sync.json")
assert len(sync) == 1, sync
m = json.load(open(sync[0]))
assert "transcriptTailMs" not in m["speed"], m["speed"]
base = m["baseName"]
assert any(l.startswith("[recorder] Saved " + base) and l.endswith("transcript tail pending") for l in err.splitlines()), err
finalized = [l for l in lines if "finalized" in l]
assert finalized and "transcript" not in finalized[0], finalized
assert any(l.get("transcribed") == base for l in lines), lines
assert glob.glob(folder + "/" + base + "_transcript.json")
PY

# 5. A studio take: the backdrop file, the studio manifest, back in screen mode afterwards.
record studio --seconds 2 --studio square
python3 - "$work/studio" "$work/studio.json" <<'PY' || fail "studio take"
import glob, json, sys
folder = sys.argv[1]
backdrop = glob.glob(folder + "/Take_*_backdrop.json")
assert len(backdrop) == 1 and open(backdrop[0], "rb").read() == b'{"enabled":false}', backdrop
m = json.load(open(glob.glob(folder + "/Take_*_sync.json")[0]))
assert m["mode"] == "studio" and "webcamFileName" not in m and isinstance(m["capture"], dict), m
last = [json.loads(l) for l in open(sys.argv[2])][-1]
assert last.get("mode") == "screen", last
PY

# 6. A camera that never goes live: after about 6 s the give-up warning, ready without rolling,
#    and "camera_unavailable" of kind "timeout" (the run waits at most 120 s for the warning).
record dead --trigger hotkey --dead-camera --seconds 120
python3 - "$work/dead.json" <<'PY' || fail "dead camera"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
state = [l for l in lines if l.get("state")]
assert state and state[-1]["phase"] == "ready", lines
assert state[-1]["cameraWarning"] == ("Dead Camera didn't start \u2014 pick another with the arrow by the camera, "
                                      "or Alt+Shift+N records without it"), state
assert not any(l.get("phase") == "rolling" for l in lines), lines
assert {"event": "camera_unavailable", "properties": {"kind": "timeout"}} in lines, lines
PY
[ -z "$(ls -A "$work/dead" | grep -E '^Take_' || true)" ] || fail "a dead camera saved a take"
echo "record checks passed"
