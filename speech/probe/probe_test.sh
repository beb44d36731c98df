#!/usr/bin/env bash
# auralith-probe answers from the shell: each row is a command line and its expected output.
set -u
probe=$1
fail=0
check() {
  local expected=$1; shift
  local got
  got=$("$@" 2>&1)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $* -> '$got' (expected '$expected')"
    fail=1
  fi
}
check "128 32 1" "$probe" strides 3 4 20
check "16 1" "$probe" strides 2 10
check "1" "$probe" strides 7
check "128" "$probe" aligned-bytes 2 10
check "/api/models/Sondera/parakeet-tdt-0.6b-v3-coreml/tree/main" env REGISTRY_URL= "$probe" hub-url parakeet tree/main
check "http://hub/Sondera/silero-vad-coreml/resolve/main/a%20b.json" env REGISTRY_URL=http://hub "$probe" resolve-url vad a%20b.json
check "13" "$probe" encoder-frames 16000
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
[ $fail -eq 0 ] && echo "probe answers: all rows match"
exit $fail
