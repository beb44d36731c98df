#!/usr/bin/env bash
# End-to-end checks of the harness's cursor and signals-sample commands:
#   cursor_commands_test.sh <recorder-harness> cursor          (needs an X display; drives it with xdotool)
#   cursor_commands_test.sh <recorder-harness> signals-sample
set -euo pipefail
harness=$1
what=$2
work=$(mktemp -d /tmp/orvanta-cursor-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
PY=/usr/bin/python3

case "$what" in
cursor)
  command -v xdotool >/dev/null || { echo "xdotool missing" >&2; exit 77; }
  out="$work/take_cursor.json"
  xdotool mousemove 200 150
  # Recorded until the events below are in the file (the stop file ends it), however busy the machine.
  "$harness" cursor --seconds 240 --stop-file "$work/stop" --out "$out" >"$work/result.json" &
  pid=$!
  # Wait until the recorder has written its first lines (meta, position, look) and listens.
  for _ in $(seq 2400); do [ "$(wc -l <"$out" 2>/dev/null || echo 0)" -ge 3 ] && break; sleep 0.05; done
  # Relative moves move the pointing device (an absolute mousemove only warps the pointer).
  xdotool mousemove_relative 40 30 click 1 mousemove_relative 10 10 click 3 click 4 click 6
  # Both scrolls (the last events) recorded, or the recorder's own time-out.
  for _ in $(seq 2400); do
    [ "$(grep -c '"kind":"scroll"' "$out" 2>/dev/null || true)" -ge 2 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  touch "$work/stop"
  wait "$pid"
  cat "$work/result.json"
  "$PY" - "$out" <<'PYEOF'
import base64, json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the file ends with a line feed"
records = [json.loads(l) for l in lines[:-1]]
raw = lines[:-1]
meta = records[0]
assert meta["kind"] == "meta" and meta["version"] == 3 and meta["tMs"] == 0, meta
assert meta["widthPx"] == 1280 and meta["heightPx"] == 720 and meta["scale"] == 1, meta
order = ["tMs", "xPx", "yPx", "space", "kind", "button", "deltaX", "deltaY"]
events = [(r, t) for r, t in zip(records, raw) if r["kind"] in ("move", "down", "up", "scroll")]
for r, text in events:
    keys = list(r.keys())
    assert keys == [k for k in order if k in r], text
    assert r["space"] == "capture-local-v2", text
    assert " " not in text, text
    assert r["tMs"] >= 0, text
    assert ("button" in r) == (r["kind"] in ("down", "up")), text
    assert ("deltaX" in r and "deltaY" in r) == (r["kind"] == "scroll"), text
first = events[0][0]
assert first["kind"] == "move" and first["tMs"] == 0 and (first["xPx"], first["yPx"]) == (200, 150), first
presses = [(r["kind"], r["button"]) for r, _ in events if r["kind"] in ("down", "up")]
assert presses == [("down", 0), ("up", 0), ("down", 2), ("up", 2)], presses
clicks = [r for r, _ in events if r["kind"] == "down"]
assert (clicks[0]["xPx"], clicks[0]["yPx"]) == (240, 180), clicks[0]
scrolls = [(r["deltaX"], r["deltaY"]) for r, _ in events if r["kind"] == "scroll"]
assert scrolls == [(0, 10), (10, 0)], scrolls
shapes = [r for r in records if r["kind"] == "shape"]
assert shapes and shapes[0]["id"] == 1, shapes
png = base64.b64decode(shapes[0]["png"], validate=True)
assert png[:8] == b"\x89PNG\r\n\x1a\n", png[:8]
assert shapes[0]["w"] > 0 and shapes[0]["h"] > 0
print("cursor file ok:", len(events), "pointer events,", len(shapes), "shape records")
PYEOF
  ;;
signals-sample)
  out="$work/take_signals.json"
  "$harness" signals-sample --out "$out" | tee "$work/result.json"
  "$PY" - "$out" "$work/result.json" <<'PYEOF'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
result = json.load(open(sys.argv[2]))
lines = text.split("\n")
assert lines[-1] == "" and len(lines) - 1 == result["count"] == 9, (len(lines), result)
kinds = [json.loads(l)["kind"] for l in lines[:-1]]
assert kinds == ["app", "window", "url", "focus", "click", "dialog", "typing", "scroll", "text"], kinds
assert "\\/" not in text and "https://example.com/docs/a?x=1&y=2" in text
assert all(": " not in l and ", " not in l.replace("Your changes", "") for l in lines[:-1])
print("signals file ok")
PYEOF
  ;;
*)
  echo "unknown check $what" >&2
  exit 2
  ;;
esac
