#!/usr/bin/env bash
# What the island looks like on a real X11 screen, with or without a compositing manager (run it
# inside tests/support/session.sh --wm [--compositor]): the desktop (a solid colour here) shows
# all around the capsule — without a compositor the window is cut to the capsule's shape, not an
# opaque 820 × 120 slab —, the capsule itself is dark, and its display menu is a dark panel like
# the studio's, not a light toolkit menu.
#   island_screen_test.sh <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, the screen is kept there as island-screen.png and
# island-menu.png (prefixed "composited-" under a compositing manager).
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
recorder=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
work=$(mktemp -d /tmp/orvanta-island-screen-test.XXXXXX)
support=$(cd "$(dirname "$0")/../../../tests/support" && pwd)
. "$support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
wait_for() {  # wait_for WHAT COMMAND...: up to 60 s
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
prefix=
# A compositing manager owns the selection _NET_WM_CM_S0 (xcompmgr sets it).
python3 - <<'PY' && prefix=composited-
import ctypes, ctypes.util, os, sys
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) else 1)
PY
desktop=(58 110 165)
xsetroot -solid "$(printf '#%02x%02x%02x' "${desktop[@]}")"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$recorder" --port "$port" --no-open-take --no-setup --no-hotkey 2>>"$work/recorder.err" &
pid=$!
wait_for "the control API did not answer: $(tail -5 "$work/recorder.err")" \
  curl -s -o /dev/null -H 'x-reelhouse: 1' "http://127.0.0.1:$port/status"
timeout 60 "$recorder" orvanta-recorder://show || fail "the hand-over of show failed"
island_at() { xwininfo -name "Orvanta Recorder" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF}
  /Absolute upper-left Y/ {y=$NF} /Map State/ {m=$NF} END {print x, y, m}'; }
shown() { [ "$(island_at | awk '{print $3}')" = IsViewable ]; }
wait_for "the island did not come up" shown
read -r X Y _ < <(island_at)
ready() { api GET /status | grep -q '"phase":"ready"'; }
wait_for "the warm-up did not get ready" ready
sleep 1  # the capsule springs in
shots=${ORVANTA_SCREENSHOT_DIR:-$work}
mkdir -p "$shots"
import -window root "$shots/${prefix}island-screen.png"

# The panel is 820 × 120; the capsule (52 high) sits 16 from its right and bottom edges.
python3 - "$shots/${prefix}island-screen.png" "$support" "$X" "$Y" "${desktop[@]}" <<'PY' || fail "the island's pixels"
import sys
sys.path.insert(0, sys.argv[2])
from png_pixels import Picture
p = Picture(sys.argv[1])
X, Y = int(sys.argv[3]), int(sys.argv[4])
# The desktop as it shows beside the panel (a compositing manager paints its own root colour).
desktop = p.rgb(X - 20, Y + 60)
assert all(abs(a - b) <= 60 for a, b in zip(desktop, (int(v) for v in sys.argv[5:8]))) or desktop == (128, 128, 128), desktop
# Outside the capsule, inside the panel: the desktop's colour (a shadow may darken it a little).
for x, y in [(X + 10, Y + 10), (X + 400, Y + 20), (X + 810, Y + 8), (X + 30, Y + 110)]:
    assert p.near(x, y, desktop, 60), "at %d,%d the panel shows %s, not the desktop %s" % (x - X, y - Y, p.rgb(x, y), desktop)
# Inside the capsule, between its controls: dark.
cx, cy = X + 820 - 16 - 8, Y + 120 - 16 - 26
assert max(p.rgb(cx, cy)) < 70, "the capsule at %d,%d is %s" % (cx - X, cy - Y, p.rgb(cx, cy))
PY

# The display menu (its chevron sits 113 pt from the panel's right edge, mid-capsule).
program_windows() { xwininfo -root -children | grep -c '"OrvantaRecorder": ("OrvantaRecorder"' || true; }
before=$(program_windows)
xdotool mousemove $((X + 707)) $((Y + 78)) click 1
menu_open() { [ "$(program_windows)" -gt "$before" ]; }
wait_for "the display menu did not open" menu_open
sleep 0.5
import -window root "$shots/${prefix}island-menu.png"
menu=$(xwininfo -root -children | grep '"OrvantaRecorder": ("OrvantaRecorder"' | grep -v '"Orvanta Recorder"' |
  awk '{print $1}' | while read -r w; do
    xwininfo -id "$w" | grep -q 'IsViewable' && echo "$w"
  done | tail -1)
[ -n "$menu" ] || fail "no menu window"
read -r mx my mw mh < <(xwininfo -id "$menu" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width/ {w=$NF} /Height/ {h=$NF} END {print x, y, w, h}')
python3 - "$shots/${prefix}island-menu.png" "$support" "$mx" "$my" "$mw" "$mh" <<'PY' || fail "the menu's pixels"
import sys
sys.path.insert(0, sys.argv[2])
from png_pixels import Picture
p = Picture(sys.argv[1])
x, y, w, h = (int(v) for v in sys.argv[3:7])
# Most of the menu's area is its dark panel; its text is light.
samples = [p.rgb(x + i, y + j) for i in range(4, w - 4, 3) for j in range(4, h - 4, 3)]
dark = sum(1 for c in samples if max(c) < 80)
light = sum(1 for c in samples if min(c) > 170)
assert dark > 0.6 * len(samples), "the menu is not dark: %d of %d samples dark" % (dark, len(samples))
assert light > 0, "no light text in the menu"
PY
xdotool key Escape
kill -TERM "$pid"; wait "$pid" || true; pid=
echo "island on screen (${prefix:+with a compositing manager}${prefix:-no compositing manager}): shaped, dark menu"
