#!/usr/bin/env bash
# Runs setup-snapshot into a fresh folder and checks that every picture is a PNG of the window's
# size (2 pixels per point).
set -euo pipefail
tool=$1
out=$(mktemp -d /tmp/setup-snapshot-XXXXXX)
trap 'rm -rf "$out"' EXIT
"$tool" "$out" >/dev/null
count=0
for file in "$out"/*.png; do
  want=1240x1120
  [ "$(basename "$file")" = drag-card.png ] && want=880x264
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$file")
  [ "$got" = "$want" ] || { echo "$(basename "$file") is $got, expected $want"; exit 1; }
  count=$((count + 1))
done
for name in permissions-nothing-granted permissions-microphone-refused permissions-camera-skipped \
            permissions-countdown permissions-all-set models-downloading models-ready claude-found \
            first-take-signed-out drag-card; do
  [ -f "$out/$name.png" ] || { echo "missing $name.png"; exit 1; }
done
# A long raw error (an address of 150 characters) wraps inside its card: no orange text pixel lies
# past the card's right edge (the page is inset 40 pt, so the card ends at 580 pt, 1160 px).
python3 - "$out/models-failed-long-error.png" "$(dirname "$0")/../../../../tests/support" <<'PY' || exit 1
import sys
sys.path.insert(0, sys.argv[2])
from png_pixels import Picture
p = Picture(sys.argv[1])
orange = [(x, y) for y in range(0, p.height, 2) for x in range(0, p.width)
          if (lambda c: c[0] >= 200 and 90 <= c[1] <= 200 and c[2] <= 110)(p.rgb(x, y))]
assert orange, "no orange error text drawn"
right = max(x for x, _ in orange)
assert right < 1160, "the error runs to x = %d px, past the card's edge at 1160" % right
PY
echo "setup snapshots: $count pictures"
