#!/usr/bin/env bash
# Benchmark (not a test; ctest never runs it): headfinder's real-time factor (run time / video
# length) on a 60 s 1080p30 clip with a face (the astronaut photograph panned) at the default
# sampling rate, pinned to 1 and to 2 cores.
#   headfinder_bench.sh <headfinder> [seconds]
set -euo pipefail
headfinder=$1
seconds=${2:-60}
work=$(mktemp -d /tmp/orvanta-headfinder-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -loglevel error -y -loop 1 -i /usr/lib/python3/dist-packages/skimage/data/astronaut.png \
  -vf "scale=1920:-2,crop=1920:1080:0:'200+100*sin(t)',format=yuv420p" -t "$seconds" -r 30 \
  -c:v libx264 -preset ultrafast clip.mp4
for cores in 0 0,1; do
  start=$(date +%s.%N)
  taskset -c "$cores" "$headfinder" clip.mp4 track.json >/dev/null
  end=$(date +%s.%N)
  python3 -c "print('cores $cores: %.1f s for $seconds s of video, real-time factor %.3f' % ($end - $start, ($end - $start) / $seconds))"
done
