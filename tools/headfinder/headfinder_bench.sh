#!/usr/bin/env bash
# Benchmark (not a test; ctest never runs it): headfinder's speed against FFmpeg's own decoding
# of the same movie. Both run pinned to the same two cores, one after the other, three times
# each: headfinder on the movie, then `ffmpeg -i MOVIE -vf fps=5,scale=<analysis size> -f null -`
# (every frame decoded, five a second scaled to the size headfinder analyses). Prints each run's
# rate (seconds of video per second of wall time), the best rate of each and their ratio, and
# the load average before and after (other work on the two cores slows both alike). The goal is
# a ratio of at least 0.8.
#   headfinder_bench.sh <headfinder> [movie]
# Without a movie one is made: 60 s of 1080p30 H.264 at about 16 Mb/s, the astronaut photograph
# of python3-skimage moving over a moving, grainy test pattern. ORVANTA_BENCH_MOVIE names a file
# to keep that movie in between runs (made when missing).
set -euo pipefail
headfinder=$(realpath "$1")
movie=${2:-${ORVANTA_BENCH_MOVIE:-}}
cores=0,1
work=$(mktemp -d /tmp/orvanta-headfinder-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ -z "$movie" ] || [ ! -f "$movie" ]; then
  target=${movie:-$work/bench.mp4}
  echo "making $target (60 s of 1080p30 at 16 Mb/s) ..."
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
    -loop 1 -i /usr/lib/python3/dist-packages/skimage/data/astronaut.png \
    -filter_complex "[0]hue=h=40*t,noise=alls=14:allf=t+u[bg];[1]scale=720:720,setsar=1[face];
      [bg][face]overlay=x='600+500*sin(t/2)':y='180+80*sin(t/3)':shortest=1,format=yuv420p" \
    -t 60 -r 30 -c:v libx264 -preset veryfast -b:v 16M -maxrate 20M -bufsize 32M "$target.part.mp4"
  mv "$target.part.mp4" "$target"
  movie=$target
fi
movie=$(realpath "$movie")

read -r width height seconds <<<"$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height \
  -show_entries format=duration -of default=nw=1:nk=1 "$movie" | tr '\n' ' ')"
# headfinder's analysis size: the long side scaled to 1280 at most, both sides even.
size=$(python3 -c "
w, h = $width, $height
k = min(1280 / max(w, h), 1)
half = lambda v: int(v * k * 0.5 + 0.5)
print('%d:%d' % (max(2, 2 * half(w)), max(2, 2 * half(h))))")
echo "movie: $movie, ${width}x${height}, $seconds s, $(($(stat -c %s "$movie") * 8 / 1000000)) Mb," \
  "analysed at ${size/:/x}, on cores $cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# rate <command...>: runs the command pinned to the cores and prints seconds of video per second.
rate() {
  local start end
  start=$(date +%s.%N)
  taskset -c "$cores" "$@" >/dev/null
  end=$(date +%s.%N)
  python3 -c "print('%.2f' % ($seconds / ($end - $start)))"
}
best() { printf '%s\n' "$@" | sort -g | tail -n 1; }

hf=() ff=()
for run in 1 2 3; do
  hf+=("$(rate "$headfinder" "$movie" "$work/track.json")")
  ff+=("$(rate ffmpeg -nostdin -loglevel error -i "$movie" -vf "fps=5,scale=$size" -f null -)")
  echo "run $run: headfinder ${hf[-1]}x real time, ffmpeg ${ff[-1]}x real time"
done
h=$(best "${hf[@]}") f=$(best "${ff[@]}")
python3 -c "print('best: headfinder ${h}x, ffmpeg ${f}x real time; ratio %.2f (goal 0.8)' % ($h / $f))"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
