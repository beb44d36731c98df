# Shell helpers for tests that drive OrvantaRecorder through its control API. Source it after
# setting `work` (a scratch folder, removed at exit with a recorder still running killed) and
# `recorder` (the program).
#   fail MESSAGE                   ends the test
#   start_recorder [switches...]   starts `$recorder --control-only --port $port` with
#                                  $work/camera.mov as camera and microphone (the real devices
#                                  when ORVANTA_FAKE_CAMERA is set and empty); sets pid and port
#   api METHOD PATH                one request with the recorder's header; prints the body
#   make_camera_movie SECONDS      writes $work/camera.mov (test picture and a 440 Hz tone)
#   wait_until SECONDS COMMAND...  runs COMMAND until it succeeds, for at most SECONDS; 1 if it never did

pid=
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_until() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

make_camera_movie() {
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$1" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/camera.mov"
}

start_recorder() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ORVANTA_FAKE_CAMERA=${ORVANTA_FAKE_CAMERA-$work/camera.mov} "$recorder" --control-only --port "$port" "$@" 2>>"$work/recorder.err" &
  pid=$!
  for _ in $(seq 600); do
    curl -s -o /dev/null -H 'x-reelhouse: 1' "http://127.0.0.1:$port/status" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the recorder ended: $(cat "$work/recorder.err")"
    sleep 0.1
  done
  fail "the control API did not answer"
}

api() { curl -sS --max-time 60 -H 'x-reelhouse: 1' -X "$1" "http://127.0.0.1:$port$2"; }
