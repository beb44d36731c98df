#!/usr/bin/env bash
# Every media tool on inputs that are not whole, plain media files: a named pipe (refused at once,
# never waited on), a header stating an impossible sample rate, files cut short, a movie cut
# before its index. Each tool says the same readable thing about the same file.
#   media_inputs_test.sh <diarize> <voxmend> <mediafit> <headfinder>
set -euo pipefail
diarize=$1 voxmend=$2 mediafit=$3 headfinder=$4
work=$(mktemp -d /tmp/orvanta-media-inputs.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in out
fail() { echo "FAIL: $*" >&2; exit 1; }
ff() { ffmpeg -loglevel error -y "$@"; }

# said <tool...>: the error of the run's last line, after checking it failed with status 1. The
# deadline only keeps a tool that waits on its input for ever from stalling the suite.
said() {
  local out rc=0
  out=$(timeout 120 "$@" 2>/dev/null) || rc=$?
  [ "$rc" = 1 ] || fail "$* exited $rc: $out"
  python3 -c 'import json, sys; print(json.loads(sys.argv[1].split("\n")[-1])["error"])' "$out"
}
# expect_all <message> <input> <tool name...>: each named tool reports <message> about <input>.
expect_all() {
  local want=$1 input=$2 tool got
  shift 2
  for tool in "$@"; do
    case $tool in
    diarize) got=$(said "$diarize" "$input" out/d.json) ;;
    voxmend) got=$(said "$voxmend" "$input" out/v.wav) ;;
    mediafit) got=$(said "$mediafit" --conform "$input" out/c.mp4) ;;
    probe) got=$(said "$mediafit" "$input" --probe) ;;
    headfinder) got=$(said "$headfinder" "$input" out/h.json) ;;
    esac
    [[ "$got" =~ ^$want$ ]] || fail "$tool on $input said: $got"$'\n'"wanted: $want"
  done
  [ -z "$(ls out)" ] || fail "a failed run wrote $(ls out)"
}

mkfifo in/pipe.mov
expect_all 'Could not open pipe.mov: not a regular file' in/pipe.mov diarize voxmend mediafit probe headfinder

# 46 bytes: a WAV header claiming 536,886,920 Hz and one sample.
python3 - in/rate.wav <<'PY'
import struct, sys
rate = 536886920
header = b"RIFF" + struct.pack("<I", 38) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2 % 2**32, 2, 16)
open(sys.argv[1], "wb").write(header + b"data" + struct.pack("<I", 2) + b"\x00\x10")
PY
[ "$(stat -c %s in/rate.wav)" = 46 ] || fail "the WAV is not 46 bytes"
expect_all 'rate.wav is damaged: its audio track states 536886920 Hz' in/rate.wav diarize voxmend

# Cut at 60 %: a Matroska file that declares 6 s in its segment, a 24-bit WAV whose data chunk does.
ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=6" -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=6" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac whole.mkv
ff -f lavfi -i "sine=frequency=300:sample_rate=48000:duration=6" -c:a pcm_s24le whole.wav
head -c $(($(stat -c %s whole.mkv) * 6 / 10)) whole.mkv >in/cut.mkv
head -c $(($(stat -c %s whole.wav) * 6 / 10)) whole.wav >in/cut.wav
expect_all 'cut.mkv is cut short: 3(\.[0-9])? s of 6 s readable' in/cut.mkv diarize voxmend mediafit headfinder
expect_all 'cut.wav is cut short: 3.6 s of 6 s readable' in/cut.wav diarize voxmend

# A QuickTime movie keeps its index at the end unless asked otherwise: cut short, it has none.
ff -f lavfi -i "testsrc2=size=320x180:rate=30:duration=4" -f lavfi -i "sine=frequency=300:duration=4" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac whole.mov
head -c $(($(stat -c %s whole.mov) * 6 / 10)) whole.mov >in/cut.mov
expect_all 'cut.mov is damaged or is not a media file' in/cut.mov diarize voxmend mediafit probe headfinder
echo OK
