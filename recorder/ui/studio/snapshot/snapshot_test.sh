#!/usr/bin/env bash
# Runs studio-snapshot into a fresh folder and checks that every picture is a PNG of the expected
# size (2 pixels per point).
set -euo pipefail
tool=$1
out=$(mktemp -d /tmp/studio-snapshot-XXXXXX)
trap 'rm -rf "$out"' EXIT
"$tool" "$out" >/dev/null
check() {
  local file=$out/$1 want=$2
  [ -f "$file" ] || { echo "missing $1"; exit 1; }
  local got
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$file")
  [ "$got" = "$want" ] || { echo "$1 is $got, expected $want"; exit 1; }
}
check topbar-points.png 2000x104
check topbar-camera.png 2000x400
check topbar-rolling.png 2000x104
check topbar-min-width.png 1440x104
check waking.png 1280x800
check waking-iphone.png 1280x800
check notes-editor.png 800x680
check notes-editor-text.png 800x680
[ -s "$out/notes-window.png" ] || { echo "missing notes-window.png"; exit 1; }
python3 - "$out" "$(dirname "$0")/../../../../tests/support" <<'PY' || exit 1
import sys
sys.path.insert(0, sys.argv[2])
from png_pixels import Picture
out = sys.argv[1]
# At the window's minimum width nothing covers the title and the subtitle: the bar's first 230 pt
# (460 px) look as they do in a wide window.
wide, narrow = Picture(out + "/topbar-points.png"), Picture(out + "/topbar-min-width.png")
differ = [(x, y) for y in range(0, 104, 2) for x in range(0, 460, 2) if not narrow.near(x, y, wide.rgb(x, y), 24)]
assert not differ, "at 720 pt the title or subtitle is covered or missing: %d pixels differ, first at %s" % (len(differ), differ[0])
# The talking-points window users get is the designed one: the light sheet and a blue Done button.
w = Picture(out + "/notes-window.png")
assert w.near(4, w.height // 2, (237, 237, 240), 6), "the window's sheet is %s" % (w.rgb(4, w.height // 2),)
blue = sum(1 for y in range(w.height * 3 // 4, w.height) for x in range(w.width // 2, w.width)
           if (lambda c: c[2] > 200 and c[0] < 110 and 90 < c[1] < 160)(w.rgb(x, y)))
assert blue > 150, "no blue Done button in the talking-points window (%d blue pixels)" % blue
PY
echo "studio snapshots: 9 pictures"
