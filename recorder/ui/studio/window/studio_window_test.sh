#!/usr/bin/env bash
# End-to-end checks of studio mode (run it inside tests/support/session.sh --wm --size 1920x1080),
# in two parts that run as tests of their own:
#   take    control-only with a 1920×1080 movie as camera: a headless portrait studio take driven
#           over the control API is saved as a 606×1080 movie with its talking points beside it;
#   window  menu-bar mode: POST /studio opens a visible 1040×700 "Studio" window centred on the
#           screen, closing it returns to screen mode, the URL host "studio" opens it again, and a
#           moved window comes back where it was left at the next launch.
#   studio_window_test.sh take|window <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, the screen with the open studio window is kept there as studio.png.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
part=$1
recorder=$2
case "$part" in take | window) ;; *) echo "studio_window_test.sh: unknown part $part" >&2; exit 2 ;; esac
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
work=$(mktemp -d /tmp/orvanta-studio-test.XXXXXX)
. "$(dirname "$0")/../../../../tests/support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
data="$HOME/Library/Application Support/Reelhouse"
mkdir -p "$data" "$FRAMEWELL_TAKES_DIR"
wait_until() {  # wait_until WHAT COMMAND...: up to 90 s
  local what=$1; shift
  for _ in $(seq 900); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
field() {  # field PYTHON-EXPRESSION: evaluated on the status object `s`
  api GET /status | python3 -c "import json, sys; s = json.load(sys.stdin); print($1)"
}

# 1. A headless portrait studio take from a 1920×1080 camera movie.
if [ "$part" = take ]; then
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 10 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/camera.mov"
printf '{"studioNotes": "- Hook\\n- Problem"}' >"$data/defaults.json"
start_recorder
closed=$(curl -sS -o /dev/null -w '%{http_code}' -H 'x-reelhouse: 1' -X POST "http://127.0.0.1:$port/studio/record")
[ "$closed" = 409 ] || fail "studio record outside studio mode answered $closed"
python3 -c 'import json, sys; assert json.loads(sys.argv[1])["error"] == "Studio isn'"'"'t open."' "$(api POST /studio/record)" \
  || fail "studio record outside studio mode did not say so"
entered=$(api POST '/studio?headless=1&aspect=portrait')
python3 - "$entered" <<'PY' || fail "headless entry answered $entered"
import json, sys
s = json.loads(sys.argv[1])
assert s["mode"] == "studio" and s["studioHeadless"] is True and s["studioAspect"] == "portrait", s
PY
# The record call answers once the take rolls, or after 12 s with the warm-up still going on a
# busy machine; then the take rolls later.
rolled=$(api POST /studio/record)
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); assert s["phase"] in ("rolling", "warming", "ready") and "message" not in s and "cameraWarning" not in s, s' "$rolled" \
  || fail "studio record did not roll: $rolled"
# Each condition is a function, so every poll asks again.
rolling() { [ "$(field 's["phase"]')" = rolling ]; }
wait_until "the studio take did not roll: $(tail -5 "$work/recorder.err")" rolling
again=$(api POST /studio/record)
python3 -c 'import json, sys; assert json.loads(sys.argv[1])["note"] == "Already recording."' "$again" \
  || fail "a second record answered $again"
recorded_a_second() { [ "$(field 'int(s.get("elapsedSeconds", 0) >= 1)')" = 1 ]; }
wait_until "the take did not record a second" recorded_a_second
api POST /studio/close >/dev/null
saved() { [ "$(field 's["mode"] == "screen" and s["phase"] == "idle" and "lastTake" in s')" = True ]; }
wait_until "the studio take was not saved: $(tail -5 "$work/recorder.err")" saved
[ "$(field 's["studioHeadless"]')" = False ] || fail "still headless after the close"
movie=$(field 's["lastTake"]["screen"]')
base=$(field 's["lastTake"]["baseName"]')
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$movie")
[ "$size" = 606x1080 ] || fail "the studio movie is $size"
sidecar="$FRAMEWELL_TAKES_DIR/${base}_studio.json"
python3 - "$sidecar" <<'PY' || fail "talking points: $(cat "$sidecar" 2>/dev/null)"
import json, sys
beats = json.load(open(sys.argv[1]))["beats"]
assert beats[0] == {"atMs": 0, "index": 0, "point": "Hook"}, beats
PY
kill -TERM "$pid"; wait "$pid" || true; pid=
fi

# 2. The studio window in the menu-bar mode.
if [ "$part" = window ]; then
launch() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$recorder" --port "$port" --no-open-take --no-hotkey 2>>"$work/recorder.err" &
  pid=$!
  wait_until "the control API did not answer: $(tail -5 "$work/recorder.err")" \
    curl -s -o /dev/null -H 'x-reelhouse: 1' "http://127.0.0.1:$port/status"
}
studio_window() { xdotool search --onlyvisible --name '^Studio$' 2>/dev/null | head -n1; }
geometry() {  # x y width height of the visible studio window
  xwininfo -id "$(studio_window)" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}'
}
shown() { [ -n "$(studio_window)" ]; }
hidden() { [ -z "$(studio_window)" ]; }

launch
opened=$(api POST /studio)
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); assert s["mode"] == "studio" and s["studioOpen"] is True, s' \
  "$opened" || fail "POST /studio answered $opened"
wait_until "no studio window on the screen" shown
read -r x y w h < <(geometry)
[ "$w" = 1040 ] && [ "$h" = 700 ] || fail "the window is ${w}x$h"
read -r sw sh < <(xwininfo -root | awk '/^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print w, h}')
centred() { local d=$(( $1 - $2 )); [ ${d#-} -le 2 ]; }
centred "$x" $(( (sw - w) / 2 )) && centred "$y" $(( (sh - h) / 2 )) || fail "the window is at $x,$y, not centred"
sleep 1  # let the stage paint before the picture is taken
if [ -n "${ORVANTA_SCREENSHOT_DIR:-}" ]; then import -window root "$ORVANTA_SCREENSHOT_DIR/studio.png"; fi

api POST /studio/close >/dev/null
wait_until "the window stayed after the close" hidden
[ "$(field 's["mode"]')" = screen ] || fail "still in studio mode after the close"
[ "$(field 's["studioOpen"]')" = False ] || fail "studioOpen after the close"

# The URL host "studio", handed over by a later process, shows the same window again.
timeout 60 "$recorder" orvanta-recorder://studio || fail "the hand-over of studio failed"
wait_until "the URL did not open the studio" shown
[ "$(field 's["mode"]')" = studio ] || fail "the URL did not enter studio mode"

# A moved window is remembered across launches.
xdotool windowmove "$(studio_window)" 200 150
moved() { [ "$(geometry | cut -d' ' -f1-2)" = "200 150" ]; }
wait_until "the window did not move" moved
# The frame is written a moment after the move.
frame_saved() {
  python3 - "$data/defaults.json" <<'PY'
import json, sys
try:
    frame = json.load(open(sys.argv[1])).get("ReelhouseStudio") or {}
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if (frame.get("x"), frame.get("y")) == (200, 150) else 1)
PY
}
wait_until "the moved frame was not saved: $(cat "$data/defaults.json" 2>/dev/null)" frame_saved
api POST /studio/close >/dev/null
wait_until "the window stayed after the second close" hidden
kill -TERM "$pid"; wait "$pid" || true; pid=
launch
api POST /studio >/dev/null
wait_until "no studio window after the relaunch" shown
[ "$(geometry)" = "200 150 1040 700" ] || fail "the relaunched window is at $(geometry)"
kill -TERM "$pid"; wait "$pid" || true; pid=
fi
echo "studio $part: all checks passed"
