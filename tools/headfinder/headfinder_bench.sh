#!/usr/bin/env bash
# Benchmark (not a test; ctest never runs it): how many times faster than real time headfinder
# analyses a 1080p30 clip with a face (the astronaut photograph panned), 60 s by default, at the
# default sampling rate, pinned to 1 and to 2 cores. The goal is at least 2x real time on 2 cores.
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
  python3 -c "
n = len('$cores'.split(','))
took = $end - $start
print('%d core%s: %.1f s for $seconds s of 1080p30 video, %.2fx real time' % (n, '' if n == 1 else 's', took, $seconds / took))"
done
