#!/usr/bin/env bash
# Memory of a long-running recorder: starts `OrvantaRecorder --control-only` with a generated
# movie as camera and microphone, records two-second takes with camera and microphone through the
# control API and prints the resident memory (VmRSS) when idle, after 5 and after 50 takes.
# Goals: after 50 takes at most 48 MB above after 5; after 5 at most 3 × idle + 100 MB.
#   tests/support/session.sh --x11 -- scripts/bench-take-memory.sh build/recorder/app/shell/OrvantaRecorder [takes]
set -euo pipefail
recorder=$1
total=${2:-50}
work=$(mktemp -d /tmp/orvanta-memory-bench.XXXXXX)
. "$(dirname "$0")/../tests/support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"

rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
phase() { api GET /status | python3 -c 'import json,sys; print(json.load(sys.stdin)["phase"])'; }
settle() {  # waits until the recorder is idle, then lets background work after the save finish
  for _ in $(seq 600); do [ "$(phase)" = idle ] && break; sleep 0.1; done
  sleep 3
}

make_camera_movie 30
start_recorder
settle
idle=$(rss_mb)
echo "idle: $idle MB"
for n in $(seq "$total"); do
  api POST '/record?camera=1&mic=1' | grep -q '"phase":"rolling"' || fail "take $n did not roll: $(api GET /status)"
  sleep 2
  api POST /stop >/dev/null
  settle
  rm -f "$FRAMEWELL_TAKES_DIR"/Take_*
  case $n in
    5) after5=$(rss_mb); echo "after 5 takes: $after5 MB" ;;
    "$total") echo "after $n takes: $(rss_mb) MB" ;;
    *) [ $((n % 10)) = 0 ] && echo "  after $n takes: $(rss_mb) MB" ;;
  esac
done
last=$(rss_mb)
python3 - "$idle" "${after5:-0}" "$last" "$total" <<'PY'
import sys
idle, five, last, total = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
print(f"growth from 5 to {total} takes: {last - five:.1f} MB (goal at most 48); "
      f"after 5: {five:.1f} MB, goal at most {3 * idle + 100:.1f} MB")
PY
