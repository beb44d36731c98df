#!/usr/bin/env bash
# Requests that race over the control API never drop a take: rounds of two record requests sent
# at the same moment (alike; one changing the camera choice) and of a record request beside a
# device choice, each followed by a stop, against a real `OrvantaRecorder --control-only` on its
# first run (every warm-up asks the display server off the main loop first). Every take must be
# saved whole under its final name, and no hidden ".take-" file may be left.
# Then a take whose name a file already has is saved whole under the next free name.
# Run inside tests/support/session.sh --x11.
#   concurrent_requests_test.sh <OrvantaRecorder> [rounds, default 50]
set -euo pipefail
recorder=$1
rounds=${2:-50}
work=$(mktemp -d /tmp/orvanta-concurrent-test.XXXXXX)
. "$(dirname "$0")/../../../tests/support/control_api.sh"
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
make_camera_movie 20
start_recorder
camera=$(api GET /devices | python3 -c 'import json,sys; print(json.load(sys.stdin)["cameras"][0]["id"])')

hidden() { ls -A "$FRAMEWELL_TAKES_DIR" | grep '^\.take-' || true; }

for round in $(seq "$rounds"); do
  case $((round % 3)) in
    0) second=(POST /record) ;;
    1) second=(POST "/record?camera=$((round % 2))") ;;
    2) if [ $((round % 2)) = 0 ]; then second=(POST "/devices?camera=$camera"); else second=(POST "/devices?camera=default"); fi ;;
  esac
  api POST /record >"$work/first.json" &
  first_pid=$!
  api "${second[@]}" >"$work/second.json" &
  second_pid=$!
  wait "$first_pid" "$second_pid"
  take=$(python3 - "$work/first.json" "$work/second.json" "${second[1]}" <<'PY'
import json, sys
first = json.load(open(sys.argv[1]))
assert first["phase"] == "rolling", first
if sys.argv[3].startswith("/record"):
    second = json.load(open(sys.argv[2]))
    assert second["phase"] == "rolling" and second["take"] == first["take"], (first, second)
print(first["take"])
PY
  ) || fail "round $round (${second[*]}): $(cat "$work/first.json") / $(cat "$work/second.json")"
  sleep 1
  api GET /status | grep -q '"phase":"rolling"' || fail "round $round: the take stopped rolling: $(api GET /status)"
  api POST /stop >"$work/stop.json"
  python3 - "$work/stop.json" "$take" <<'PY' || fail "round $round: stop: $(cat "$work/stop.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["phase"] == "idle" and s["lastTake"]["baseName"] == sys.argv[2] and "note" not in s, s
assert s["lastTake"]["durationSeconds"] >= 0.9, s["lastTake"]
PY
  [ -z "$(hidden)" ] || fail "round $round: hidden files left: $(hidden)"
  ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
    "$FRAMEWELL_TAKES_DIR/$take.mov" | grep -qE '^[1-9]' || fail "round $round: $take.mov has no frame"
done
saved=$(ls "$FRAMEWELL_TAKES_DIR" | grep -c '^Take_.*_sync\.json$' || true)
[ "$saved" = "$rounds" ] || fail "$saved takes saved in $rounds rounds: $(ls -A "$FRAMEWELL_TAKES_DIR")"

# A file already has the take's name: the take is saved whole under the next free name.
take=$(api POST "/record?camera=1" | python3 -c 'import json,sys; s=json.load(sys.stdin); assert s["phase"]=="rolling", s; print(s["take"])')
echo "another take" >"$FRAMEWELL_TAKES_DIR/${take}_webcam.mov"
sleep 1
api POST /stop >"$work/moved.json"
moved=$(python3 - "$work/moved.json" "$take" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
assert s["phase"] == "idle" and "note" not in s and s["lastTake"]["baseName"] > sys.argv[2], s
print(s["lastTake"]["baseName"])
PY
) || fail "a taken name: $(cat "$work/moved.json")"
[ "$(cat "$FRAMEWELL_TAKES_DIR/${take}_webcam.mov")" = "another take" ] || fail "the other file was replaced"
for suffix in .mov _webcam.mov _cursor.json _sync.json; do
  [ -f "$FRAMEWELL_TAKES_DIR/$moved$suffix" ] || fail "no $moved$suffix: $(ls -A "$FRAMEWELL_TAKES_DIR")"
done
[ -z "$(hidden)" ] || fail "hidden files left after a taken name: $(hidden)"
echo "OK: $rounds rounds"
