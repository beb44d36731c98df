#!/bin/bash
# transcription-probe end to end: norm, sidecar-demo, and engine-transcribe on a WAV made from the
# generated model set's scripted levels, with that set in a scratch HOME.
set -euo pipefail
probe=$1
models=$2
home=$(mktemp -d /tmp/orvanta-tprobe-XXXXXX)
trap 'rm -rf "$home"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

got=$("$probe" norm '$1,000' '50%' 1984 2000)
want=$'ONE  DOLLARS ZERO\nFIFTY  PERCENT\nNINETEEN EIGHTY FOUR\nTWENTY HUNDRED'
[ "$got" = "$want" ] || fail "norm gave: $got"

"$probe" sidecar-demo | python3 -c '
import json, sys
text = sys.stdin.read()
d = json.loads(text)
assert list(d) == sorted(d), list(d)
assert d["words"][0]["text"] == "Quote\"d" and d["words"][2]["text"] == "tab\there", d
assert "\"confidence\": 0.95" in text
' || fail "sidecar-demo"

mkdir -p "$home/Library/Application Support/Auralith/Models"
cp -r "$models" "$home/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml"
# 3 s of 16 kHz audio: "hello" at 0.4 s, "world" at 1.2 s (levels the generated set reads as codes).
python3 "$(dirname "$0")/../../../../tests/support/scripted_speech_wav.py" "$home/speech.wav"
HOME=$home "$probe" engine-transcribe "$home/speech.wav" > "$home/out.txt" 2> "$home/err.txt" || { cat "$home/err.txt"; fail "engine-transcribe"; }
cat "$home/out.txt"
[ "$(grep -c 'Parakeet ready in' "$home/err.txt")" = 1 ] || { cat "$home/err.txt"; fail "one ready line"; }
python3 - "$home/out.txt" <<'PY' || fail "engine-transcribe words"
import json, sys
words = [json.loads(l) for l in open(sys.argv[1])]
assert [w["text"] for w in words] == ["hello", "world"], words
for w in words:
    for k in ("startMs", "endMs", "timestampMs"):
        assert isinstance(w[k], int) and w[k] >= 0, w
    assert w["startMs"] <= w["timestampMs"] <= w["endMs"], w
PY
echo OK
