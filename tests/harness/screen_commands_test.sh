#!/usr/bin/env bash
# End-to-end checks of the harness's screen and screenshot commands on a 1280x720 display:
#   screen_commands_test.sh <recorder-harness>
set -euo pipefail
harness=$1
work=$(mktemp -d /tmp/orvanta-screen-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
PY=/usr/bin/python3

# A cropped capture: an odd crop gives even frames, at most 60 per second (fewer when the machine
# is busy), with one first-frame report.
"$harness" screen --frames 60 --seconds 240 --crop 100,50,641,361 >"$work/screen.json"
cat "$work/screen.json"
"$PY" - "$work/screen.json" <<'PYEOF'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["outputSize"] == {"width": 640, "height": 360}, r
assert r["frames"] >= 60, r
assert 0 < r["framesPerSecond"] <= 66, r
assert r["firstFrameReports"] == 1, r
assert r["stoppedReports"] == 0, r
g = r["geometry"]
assert g["displayID"] == r["displayID"] and g["scale"] == 1, g
assert g["displayBoundsPx"] == {"x": 0, "y": 0, "width": 1280, "height": 720}, g
assert g["sourceRectPx"] == {"x": 100, "y": 50, "width": 641, "height": 361}, g
PYEOF

# A display nobody has: the display-not-found text and a failing status.
if "$harness" screen --seconds 0.2 --display 4242 >"$work/unknown.json"; then
  echo "an unknown display did not fail" >&2
  exit 1
fi
cat "$work/unknown.json"
grep -qx '{"error":"Display 4242 not found"}' "$work/unknown.json"

# A screenshot is a PNG of the display's size.
"$harness" screenshot --out "$work/shot.png" >"$work/shot.json"
cat "$work/shot.json"
"$PY" - "$work/shot.png" <<'PYEOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (1280, 720), (width, height)
PYEOF
echo "screen commands: ok"
