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
echo "setup snapshots: $count pictures"
