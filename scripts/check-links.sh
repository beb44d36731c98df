#!/usr/bin/env bash
# Checks that the test programs of the controller, the take, the control server and the speech
# libraries link none of the desktop's back-ends: X11 and xcb, PulseAudio, Tesseract, AT-SPI, Qt.
# Their code works with interfaces; the back-ends are made by the program's composition root
# (recorder/app/composition) and only the tests that drive a back-end link one.
# Reads each program's NEEDED entries and those of the libraries they name, recursively. FFmpeg's
# own libraries are not followed: on Debian 12 libavutil reaches libX11 and libxcb through its
# hardware decoders (VA-API, VDPAU), which no program of ours can leave out.
# Prints the total size of the test programs too (for information; no limit is checked here).
#   scripts/check-links.sh [build folder]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

checked=(
  # the controller and the saving of a take
  recorder_controller_test recorder_finalize_test
  # the take's files, movies and session
  take_files_test take_movie_test take_session_test
  # the control server and its HTTP layer
  control_server_test local_server_test
  # the speech libraries
  auralith_foundation_test auralith_periphery_test auralith_recognition_test auralith_streaming_asr_test
  diarization_models_test diarization_clustering_test speaker_database_test streaming_diarizer_test
)
banned='^(libX11|libxcb[a-z0-9-]*|libpulse[a-z0-9-]*|libtesseract|libatspi|libQt6[A-Za-z]*)\.so'
not_followed='^(libavutil|libavcodec|libavformat|libavfilter|libavdevice|libswscale|libswresample|libpostproc)\.so'

# Where the dynamic linker finds each library (ldconfig's cache).
declare -A where=()
while read -r name path; do where[$name]=$path; done < <(ldconfig -p | sed -n 's/^\t\([^ ]*\) (libc6,x86-64[^)]*) => \(.*\)$/\1 \2/p')

needed() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

list=$build/test-programs.txt
[ -f "$list" ] || { echo "check-links: $list is missing (configure with the tests)" >&2; exit 2; }
declare -A file_of=()
while read -r target file; do file_of[$target]=$file; done <"$list"

failures=0
for name in "${checked[@]}"; do
  program=${file_of[$name]:-}
  if [ -z "$program" ] || [ ! -x "$program" ]; then
    echo "check-links: $name was not built in $build" >&2
    failures=$((failures + 1))
    continue
  fi
  # Every library the program needs, breadth first, with the chain that brings each banned one in.
  declare -A seen=()
  queue=("$name|$program")
  found=()
  while [ ${#queue[@]} -gt 0 ]; do
    item=${queue[0]}; queue=("${queue[@]:1}")
    chain=${item%%|*}; file=${item#*|}
    while read -r lib; do
      [ -n "$lib" ] || continue
      [ -z "${seen[$lib]:-}" ] || continue
      seen[$lib]=1
      if [[ $lib =~ $banned ]]; then found+=("$chain -> $lib"); continue; fi
      if [[ $lib =~ $not_followed ]] || [ -z "${where[$lib]:-}" ]; then continue; fi
      queue+=("$chain -> $lib|${where[$lib]}")
    done < <(needed "$file")
  done
  if [ ${#found[@]} -gt 0 ]; then
    echo "check-links: $name links a desktop back-end:" >&2
    printf '  %s\n' "${found[@]}" >&2
    failures=$((failures + 1))
  fi
  unset seen
done

total=0
count=0
for file in "${file_of[@]}"; do
  [ -f "$file" ] || continue
  total=$((total + $(stat -c %s "$file")))
  count=$((count + 1))
done
echo "check-links: $count test programs, $((total / 1024 / 1024)) MiB together"
if [ "$failures" -gt 0 ]; then
  echo "check-links: $failures of ${#checked[@]} programs fail" >&2
  exit 1
fi
echo "check-links: ${#checked[@]} programs link no desktop back-end"
