#!/usr/bin/env bash
# Benchmark (not a test; ctest never runs it): mediafit's normalise and conform of a 60 s 1080p30
# clip with sound against the ffmpeg command line doing the same work (same filters, codecs and
# encoder settings), as wall-clock seconds and the ratio mediafit / ffmpeg.
#   mediafit_bench.sh <mediafit> [seconds]
set -euo pipefail
mediafit=$1
seconds=${2:-60}
work=$(mktemp -d /tmp/orvanta-mediafit-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=300:sample_rate=44100:duration=$seconds" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
  -c:a aac -b:a 128k src.mp4

now() { date +%s.%N; }
timed() {  # timed <command...>: prints the wall-clock seconds it took
  local start
  start=$(now)
  "$@" >/dev/null
  python3 -c "print($(now) - $start)"
}
tags=(-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv)
filter="fps=fps=30:start_time=0,crop=w=iw-mod(iw\,2):h=ih-mod(ih\,2):x=0:y=0,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"
audio=(-c:a aac -b:a 128k -ar 48000 -ac 2)
x264=(-c:v libx264 -preset veryfast -tune zerolatency -forced-idr 1 -bf 0)

n_ours=$(timed "$mediafit" src.mp4 n.mov)
n_ffmpeg=$(timed ffmpeg -loglevel error -y -i src.mp4 -vf "$filter" "${x264[@]}" -crf 16 -g 250 "${tags[@]}" "${audio[@]}" \
  -f mov n_ff.mov)
c_ours=$(timed "$mediafit" --conform src.mp4 c.mp4 --fps 30)
c_ffmpeg=$(timed ffmpeg -loglevel error -y -i src.mp4 -vf "$filter" "${x264[@]}" -b:v 7464960 -profile:v high -g 30 \
  "${tags[@]}" "${audio[@]}" -f mp4 c_ff.mp4)

printf 'normalise: mediafit %.2f s, ffmpeg %.2f s, ratio %.2f\n' "$n_ours" "$n_ffmpeg" "$(python3 -c "print($n_ours / $n_ffmpeg)")"
printf 'conform:   mediafit %.2f s, ffmpeg %.2f s, ratio %.2f\n' "$c_ours" "$c_ffmpeg" "$(python3 -c "print($c_ours / $c_ffmpeg)")"
