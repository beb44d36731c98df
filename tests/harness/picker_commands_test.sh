#!/usr/bin/env bash
# End-to-end checks of the picker and the clean desktop on a 1280x720 display with openbox,
# driven with xdotool:
#   picker_commands_test.sh <recorder-harness>
# With ORVANTA_SCREENSHOT_DIR set, screenshots of the open picker are left there.
set -euo pipefail
harness=$1
work=$(mktemp -d /tmp/orvanta-picker-test.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export HOME=$work
PY=/usr/bin/python3
command -v xdotool >/dev/null && command -v xterm >/dev/null || { echo "xdotool or xterm missing"; exit 77; }

. "$(dirname "$0")/../support/wait_for.sh"

# An xterm at a known place; returns its pid in $xterm_pid.
start_xterm() {
  xterm -geometry "$1" -e sleep 600 &
  xterm_pid=$!
  pids+=("$xterm_pid")
  wait_for xdotool search --onlyvisible --pid "$xterm_pid"
}

# Starts the picker, waits until its overlay is up, runs the given xdotool steps, and leaves
# the picker's JSON line in $work/<name>.json and its trace in $work/<name>.err.
pick() {
  local name=$1
  shift
  xdotool mousemove 640 360
  "$harness" pick >"$work/$name.json" 2>"$work/$name.err" &
  local picker=$!
  wait_for grep -q "record picker: froze" "$work/$name.err"
  wait_for xdotool search --onlyvisible --classname OrvantaRecorder
  "$@"
  wait "$picker"
  cat "$work/$name.json"
}

start_xterm 80x24+300+200
wait_for xdotool search --onlyvisible --pid "$xterm_pid"

# The overlay redraws after the events: a screenshot waits a moment for it (never in a check).
shoot() { [ -z "${ORVANTA_SCREENSHOT_DIR:-}" ] || { sleep 0.5; import -window root "$ORVANTA_SCREENSHOT_DIR/$1.png"; }; }
drag() {
  xdotool mousemove 100 100 mousedown 1 mousemove 300 250 mousemove 740 460
  shoot picker-dragging
  xdotool mouseup 1
}
pick area drag
grep -Eq 'record picker: froze 1280×720 in [0-9]+ ms' "$work/area.err"
"$PY" - "$work/area.json" <<'PYEOF'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["kind"] == "area", r
assert r["viewRect"] == [100, 260, 640, 360], r
assert r["recordArea"]["rect"] == [100, 100, 640, 360], r
assert r["recordArea"]["title"] == "Area 640 × 360", r
assert r["stillSize"] == [1280, 720], r
PYEOF

escape() { xdotool key Escape; }
pick cancel escape
grep -q '"kind":"cancel"' "$work/cancel.json"

enter() { xdotool key Return; }
pick screen enter
"$PY" - "$work/screen.json" <<'PYEOF'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["kind"] == "screen" and r["recordArea"] is None, r
PYEOF

click_xterm() {
  xdotool mousemove 400 300
  shoot picker-window-highlighted
  xdotool click 1
}
pick window click_xterm
"$PY" - "$work/window.json" "$xterm_pid" <<'PYEOF'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["kind"] == "window", r
a = r["recordArea"]
assert a["pid"] == int(sys.argv[2]), r
assert a["appName"] == "XTerm" and a["title"] == "XTerm window", r
assert a["windowID"] == r["windowID"], r
x, y, w, h = a["rect"]
assert x <= 300 <= x + w and y <= 200 <= y + h and w > 300 and h > 200, r
PYEOF
echo "picker checks passed"
