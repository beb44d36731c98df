#!/usr/bin/env bash
# OrvantaRecorder --transcribe-file end to end, with the generated recogniser model set in a
# scratch home and the stand-in external aligner (tests/support/fake_aligner).
#   transcribe_file_test.sh <OrvantaRecorder> <generated asr model set> <source folder>
set -euo pipefail
recorder=$1
models=$2
source=$3
work=$(mktemp -d /tmp/orvanta-transcribe-file.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work/home
mkdir -p "$HOME/Library/Application Support/Auralith/Models" "$HOME/.local/bin"
cp -r "$models" "$HOME/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml"
cp "$source/tests/support/fake_aligner/uv" "$HOME/.local/bin/uv"
export REELHOUSE_ALIGNER=python REELHOUSE_ALIGNER_DIR=$source/tests/support/fake_aligner/aligner

# A movie whose 16 kHz audio carries the levels the generated set reads as "hello" (at 1 s) and
# "world" (at 2 s) under a loud 4 kHz tone (no boost for a loud file, and no level of its own),
# and one without audio.
python3 - "$work/speech.wav" <<'PY'
import struct, sys, wave
levels = [0] * 50
levels[12] = levels[13] = 1
levels[25] = 2; levels[26] = 3
tone = [0, 0.7, 0, -0.7]
data = b"".join(struct.pack("<h", round((l / 1000 + tone[i % 4]) * 32767)) for l in levels for i in range(1280))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(data)
PY
ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:s=320x240:r=30" -i "$work/speech.wav" -t 4 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le "$work/speech.mov"
ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:s=320x240:r=30" -t 2 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$work/silent.mov"

# 1. Words, aligned, done.
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/out.json" >"$work/lines.txt" 2>"$work/err.txt" \
  || { cat "$work/lines.txt" "$work/err.txt"; fail "transcribe-file exited $?"; }
python3 - "$work/lines.txt" "$work/out.json" <<'PY' || { cat "$work/lines.txt" "$work/err.txt"; fail "speech movie"; }
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert [l["phase"] for l in lines] == ["words", "aligned", "done"], lines
for l in lines:
    assert list(l) == sorted(l), l
done = lines[2]
assert done["audio"] is True and done["aligned"] is True and done["words"] == 2, done
assert done["backend"] == "python-server" and done["durationMs"] == 4000 and done["gainDb"] == 0, done
out = json.load(open(sys.argv[2]))
assert out["aligned"] is True and [w["text"] for w in out["words"]] == ["hello", "world"], out
assert all(isinstance(w[k], int) for w in out["words"] for k in ("startMs", "endMs", "timestampMs")), out
PY

# 2. A movie without audio: one line, an empty transcript.
"$recorder" --transcribe-file "$work/silent.mov" --out "$work/silent.json" >"$work/lines.txt" 2>"$work/err.txt" \
  || fail "no-audio movie exited $?"
python3 - "$work/lines.txt" "$work/silent.json" <<'PY' || { cat "$work/lines.txt"; fail "movie without audio"; }
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert len(lines) == 1 and lines[0]["phase"] == "done" and lines[0]["audio"] is False, lines
out = json.load(open(sys.argv[2]))
assert out["words"] == [] and out["durationMs"] == 0 and out["aligned"] is False, out
PY

# 3. Input that is missing or not media, and an output that cannot be written.
for input in "$work/missing.mov" "$work/speech.wav.txt"; do
  echo "not media" > "$work/speech.wav.txt"
  status=0
  "$recorder" --transcribe-file "$input" --out "$work/x.json" >"$work/lines.txt" 2>"$work/err.txt" || status=$?
  [ "$status" = 1 ] || fail "$input: status $status"
  grep -qx "transcribe-file: can't read the audio of $input" "$work/err.txt" || fail "$input: $(cat "$work/err.txt")"
  [ ! -s "$work/lines.txt" ] || fail "$input printed $(cat "$work/lines.txt")"
done
status=0
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/no/such/folder/x.json" >/dev/null 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] && grep -q "^transcribe-file: can't write $work/no/such/folder/x.json: " "$work/err.txt" \
  || fail "unwritable output: $status $(cat "$work/err.txt")"

# 4. An engine whose model set is damaged says so and fails.
echo "damaged" > "$HOME/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml/Encoder.mlmodelc/model.onnx"
status=0
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/y.json" >"$work/lines.txt" 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] && grep -q "^transcribe-file: the speech model could not be loaded" "$work/err.txt" \
  || fail "damaged model: $status $(cat "$work/err.txt")"
[ ! -s "$work/lines.txt" ] || fail "a failed load printed $(cat "$work/lines.txt")"
echo OK
