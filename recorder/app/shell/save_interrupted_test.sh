#!/usr/bin/env bash
# Saves that are cut short keep the take. Drives `OrvantaRecorder --control-only` with a generated
# movie as camera and microphone (run it inside tests/support/session.sh --x11).
# 1. A recorder killed at moments spread over the first 400 ms after a stop: each relaunch makes
#    every take whole (final names, a manifest, no hidden file).
# 2. A recordings folder on a small file system that fills during a take (needs root to mount
#    one; skipped with a message otherwise): the take stops at once with "The disk is full", its
#    movies keep every frame they held before, and once there is room again the next launch
#    writes its manifest.
#   save_interrupted_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-save-interrupted-test.XXXXXX)
. "$(dirname "$0")/../../../tests/support/control_api.sh"
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
takes=$FRAMEWELL_TAKES_DIR

wait_until() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
rolling_take() {
  api POST "$1" >"$work/record.json"
  python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s; print(s["take"])' \
    "$work/record.json" || fail "record: $(cat "$work/record.json")"
}
kill_recorder() {
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}
# Every screen movie of a take has its manifest, and nothing is hidden.
all_whole() {
  local movie base
  ls -A "$takes" | grep -q '^\.take-' && return 1
  for movie in "$takes"/Take_*.mov; do
    [ -e "$movie" ] || continue
    base=${movie%.mov}
    case "$base" in *_webcam) continue ;; esac
    [ -f "${base}_sync.json" ] || return 1
  done
}
frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null ||
    echo 0
}

make_camera_movie 30

# 1. Kills while the take is saved.
start_recorder
for delay in 0 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4; do
  rolling_take '/record?camera=1&mic=1' >/dev/null
  sleep 1.5
  api POST /stop >/dev/null 2>&1 &
  stop_request=$!
  sleep "$delay"
  kill_recorder
  wait "$stop_request" 2>/dev/null || true
  start_recorder
  wait_until 120 all_whole || fail "killed $delay s after the stop: not whole after the relaunch: $(ls -A "$takes")"
done
python3 - "$takes" <<'PY' || fail "manifests: $(ls -A "$takes")"
import glob, json, os, sys
movies = [m for m in glob.glob(sys.argv[1] + "/Take_*.mov") if not m.endswith("_webcam.mov")]
assert len(movies) == 9, movies
for movie in movies:
    base = os.path.basename(movie)[:-4]
    m = json.load(open(f"{sys.argv[1]}/{base}_sync.json"))
    assert m["baseName"] == base and m["screenFileName"] == base + ".mov", m
PY
kill_recorder

# 2. A disk that fills during a take.
small=$work/small
mkdir -p "$small"
if ! mount -t tmpfs -o size=24m tmpfs "$small" 2>"$work/mount.err"; then
  echo "SKIP: the full-disk part needs a small file system: $(cat "$work/mount.err")"
  echo PASS
  exit 0
fi
trap 'kill -KILL $pid 2>/dev/null || true; umount -l "$small" 2>/dev/null || true; rm -rf "$work"' EXIT
export FRAMEWELL_TAKES_DIR=$small
start_recorder
take=$(rolling_take '/record?camera=1&mic=1')
hidden_movies() { ls "$small"/.take-*.mov 2>/dev/null || true; }
# Once both movies hold a picture, copies of them, and then the disk is filled but for a little.
wait_until 120 sh -c "[ \$(ls '$small'/.take-*.mov 2>/dev/null | wc -l) = 2 ] && for m in '$small'/.take-*.mov; do
  [ \$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \"\$m\" 2>/dev/null || echo 0) -gt 0 ] || exit 1; done" ||
  fail "the take's movies hold no picture: $(ls -A "$small")"
mkdir -p "$work/before"
for movie in $(hidden_movies); do
  name=${movie##*/}
  cp "$movie" "$work/before/copy${name#.take-????????}"
done
free_kb=$(df -k --output=avail "$small" | tail -1)
dd if=/dev/zero of="$small/filler" bs=1k count=$((free_kb - 1024)) status=none 2>/dev/null || true
wait_until 120 sh -c "curl -s -H 'x-reelhouse: 1' http://127.0.0.1:$port/status | grep -q 'The disk is full'" ||
  fail "no full disk on show: $(api GET /status)"
wait_until 60 sh -c "curl -s -H 'x-reelhouse: 1' http://127.0.0.1:$port/status | grep -q '\"phase\":\"idle\"'" ||
  fail "the take did not stop: $(api GET /status)"
api GET /status >"$work/full.json"
python3 - "$work/full.json" "$small/$take.mov" <<'PY' || fail "status after a full disk: $(cat "$work/full.json")"
import json, re, sys
s = json.load(open(sys.argv[1]))
assert re.match(r"The disk is full \u2014 the take stopped at \d+:\d\d", s["message"]) and sys.argv[2] in s["message"], s
PY
for copy in "$work"/before/copy*.mov; do
  suffix=${copy##*/copy}
  kept=$small/$take$suffix
  [ -f "$kept" ] || fail "no $take$suffix: $(ls -A "$small")"
  [ "$(frames "$kept")" -ge "$(frames "$copy")" ] ||
    fail "$take$suffix holds $(frames "$kept") frames, $(frames "$copy") before the disk was full"
done
# Room again: the next launch writes what the full disk kept from being written.
kill_recorder
rm -f "$small/filler"
start_recorder
wait_until 120 all_whole || fail "the take of the full disk is not whole after the relaunch: $(ls -A "$small")"
[ -f "$small/${take}_sync.json" ] || fail "saved under another name: $(ls -A "$small")"
kill_recorder
echo PASS
