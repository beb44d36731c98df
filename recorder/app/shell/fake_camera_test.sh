#!/usr/bin/env bash
# A movie named by ORVANTA_FAKE_CAMERA plays as camera and microphone in the menu-bar mode too
# (run it inside tests/support/session.sh --tray): the control API lists it and a take with the
# camera saves a camera movie of it.
#   fake_camera_test.sh <OrvantaRecorder>
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
recorder=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
work=$(mktemp -d /tmp/orvanta-fake-camera-test.XXXXXX)
. "$(dirname "$0")/menu_bar_session.sh"

make_camera_movie 4
export ORVANTA_FAKE_CAMERA=$work/camera.mov
launch --no-hotkey

cameras() { api GET /devices | python3 -c 'import json, sys; print([c["name"] for c in json.load(sys.stdin)["cameras"]])'; }
[ "$(cameras)" = "['Self-test video']" ] || fail "the movie is not listed as the camera: $(api GET /devices)"

api POST '/record?camera=1&mic=1' >/dev/null
wait_for "the take did not roll: $(api GET /status)" phase_is rolling
sleep 2
api POST /stop >/dev/null
wait_for "the take was not saved: $(api GET /status)" phase_is idle
webcam=$(ls "$FRAMEWELL_TAKES_DIR"/Take_*_webcam.mov 2>/dev/null | head -n 1)
[ -n "$webcam" ] || fail "no camera movie: $(ls "$FRAMEWELL_TAKES_DIR")"
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$webcam")
[ "$size" = "640,360" ] || fail "the camera movie is $size, not the played movie's 640,360"
quit_recorder
echo "fake camera in the menu-bar mode: ok"
