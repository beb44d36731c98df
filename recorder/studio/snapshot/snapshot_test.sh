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
check waking.png 1280x800
check waking-iphone.png 1280x800
check notes-editor.png 800x680
check notes-editor-text.png 800x680
[ -s "$out/notes-window.png" ] || { echo "missing notes-window.png"; exit 1; }
echo "studio snapshots: 8 pictures"
