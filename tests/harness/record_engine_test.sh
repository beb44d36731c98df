#!/usr/bin/env bash
# A take recorded with the real speech engine: `recorder-harness record --transcriber engine` on a
# private display, with a movie whose microphone carries the levels the generated recogniser
# model set reads as words ("hello" twice), and that set in the scratch home's model cache.
#   record_engine_test.sh <recorder-harness> <generated asr model set> <stand-in aligner model>
set -euo pipefail
harness=$1
models=$2
export REELHOUSE_ALIGNER_MODEL=$3
work=$(mktemp -d /tmp/orvanta-record-engine.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME/Library/Application Support/Auralith/Models" "$FRAMEWELL_TAKES_DIR"
cp -r "$models" "$HOME/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml"

# 6 s of 16 kHz audio: level 0.001 (the code of "hello") for 0.8 s at 1 s and at 3.5 s, else silence.
python3 - "$work/speech.wav" <<'PY'
import struct, sys, wave
samples = []
for i in range(6 * 16000):
    t = i / 16000
    samples.append(33 if (1.0 <= t < 1.8 or 3.5 <= t < 4.3) else 0)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(struct.pack("<%dh" % len(samples), *samples))
PY
ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:s=640x360:r=30" -i "$work/speech.wav" -t 6 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le "$work/m.mov"

"$harness" record --movie "$work/m.mov" --camera --mic --seconds 5 --transcriber engine >"$work/out.json" 2>"$work/err.txt" \
  || { cat "$work/out.json" "$work/err.txt"; fail "record"; }
transcript=$(ls "$FRAMEWELL_TAKES_DIR"/*_transcript.json) || { cat "$work/out.json"; fail "no transcript"; }
grep -q "Parakeet ready in" "$work/err.txt" || fail "the engine did not load: $(cat "$work/err.txt")"
python3 - "$transcript" <<'PY' || { cat "$transcript" "$work/err.txt"; fail "transcript"; }
import json, sys
t = json.load(open(sys.argv[1]))
words = t["words"]
assert t["source"] == "parakeet" and t["durationMs"] > 4000, t
assert words and all(w["text"] == "hello" for w in words), words
last = -1
for w in words:
    assert 0 <= w["startMs"] <= w["timestampMs"] <= w["endMs"] <= t["durationMs"], w
    assert w["startMs"] >= last, words
    last = w["startMs"]
PY
echo OK
