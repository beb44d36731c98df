#!/usr/bin/env bash
# End-to-end checks of "Record a Window or Area…" in the menu-bar mode (run it inside
# tests/support/session.sh --tray --compositor): the tray row opens the picker over the display;
#   1. a click on an xterm records that window: a movie of the window's size showing the xterm,
#      the manifest's crop, cursor positions relative to it;
#   2. a drag records the dragged 400 x 300 rectangle;
#   3. Esc closes the picker and leaves the recorder idle, without a take.
#   record_area_test.sh <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, pictures of the open picker are left there.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
recorder=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
for tool in xdotool xterm xwininfo xprop ffprobe ffmpeg; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/orvanta-record-area-test.XXXXXX)
. "$(dirname "$0")/menu_bar_session.sh"
xterm_pid=
trap 'for p in $pid $stub_pid $xterm_pid; do kill -KILL $p 2>/dev/null || true; done; rm -rf "$work"' EXIT

# No camera here: takes of the screen and the microphone.
python3 - "$data/defaults.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["recorderSettings"] = json.dumps({"camera": False, "microphone": True, "systemAudio": False})
json.dump(d, open(sys.argv[1], "w"))
PY

# A magenta xterm that the takes can be told by.
xterm -bg '#ff00ff' -fg '#ff00ff' -geometry 60x20+300+200 -e sleep 600 &
xterm_pid=$!
wait_for "the xterm did not show" xdotool search --onlyvisible --pid "$xterm_pid"
xterm_window=$(xdotool search --onlyvisible --pid "$xterm_pid" | head -1)
# Its frame, decorations included, in root pixels.
read -r fx fy fw fh < <(python3 - "$(xwininfo -id "$xterm_window")" "$(xprop -id "$xterm_window" _NET_FRAME_EXTENTS)" <<'PY'
import re, sys
info, extents = sys.argv[1], sys.argv[2]
field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
l, r, t, b = (int(v) for v in re.findall(r"\d+", extents.split("=")[1])) if "=" in extents else (0, 0, 0, 0)
print(field("Absolute upper-left X") - l, field("Absolute upper-left Y") - t, field("Width") + l + r, field("Height") + t + b)
PY
)

shoot() { [ -z "${ORVANTA_SCREENSHOT_DIR:-}" ] || { sleep 0.5; import -window root "$ORVANTA_SCREENSHOT_DIR/$1.png"; }; }
pickers() { grep -c 'record picker: froze' "$work/recorder.err" || true; }
picker_is_up() { [ "$(pickers)" -gt "$pickers_before" ] && xdotool search --onlyvisible --classname OrvantaRecorder >/dev/null; }
# Opens the tray menu and chooses its second row, "Record a Window or Area…".
open_picker() {
  pickers_before=$(pickers)
  open_tray_menu
  xdotool key Down Down Return
  wait_for "the tray row did not open the picker" picker_is_up
}
takes() { ls "$FRAMEWELL_TAKES_DIR" | grep -c '\.mov$' || true; }
take_saved() { [ "$(takes)" -gt "$takes_before" ]; }
# Waits for the take that a pick started, runs the given steps, lets it record 3 s, stops it and
# sets `movie`, `manifest` and `cursor` to its files.
record_three_seconds() {
  takes_before=$(takes)
  wait_for "the pick did not start a take" phase_is rolling
  "$@"
  sleep 3
  api POST /stop >/dev/null
  wait_for "the take was not saved" take_saved
  wait_for "the recorder did not come back to idle" phase_is idle
  local base
  base=$(ls -t "$FRAMEWELL_TAKES_DIR" | sed -n 's/_sync\.json$//p' | head -1)
  movie=$FRAMEWELL_TAKES_DIR/$base.mov manifest=$FRAMEWELL_TAKES_DIR/${base}_sync.json cursor=$FRAMEWELL_TAKES_DIR/${base}_cursor.json
}
movie_size() { ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1"; }
# The red, green and blue of one pixel (of a 2 x 2 crop: chroma comes in pairs) of a movie's frame at SECONDS.
pixel() { ffmpeg -loglevel error -ss "$2" -i "$1" -frames:v 1 -vf "crop=2:2:$3:$4" -f rawvideo -pix_fmt rgb24 - | od -An -tu1 -N3 | xargs; }
magenta() { python3 -c 'import sys; r, g, b = map(int, sys.argv[1:]); sys.exit(not (r > 235 and g < 20 and b > 235))' "$@"; }
source_rect() { python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["cursorCapture"]["sourceRectPx"]; print(*(int(r[k]) for k in ("x", "y", "width", "height")))' "$1"; }
# The picker's overlay: a window of the program above the others, as large as the display.
overlay_shown() { program_popups | grep -q "^$(root_size)+0+0$"; }
overlay_gone() { ! overlay_shown; }
pickers() { grep -c 'record picker: froze' "$work/recorder.err" || true; }
picker_is_up() { [ "$(pickers)" -gt "$pickers_before" ] && overlay_shown; }
# Opens the tray menu and chooses its second row, "Record a Window or Area…".
open_picker() {
  pickers_before=$(pickers)
  open_tray_menu
  xdotool key Down Down Return
  wait_for "the tray row did not open the picker" picker_is_up
}
shoot() { [ -z "${ORVANTA_SCREENSHOT_DIR:-}" ] || { sleep 0.5; import -window root "$ORVANTA_SCREENSHOT_DIR/$1.png"; }; }

launch
find_tray

# 1. A click on the xterm records that window, frame included, at even pixel sizes: the movie
#    shows the xterm from its first frame (no trace of the overlay), the manifest's crop is the
#    window, and the cursor file has the pointer where it is in the window: first where the click
#    was, then 100 pixels left of it and 50 up (a relative move moves the device; an absolute
#    one only warps the pointer).
open_picker
xdotool mousemove $((fx + fw / 2)) $((fy + fh / 2))
shoot picker-window-hovered
xdotool click 1
wait_for "the window pick was not sent" events_are record_area_picked 1 'p["kind"] == "window"'
grep -q 'record area: XTerm window' "$work/recorder.err" || fail "the record area is not the xterm's window"
record_three_seconds xdotool mousemove_relative -- -100 -50
[ "$(movie_size "$movie")" = "$((fw - fw % 2))x$((fh - fh % 2))" ] || fail "the window take is $(movie_size "$movie"), not ${fw}x${fh}"
[ "$(source_rect "$manifest")" = "$fx $fy $fw $fh" ] || fail "the window take's crop is $(source_rect "$manifest"), not $fx $fy $fw $fh"
for at in 0 2; do
  rgb=$(pixel "$movie" $at $((fw / 2)) $((fh / 2)))
  magenta $rgb || fail "the window take at $at s shows $rgb, not the xterm"
done
python3 - "$cursor" $((fw / 2)) $((fh / 2)) <<'PY' || fail "the cursor file does not follow the window: $(tail -3 "$cursor")"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
x, y = int(sys.argv[2]), int(sys.argv[3])
moves = [(e["xPx"], e["yPx"]) for e in events if e["kind"] == "move" and e["space"] == "capture-local-v2"]
assert moves[0] == (x, y) and moves[-1] == (x - 100, y - 50), moves
PY

# 2. A drag from (100, 100) to (500, 400) records that rectangle.
open_picker
xdotool mousemove 100 100 mousedown 1 mousemove 300 250 mousemove 500 400
shoot picker-dragging
xdotool mouseup 1
wait_for "the area pick was not sent" events_are record_area_picked 1 'p["kind"] == "area"'
grep -q 'record area: Area 400 × 300' "$work/recorder.err" || fail "the record area is not the dragged one"
record_three_seconds true
[ "$(movie_size "$movie")" = 400x300 ] || fail "the area take is $(movie_size "$movie"), not 400x300"
[ "$(source_rect "$manifest")" = "100 100 400 300" ] || fail "the area take's crop is $(source_rect "$manifest")"

# 3. Esc, then a right click, close the picker: no take, no warm-up, and the row opens it again.
takes_before=$(takes)
warm_ups=$(grep -c 'phase idle → warming' "$work/recorder.err")
open_picker
xdotool key Escape
wait_for "Esc did not close the picker" overlay_gone
open_picker
xdotool click 3
wait_for "a right click did not close the picker" overlay_gone
phase_is idle || fail "a cancelled pick left the recorder $(phase)"
[ "$(takes)" = "$takes_before" ] || fail "a cancelled pick made a take"
[ "$(grep -c 'phase idle → warming' "$work/recorder.err")" = "$warm_ups" ] || fail "a cancelled pick warmed up"
[ "$(count_events record_area_picked)" = 2 ] || fail "a cancelled pick was sent as a pick"
quit_recorder
echo "record area: all checks passed"
