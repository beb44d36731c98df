#!/usr/bin/env bash
# A take recorded on a private display from a movie whose audio is speech made with espeak-ng,
# transcribed by the real speech engine on the generated recogniser model set (which hears the
# speech's slow level changes as words) and re-timed by the native aligner on its stand-in model:
# every word of the aligned transcript lies inside the take, in order.
#   record_speech_test.sh <recorder-harness> <generated asr model set> <stand-in aligner model>
set -euo pipefail
harness=$1
models=$2
aligner=$3
work=$(mktemp -d /tmp/orvanta-record-speech.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes REELHOUSE_ALIGNER_MODEL=$aligner
mkdir -p "$HOME/Library/Application Support/Auralith/Models" "$FRAMEWELL_TAKES_DIR"
cp -r "$models" "$HOME/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml"

espeak-ng -w "$work/voice.wav" "Hello there. This take is spoken by a machine, one word after another, so that every word can be found again."
# The speech with a slow swell under it, so that the generated recogniser has levels to hear.
ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:s=640x360:r=30" -i "$work/voice.wav" \
  -filter_complex "[1:a]aresample=16000,apad=whole_dur=8,volume=0.5[v];aevalsrc='0.003*gt(sin(2*PI*0.7*t),0)':s=16000:d=8[s];[v][s]amix=inputs=2:normalize=0[a]" \
  -map 0:v -map "[a]" -t 8 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le "$work/m.mov"

"$harness" record --movie "$work/m.mov" --camera --mic --seconds 6 --transcriber engine >"$work/out.json" 2>"$work/err.txt" \
  || { cat "$work/out.json" "$work/err.txt"; fail "record"; }
grep -q '"transcribed"' "$work/out.json" || { cat "$work/out.json" "$work/err.txt"; fail "no aligned transcript"; }
transcript=$(ls "$FRAMEWELL_TAKES_DIR"/*_transcript.json)
python3 - "$transcript" "$work/out.json" <<'PY' || { cat "$transcript" "$work/err.txt"; fail "transcript"; }
import json, sys
t = json.load(open(sys.argv[1]))
events = [json.loads(l) for l in open(sys.argv[2])]
duration = next(e["durationMs"] for e in events if "finalized" in e)
words = t["words"]
assert t["aligned"] is True and words, t
last = 0
for w in words:
    assert 0 <= w["startMs"] <= w["timestampMs"] <= w["endMs"] <= duration, (w, duration)
    assert w["startMs"] >= last, words
    last = w["startMs"]
print(len(words), "words in", duration, "ms")
PY
echo OK
