#!/usr/bin/env bash
# Time to make the filmstrip of a long take: generates a screen-like movie at a take's settings
# (H.264 in fragmented QuickTime, 1920x1080 at 60 fps, a keyframe every half second) by looping
# one generated minute, then runs `OrvantaRecorder --make-filmstrip` on it pinned to two cores
# and prints its result, the wall and CPU time and the peak memory (on a busy machine the CPU
# time says more than the wall time). The movie is removed afterwards.
# Goal: a 40-minute take's filmstrip within 60 s on two cores.
#   scripts/bench-filmstrip.sh build/recorder/app/shell/OrvantaRecorder [minutes]
set -euo pipefail
recorder=$1
minutes=${2:-40}
work=$(mktemp -d /tmp/orvanta-filmstrip-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=60" -t 60 -c:v libx264 -preset veryfast \
  -tune zerolatency -g 30 -forced-idr 1 -b:v 2M -pix_fmt yuv420p -movflags +frag_keyframe+empty_moov+default_base_moof \
  "$work/minute.mov"
ffmpeg -loglevel error -stream_loop $((minutes - 1)) -i "$work/minute.mov" -c copy \
  -movflags +frag_keyframe+empty_moov+default_base_moof "$work/Take_bench.mov"
rm "$work/minute.mov"
echo "movie: $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/Take_bench.mov") s," \
  "$(du -m "$work/Take_bench.mov" | cut -f1) MB"
/usr/bin/time -f "wall %e s, CPU %U s user + %S s system, peak RSS %M KB" -o "$work/time" \
  taskset -c 0,1 "$recorder" --make-filmstrip "$work/Take_bench.mov" --out "$work" | tail -n 1
cat "$work/time"
