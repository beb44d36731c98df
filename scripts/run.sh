#!/usr/bin/env bash
# Installs what the project needs, builds it and records a 5-second take with the recorder
# itself: `OrvantaRecorder --control-only` with a generated test movie played as camera and
# microphone, on the X display (a private one when none is running), driven through its local
# control API with curl. The take goes into the folder given as the first argument, or a new
# temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

out=${1:-$(mktemp -d /tmp/orvanta-take.XXXXXX)}
mkdir -p "$out"
movie=$(mktemp /tmp/orvanta-camera.XXXXXX.mov)
trap 'rm -f "$movie"' EXIT
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 10 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$movie"

record=(bash scripts/record-take.sh build/recorder/app/shell/OrvantaRecorder "$movie" "$out" 5)
if [ -n "${DISPLAY:-}" ]; then
  "${record[@]}"
else
  echo "No X display: recording a private one, with a terminal running top on it."
  tests/support/session.sh --x11 -- bash -c 'xterm -geometry 110x32+160+120 -e top 2>/dev/null & "$@"' run "${record[@]}"
fi

echo "Recorded a take into $out:"
ls -l "$out"
