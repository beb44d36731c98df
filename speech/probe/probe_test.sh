#!/usr/bin/env bash
# auralith-probe answers from the shell: each row is a command line and its expected output.
#   probe_test.sh <auralith-probe> foundation
#   probe_test.sh <auralith-probe> recognition <generated model set folder>
set -u
probe=$1 area=$2 models=${3:-}
fail=0
check() {
  local expected=$1; shift
  local got
  got=$("$@" 2>&1)
  if [ "$got" != "$expected" ]; then
    printf 'FAIL: %s\n--- got\n%s\n--- expected\n%s\n' "$*" "$got" "$expected"
    fail=1
  fi
}

foundation() {
check "128 32 1" "$probe" strides 3 4 20
check "16 1" "$probe" strides 2 10
check "1" "$probe" strides 7
check "128" "$probe" aligned-bytes 2 10
check "/api/models/Sondera/parakeet-tdt-0.6b-v3-coreml/tree/main" env REGISTRY_URL= "$probe" hub-url parakeet tree/main
check "http://hub/Sondera/silero-vad-coreml/resolve/main/a%20b.json" env REGISTRY_URL=http://hub "$probe" resolve-url vad a%20b.json
check "13" "$probe" encoder-frames 16000
check "6592 22080 0.412 1.380" "$probe" vad-segments
check "0 34368 0.000 2.148" "$probe" vad-segments 0.9 0.9 0.9 0.5 0.5 0.9 0.9 0.9 0.1 0.1 0.1 0.1 0.1
check "0.6 0.8" "$probe" l2norm 3 4
check "HTTP proxy.local:3128" env -u https_proxy http_proxy=http://u:p@proxy.local:3128 "$probe" proxies
# A 1 s 440 Hz tone at 48 kHz stereo becomes 16,000 ± 32 samples at 440 ± 2 Hz.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -q -n -r 48000 -c 2 -b 16 "$tmp/tone.wav" synth 1 sine 440 vol 0.5
out=$("$probe" resample "$tmp/tone.wav")
count=$(echo "$out" | awk '/^samples/ {print $2}')
freq=$(echo "$out" | awk '/^frequency/ {print $2}')
if ! awk -v c="$count" -v f="$freq" 'BEGIN { exit !(c >= 15968 && c <= 16032 && f >= 438 && f <= 442) }'; then
  echo "FAIL: resample -> $out"
  fail=1
fi
"$probe" strides x >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: a bad argument must exit 2"; fail=1; }
"$probe" no-such-command >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: an unknown command must exit 2"; fail=1; }
}

recognition() {
check "start 0 length 239840 frameOffset 0
start 207840 length 239840 frameOffset 162
start 415680 length 64320 frameOffset 324 last" "$probe" chunks 480000
check "start 0 length 239840 frameOffset 0
start 207840 length 32161 frameOffset 162 last" "$probe" chunks 240001
check "removed 3:" "$probe" dedup 8,9 7,8,9
check "removed 0: 7 8 9" "$probe" dedup 8,9 7,8,9 --boundary-search 1
check "removed 2: 4" "$probe" dedup 1,2,3 2,3,4

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
set_dir="$home/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml"
mkdir -p "$set_dir" && cp -r "$models"/. "$set_dir"/
# A 16 kHz fixture: frames of 1,280 samples at levels 1/1000, 0, 2/1000, 3/1000 then silence to 1 s.
/usr/bin/python3 - "$home/fixture.wav" <<'PY'
import struct, sys, wave
frames = [1, 0, 2, 3] + [0] * 9
samples = []
for code in frames:
    samples += [round(code / 1000 * 32767)] * 1280
samples = samples[:16000] + [0] * max(0, 16000 - len(samples))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
    w.writeframes(struct.pack("<%dh" % len(samples), *samples))
PY
out=$(HOME="$home" REGISTRY_URL=http://127.0.0.1:9 "$probe" transcribe "$home/fixture.wav" 2>&1)
expected_text="hello world"
if [ "$(echo "$out" | head -1)" != "$expected_text" ]; then echo "FAIL: transcribe text: $out"; fail=1; fi
lines=$(echo "$out" | tail -n +2 | wc -l)
[ "$lines" -eq 3 ] || { echo "FAIL: expected 3 token lines: $out"; fail=1; }
if ! echo "$out" | tail -n +2 | awk '{ if ($2 < $1 + 0.001) exit 1 }'; then echo "FAIL: an end within 1 ms of its start: $out"; fail=1; fi
}

"$area"
[ $fail -eq 0 ] && echo "probe $area answers: all rows match"
exit $fail
