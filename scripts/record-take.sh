#!/usr/bin/env bash
# Records one take through the recorder's control API:
#   record-take.sh <OrvantaRecorder> <movie> <takes folder> <seconds>
# Starts `OrvantaRecorder --control-only` on a free port with the movie as camera and microphone
# and the takes folder as recordings folder, starts a take with camera and microphone, stops it
# after the given seconds, prints the recorder's status after the save and quits the recorder.
set -euo pipefail
recorder=$1 movie=$2 out=$3 seconds=$4

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
api() { curl -sS --max-time 30 -H 'x-reelhouse: 1' -X "$1" "http://127.0.0.1:$port$2"; }

ORVANTA_FAKE_CAMERA=$movie FRAMEWELL_TAKES_DIR=$out "$recorder" --control-only --port "$port" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true' EXIT

for _ in $(seq 300); do
  api GET /status >/dev/null 2>&1 && break
  kill -0 $pid 2>/dev/null || { echo "OrvantaRecorder ended before its control API answered" >&2; exit 1; }
  sleep 0.1
done

echo "record: $(api POST '/record?camera=1&mic=1')"
sleep "$seconds"
echo "stop:   $(api POST /stop)"
kill -TERM $pid
wait $pid
trap - EXIT
