#!/usr/bin/env bash
# Memory inside one long take with a microphone: starts `OrvantaRecorder --control-only` with a
# generated movie (test picture and a 440 Hz tone) as camera and microphone and no speech model
# (the model hub is unreachable), records one take of MINUTES minutes through the control API,
# prints the resident memory (VmRSS) every 30 s, then stops and prints the peak (VmHWM, reset just
# before the stop) while the take is saved, and again once its filmstrip is made.
# Goals: growth at most 0.5 MB a minute after the first minute; the stop's peak at most 20 MB
# above the last rolling sample.
#   tests/support/session.sh --x11 -- scripts/bench-long-take-memory.sh build/recorder/app/shell/OrvantaRecorder [minutes] [sources]
# `sources` is the query of the record request, "camera=1&mic=1" by default.
set -euo pipefail
recorder=$1
minutes=${2:-20}
sources=${3:-camera=1&mic=1}
work=$(mktemp -d /tmp/orvanta-long-take.XXXXXX)
. "$(dirname "$0")/../tests/support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes MODEL_REGISTRY_URL=http://127.0.0.1:9/
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"

kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }
phase() { api GET /status | python3 -c 'import json,sys; print(json.load(sys.stdin)["phase"])'; }

make_camera_movie 30
start_recorder
for _ in $(seq 600); do [ "$(phase)" = idle ] && break; sleep 0.1; done
api POST "/record?$sources" | grep -q '"phase":"rolling"' || fail "the take did not roll: $(api GET /status)"
start=$(date +%s)
samples=$work/samples
: >"$samples"
echo "rolling with $sources for $minutes min"
for ((n = 0; n <= minutes * 2; n++)); do
  # Each sample at its own 30 s mark, however long the last one took.
  while [ $(($(date +%s) - start)) -lt $((n * 30)) ]; do sleep 1; done
  rss=$(kb VmRSS)
  echo "$((n * 30)) $rss" >>"$samples"
  awk -v m=$((n / 2)) -v s=$((n % 2 * 30)) -v kb="$rss" 'BEGIN { printf "  %3d:%02d  %7.1f MB\n", m, s, kb / 1024 }'
done
# The peak from here on belongs to the stop.
echo 5 >"/proc/$pid/clear_refs" || fail "cannot reset the peak resident memory"
api POST /stop >"$work/stop.json"
grep -q '"message":"Saved"' "$work/stop.json" || fail "the take was not saved: $(cat "$work/stop.json")"
stopped=$(kb VmHWM)
for _ in $(seq 1200); do ls "$FRAMEWELL_TAKES_DIR"/*_filmstrip.json >/dev/null 2>&1 && break; sleep 0.5; done
after=$(kb VmHWM)
grep -h "Filmstrip Take_" "$work/recorder.err" | sed 's/^/  /' || echo "  no filmstrip line"
python3 - "$samples" "$stopped" "$after" <<'PY'
import sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1]) if line.strip()]
later = [(t / 60, kb / 1024) for t, kb in rows if t >= 60]
n = len(later)
mt = sum(t for t, _ in later) / n
mr = sum(r for _, r in later) / n
slope = sum((t - mt) * (r - mr) for t, r in later) / max(sum((t - mt) ** 2 for t, _ in later), 1e-9)
last = rows[-1][1] / 1024
stop, after = float(sys.argv[2]) / 1024, float(sys.argv[3]) / 1024
print(f"growth after the first minute: {slope:.2f} MB/min (goal at most 0.5); "
      f"RSS {rows[0][1] / 1024:.1f} MB at the roll, {last:.1f} MB at the last sample")
print(f"peak while stopping: {stop:.1f} MB, {stop - last:+.1f} MB from the last sample (goal at most +20); "
      f"peak until the filmstrip was made: {after:.1f} MB ({after - last:+.1f} MB)")
PY
