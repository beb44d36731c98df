#!/usr/bin/env bash
# End-to-end checks of the OrvantaRecorder program: the line protocol, the switch guard, and the
# control API of `--control-only` with a generated movie as camera and microphone on the display
# (run it inside tests/support/session.sh --x11), driven with curl and raw sockets.
#   program_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-program-test.XXXXXX)
. "$(dirname "$0")/../../../tests/support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"

# 1. The line protocol: one event per command or bad line (a start with a number that is no display
# id among them), and the end of input ends at once.
printf '{"type":"ping"}\n   \n[1]\n{"type":"jump"}\n{"type":"stop"}\n{"type":"start","source":{"id":-5}}\n{"type":"start","source":{"id":1e12}}\n' \
  | "$recorder" --rpc >"$work/rpc.out" 2>"$work/rpc.err" \
  || fail "--rpc ended with status $?"
python3 - "$work/rpc.out" <<'PY' || fail "line protocol events: $(cat "$work/rpc.out")"
import json, sys
got = [json.loads(line) for line in open(sys.argv[1])]
assert got == [
    {"type": "ready"},
    {"type": "pong"},
    {"type": "error", "command": None, "message": "Malformed command"},
    {"type": "error", "command": "jump", "message": "Unknown command jump"},
    {"type": "error", "command": "stop", "message": "Not recording"},
    {"type": "error", "command": "start",
     "message": "Bad display id -5: a display id is a whole number from 0 to 4294967295."},
    {"type": "error", "command": "start",
     "message": "Bad display id 1000000000000.0: a display id is a whole number from 0 to 4294967295."},
], got
PY

# 2. A test switch this build does not have.
status=0
"$recorder" --control-only --bench-foo 2>"$work/flag.err" || status=$?
[ "$status" = 2 ] || fail "--bench-foo exit status $status"
[ "$(cat "$work/flag.err")" = "Unknown test flag --bench-foo: this build doesn't have it." ] \
  || fail "--bench-foo said: $(cat "$work/flag.err")"

# 3. The control API.
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
make_camera_movie 20
start_recorder
grep -q "^\[recorder\] Launched .*, port $port\$" "$work/recorder.err" || fail "launch line: $(head -3 "$work/recorder.err")"

# Status, the guard and the reading rules.
[ "$(curl -s -w ' %{http_code}' "http://127.0.0.1:$port/status")" = '{"error":"forbidden"} 403' ] || fail "no header"
[ "$(curl -s -w ' %{http_code}' -H 'x-reelhouse: 1' -H 'Origin: http://example.com' "http://127.0.0.1:$port/status")" \
  = '{"error":"forbidden"} 403' ] || fail "origin"
[ "$(curl -s -w ' %{http_code}' -H 'x-reelhouse: 1' -H "Host: rebind.example:$port" "http://127.0.0.1:$port/status")" \
  = '{"error":"forbidden"} 403' ] || fail "foreign host"
api GET /status >"$work/status.json"
python3 - "$work/status.json" <<'PY' || fail "status keys: $(cat "$work/status.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert sorted(s) == ["accessibility", "haptics", "mode", "phase", "screenPermission", "screenPreflight", "sources",
                     "studioAspect", "studioHeadless", "studioOpen"], sorted(s)
assert s["phase"] == "idle" and s["screenPreflight"] is True
PY
python3 - "$port" <<'PY' || fail "raw requests"
import socket, sys
port = int(sys.argv[1])
def exchange(data):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(data)
    reply = b""
    while chunk := s.recv(65536):
        reply += chunk
    return reply
reply = exchange(b"GET\r\n\r\n")
assert reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply
assert b"\r\nConnection: close\r\n" in reply and reply.endswith(b'{"error":"bad request"}'), reply
host = ("Host: 127.0.0.1:%d\r\nx-reelhouse: 1\r\n" % port).encode()
reply = exchange(b"POST /mcp HTTP/1.1\r\n" + host + b"Content-Length: 8388609\r\n\r\n{}")
assert reply.startswith(b"HTTP/1.1 413 Content Too Large\r\n"), reply
PY
[ "$(curl -s -w ' %{http_code}' -X POST -H 'x-reelhouse: 1' "http://127.0.0.1:$port/align?take=a/b")" \
  = '{"error":"take required"} 400' ] || fail "align a/b"
[ "$(curl -s -w ' %{http_code}' -X POST -H 'x-reelhouse: 1' "http://127.0.0.1:$port/devices?camera=nope")" \
  = '{"error":"No camera with id nope."} 404' ] || fail "devices camera=nope"
api POST /stop | grep -q '"note":"Not recording."' || fail "stop while idle"

# 4. A real take over HTTP.
api POST '/record?camera=1&mic=1' >"$work/record.json"
take=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s; print(s["take"])' \
  "$work/record.json") || fail "record: $(cat "$work/record.json")"
sleep 3
api POST /stop >"$work/stop.json"
python3 - "$work/stop.json" "$take" <<'PY' || fail "stop: $(cat "$work/stop.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["phase"] == "idle" and s["lastTake"]["baseName"] == sys.argv[2], s
assert 2.5 <= s["lastTake"]["durationSeconds"] < 30, s["lastTake"]
PY
for suffix in .mov _webcam.mov _cursor.json _sync.json; do
  [ -s "$FRAMEWELL_TAKES_DIR/$take$suffix" ] || fail "missing $take$suffix: $(ls -A "$FRAMEWELL_TAKES_DIR")"
done
ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$FRAMEWELL_TAKES_DIR/$take.mov" | grep -q video \
  || fail "the screen movie has no video"

# 5. SIGTERM during a take saves it before the process ends.
api POST '/record?camera=1&mic=1' >"$work/record2.json"
take2=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s; print(s["take"])' \
  "$work/record2.json") || fail "second record: $(cat "$work/record2.json")"
sleep 2
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM: $(tail -5 "$work/recorder.err")"
for suffix in .mov _webcam.mov _cursor.json _sync.json; do
  [ -s "$FRAMEWELL_TAKES_DIR/$take2$suffix" ] || fail "after SIGTERM: missing $take2$suffix: $(ls -A "$FRAMEWELL_TAKES_DIR")"
done
if ls -A "$FRAMEWELL_TAKES_DIR" | grep -q '^\.take-'; then fail "temporary files left: $(ls -A "$FRAMEWELL_TAKES_DIR")"; fi

# 6. A camera and microphone that never start (the movie gone after the launch, as an unplugged
# webcam with its microphone): the start gives up with the reason and the recorder is idle again;
# with the movie back, the next start begins afresh and rolls.
start_recorder
mv "$work/camera.mov" "$work/camera.away"
api POST '/record?camera=1&mic=1' >"$work/gone.json"
python3 - "$work/gone.json" <<'PY' || fail "a start whose devices never come: $(cat "$work/gone.json")"
import json, sys
s = json.load(open(sys.argv[1]))
assert s["phase"] == "idle", s
assert s["message"].startswith("Self-test video and the microphone didn't start"), s
PY
mv "$work/camera.away" "$work/camera.mov"
api POST '/record?camera=1&mic=1' >"$work/back.json"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s' "$work/back.json" \
  || fail "the start after the give-up: $(cat "$work/back.json")"
api POST /stop >/dev/null
echo "OK"
