#!/usr/bin/env bash
# Saves that are cut short keep the take: a recorder killed at moments spread over the first
# 400 ms after a stop, each kill followed by a relaunch that makes every take whole (final names,
# a manifest, no hidden file). Drives `OrvantaRecorder --control-only` with a generated movie as
# camera and microphone (run it inside tests/support/session.sh --x11).
#   save_interrupted_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-save-interrupted-test.XXXXXX)
. "$(dirname "$0")/../../../tests/support/control_api.sh"
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
takes=$FRAMEWELL_TAKES_DIR

rolling_take() {
  api POST "$1" >"$work/record.json"
  python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s; print(s["take"])' \
    "$work/record.json" || fail "record: $(cat "$work/record.json")"
}
kill_recorder() {
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}
# Every screen movie of a take has its manifest, and nothing is hidden.
all_whole() {
  local movie base
  ls -A "$takes" | grep -q '^\.take-' && return 1
  for movie in "$takes"/Take_*.mov; do
    [ -e "$movie" ] || continue
    base=${movie%.mov}
    case "$base" in *_webcam) continue ;; esac
    [ -f "${base}_sync.json" ] || return 1
  done
}

make_camera_movie 30

# 1. Kills while the take is saved.
start_recorder
for delay in 0 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4; do
  rolling_take '/record?camera=1&mic=1' >/dev/null
  sleep 1.5
  api POST /stop >/dev/null 2>&1 &
  stop_request=$!
  sleep "$delay"
  kill_recorder
  wait "$stop_request" 2>/dev/null || true
  start_recorder
  wait_until 120 all_whole || fail "killed $delay s after the stop: not whole after the relaunch: $(ls -A "$takes")"
done
python3 - "$takes" <<'PY' || fail "manifests: $(ls -A "$takes")"
import glob, json, os, sys
movies = [m for m in glob.glob(sys.argv[1] + "/Take_*.mov") if not m.endswith("_webcam.mov")]
assert len(movies) == 9, movies
for movie in movies:
    base = os.path.basename(movie)[:-4]
    m = json.load(open(f"{sys.argv[1]}/{base}_sync.json"))
    assert m["baseName"] == base and m["screenFileName"] == base + ".mov", m
PY
kill_recorder

echo PASS
