#!/usr/bin/env bash
# A take whose recorder was killed is saved by the next launch, with its movies, side files and a
# manifest; a second recorder on the same recordings folder leaves the first one's rolling take
# alone. Drives `OrvantaRecorder --control-only` with a generated movie as camera and microphone
# (run it inside tests/support/session.sh --x11).
#   recovery_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-recovery-test.XXXXXX)
. "$(dirname "$0")/../../../tests/support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
takes=$FRAMEWELL_TAKES_DIR

# Seconds of screen a movie holds: the end of the last whole video packet.
screen_seconds() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" 2>/dev/null |
    python3 -c 'import sys
ends = [float(a) + float(b) for a, b in (l.strip().split(",")[:2] for l in sys.stdin if l.count(",") >= 1) if a and b]
print(max(ends) if ends else 0)'
}
hidden_movie() { ls "$takes"/.take-*.mov 2>/dev/null | grep -v _webcam | head -1; }
holds() { local m; m=$(hidden_movie) && [ -n "$m" ] && python3 -c "import sys; sys.exit(not $(screen_seconds "$m") >= $1)"; }
rolling_take() {
  api POST "$1" >"$work/record.json"
  python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s; print(s["take"])' \
    "$work/record.json" || fail "record: $(cat "$work/record.json")"
}

make_camera_movie 60

# 1. A take killed 5 s after its roll (once the file holds 4 s, however slow the machine).
start_recorder
rolling_take '/record?camera=1&mic=1' >/dev/null
sleep 5
wait_until 120 holds 4 || fail "the rolling take's movie did not reach 4 s"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
ls -a "$takes" | grep -q '^\.take-.*\.lock$' || fail "no lock file left by the killed take: $(ls -a "$takes")"
ls "$takes" | grep -q '^Take_' && fail "a take was saved before the relaunch: $(ls "$takes")"

# 2. The relaunch saves it.
start_recorder
wait_until 120 sh -c "ls '$takes' | grep -q '_sync.json\$'" || fail "no take recovered: $(ls -a "$takes")"
base=$(ls "$takes" | sed -n 's/_sync\.json$//p')
[ "$(ls "$takes" | sed -n 's/_sync\.json$//p' | wc -l)" = 1 ] || fail "more than one take: $(ls "$takes")"
case "$base" in Take_????-??-??-??.??.??) ;; *) fail "recovered name $base" ;; esac
ls -a "$takes" | grep -q '^\.take-' && fail "hidden files left: $(ls -a "$takes")"
for suffix in .mov _webcam.mov _cursor.json _signals.json; do
  [ -f "$takes/$base$suffix" ] || fail "no $base$suffix: $(ls "$takes")"
done
seconds=$(screen_seconds "$takes/$base.mov")
python3 -c "import sys; sys.exit(not $seconds >= 4)" || fail "recovered screen holds $seconds s"
python3 - "$takes" "$base" "$seconds" <<'PY' || fail "manifest: $(cat "$takes/${base}_sync.json")"
import json, sys
takes, base, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
m = json.load(open(f"{takes}/{base}_sync.json"))
required = {"version", "recorder", "baseName", "generatedAtISO8601", "screenFileName", "cursorFileName",
            "takeStartMonotonicNs", "videoStartOffsetMs", "cursorOffsetMs", "webcamOffsetFromScreenMs",
            "screenSessionStartSeconds", "durationMs", "screenDiagnostics", "cursorDiagnostics", "cursorCapture", "speed"}
optional = {"webcamFileName", "screenAudioStartMs", "webcamSessionStartSeconds", "webcamDiagnostics", "mode", "capture",
            "signalsFileName", "signalCount"}
assert required <= set(m) <= required | optional, set(m) ^ required
assert m["version"] == 2 and m["recorder"] == "reelhouse-recorder" and m["baseName"] == base, m
assert m["screenFileName"] == base + ".mov" and m["webcamFileName"] == base + "_webcam.mov", m
assert m["signalsFileName"] == base + "_signals.json" and isinstance(m["signalCount"], int), m
assert m["takeStartMonotonicNs"] > 0 and m["screenSessionStartSeconds"] > 0, m
assert abs(m["durationMs"] / 1000 - seconds) < 0.1, (m["durationMs"], seconds)
assert m["screenDiagnostics"]["frameCount"] > 0 and m["webcamDiagnostics"]["frameCount"] > 0, m
assert m["cursorCapture"]["hideNativeCursorInCapture"] is True and m["cursorCapture"]["displayID"].isdigit(), m
PY
grep -q "Recovered $base from \.take-" "$work/recorder.err" || fail "no trace of the recovery: $(tail -5 "$work/recorder.err")"

# 3. A second recorder on the same folder, launched and taking a take of its own while the first
#    one rolls, leaves the first one's take alone.
stopped_as() {
  api POST /stop >"$work/stop.json"
  python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["lastTake"]["baseName"]==sys.argv[2], s' \
    "$work/stop.json" "$1" || fail "stop of $1: $(cat "$work/stop.json")"
}
first=$pid first_port=$port second=
trap 'kill -KILL $first $second 2>/dev/null || true; rm -rf "$work"' EXIT
take=$(rolling_take '/record?camera=0&mic=0')
wait_until 120 holds 1 || fail "the first recorder's movie did not grow"
start_recorder
second=$pid
other=$(rolling_take '/record?camera=0&mic=0')
sleep 1
stopped_as "$other"
pid=$first port=$first_port
stopped_as "$take"
[ -f "$takes/${take}_sync.json" ] || fail "first take not saved whole: $(ls -a "$takes")"
python3 -c "import sys; sys.exit(not $(screen_seconds "$takes/$take.mov") >= 1)" || fail "first take lost its screen"
[ ! -e "$takes/Unreadable" ] || fail "something was moved aside: $(ls -a "$takes/Unreadable")"
ls -a "$takes" | grep -q '^\.take-' && fail "hidden files left: $(ls -a "$takes")"
kill -TERM "$second" "$first"
wait "$second" "$first" 2>/dev/null || true
first= second= pid=
echo PASS
