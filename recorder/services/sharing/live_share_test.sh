#!/usr/bin/env bash
# End to end: `OrvantaRecorder --control-only --live-share` with "share.json" pointing at a share
# service stub on 127.0.0.1 records a take; after the stop the link is on the clipboard, the take's
# share file names the stub's share, and the stub saw the uploads, the poster and the end call.
#   live_share_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-live-share-test.XXXXXX)
source "$(dirname "$0")/../../../tests/support/control_api.sh"
stub_pid=
trap '[ -z "$stub_pid" ] || kill "$stub_pid" 2>/dev/null; cleanup' EXIT
export HOME="$work/home" FRAMEWELL_TAKES_DIR="$work/takes" REELHOUSE_NO_KEYCHAIN=1
data="$HOME/Library/Application Support/Reelhouse"
mkdir -p "$data" "$HOME/Library/Logs" "$FRAMEWELL_TAKES_DIR"

# The stub: creates share "live1", takes every upload, logs each request as a JSON line.
python3 - "$work/stub.port" "$work/stub.log" <<'PY' &
import http.server, json, sys
port_file, log_file = sys.argv[1], sys.argv[2]
class Stub(http.server.BaseHTTPRequestHandler):
    def handle_one(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        entry = {"method": self.command, "path": self.path, "auth": self.headers.get("Authorization"), "size": len(body)}
        if self.headers.get("Content-Type") == "application/json":
            entry["json"] = json.loads(body)
        with open(log_file, "a") as f:
            f.write(json.dumps(entry) + "\n")
        reply = b""
        if self.command == "POST" and self.path == "/api/shares":
            reply = json.dumps({"id": "live1", "url": "http://127.0.0.1:%d/s/live1" % self.server.server_port}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    do_GET = do_POST = do_PUT = do_DELETE = handle_one
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stub)
open(port_file, "w").write(str(server.server_port))
server.serve_forever()
PY
stub_pid=$!
deadline=$((SECONDS + 120))
until [ -s "$work/stub.port" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the share service stub did not start"
  sleep 0.1
done
stub_port=$(cat "$work/stub.port")
printf '{"endpoint":"http://127.0.0.1:%s/","token":"tok","autoUpload":true}' "$stub_port" >"$data/share.json"
chmod 600 "$data/share.json"

make_camera_movie 30
start_recorder --live-share
# Watches the control API and the stub from one process, so a loaded machine slows no poll:
#   watch.py rolling              waits until the take rolls; prints its name
#   watch.py uploads              waits until the stub has three segments and the poster
#   watch.py saved TAKE REPLY     waits until TAKE is saved; prints the status message shown then
# (REPLY: the stop call's answer, which may already show it). The message shows only until the
# cool-down hides it, so it is read every 50 ms. Each wait gives up after 300 s.
cat >"$work/watch.py" <<'PY'
import json, sys, time, urllib.request
port, log_file, what = sys.argv[1], sys.argv[2], sys.argv[3]
deadline = time.monotonic() + 300
def status():
    request = urllib.request.Request("http://127.0.0.1:%s/status" % port, headers={"x-reelhouse": "1"})
    with urllib.request.urlopen(request, timeout=60) as reply:
        return json.load(reply)
def calls():
    entries = []
    try:
        for line in open(log_file):
            try:
                e = json.loads(line)
            except ValueError:
                continue  # a line still being written
            entries.append(e["method"] + " " + e["path"].split("?")[0])
    except FileNotFoundError:
        pass
    return entries
def wait(done, seen):
    while time.monotonic() < deadline:
        if done():
            return
        time.sleep(0.05)
    sys.exit("gave up waiting: %s" % seen())
if what == "rolling":
    s = {}
    def rolling():
        s.clear(); s.update(status())
        if s.get("phase") == "idle" and s.get("message"):
            sys.exit("the take did not roll: %s" % s)
        return s.get("phase") == "rolling" and "take" in s
    wait(rolling, lambda: s)
    print(s["take"])
elif what == "uploads":
    def uploaded():
        c = calls()
        return sum(x.startswith("PUT /api/shares/live1/live/seg/") for x in c) >= 3 and "PUT /api/shares/live1/poster" in c
    wait(uploaded, calls)
else:
    take, s = sys.argv[4], json.loads(sys.argv[5])
    message = [s.get("message")]
    def saved():
        s.clear(); s.update(status())
        if s.get("message"):
            message[0] = s["message"]
        return s.get("phase") == "idle" and s.get("lastTake", {}).get("baseName") == take
    if not (s.get("phase") == "idle" and s.get("lastTake", {}).get("baseName") == take):
        wait(saved, lambda: s)
    print(message[0] or "")
PY
watch() { python3 "$work/watch.py" "$port" "$work/stub.log" "$@"; }

record_sent=$(date +%s%N)
api POST '/record?camera=1&mic=1' >"$work/record.json"
take=$(watch rolling) || fail "record: $(cat "$work/record.json"); $(tail -5 "$work/recorder.err")"
watch uploads || fail "uploads: $(cat "$work/stub.log"); $(tail -5 "$work/recorder.err")"
stop_reply=$(api POST /stop)
stop_answered=$(date +%s%N)
message=$(watch saved "$take" "$stop_reply") || fail "saving $take: $(tail -5 "$work/recorder.err")"
[ "$message" = "Saved · link copied" ] || fail "status message: $message; $(tail -5 "$work/recorder.err")"
[ "$(xclip -o -selection clipboard)" = "http://127.0.0.1:$stub_port/s/live1" ] || fail "clipboard: $(xclip -o -selection clipboard)"
python3 - "$FRAMEWELL_TAKES_DIR/${take}_share.json" "$work/stub.log" "$(((stop_answered - record_sent) / 1000000))" <<'PY' || fail "share: $(cat "$work/stub.log")"
import json, sys
assert json.load(open(sys.argv[1]))["id"] == "live1"
log = [json.loads(l) for l in open(sys.argv[2])]
assert all(e["auth"] == "Bearer tok" for e in log), log
calls = [e["method"] + " " + e["path"].split("?")[0] for e in log]
assert calls[0] == "POST /api/shares", calls
assert "PUT /api/shares/live1/poster" in calls, calls  # uploads beside the segments, in no set order
segments = [c for c in calls if c.startswith("PUT /api/shares/live1/live/seg/")]
assert len(segments) >= 3, calls
assert calls.index("PUT /api/shares/live1/live/init") < min(calls.index(s) for s in segments), calls
end = [e for e in log if e["path"] == "/api/shares/live1/live/end"]
# Three whole 2 s segments were uploaded before the stop; the take lasted no longer than the
# time from the record call to the stop's answer.
assert len(end) == 1 and 5500 <= end[0]["json"]["durationMs"] <= int(sys.argv[3]), (end, sys.argv[3])
assert calls.index("POST /api/shares/live1/live/end") > max(calls.index(s) for s in segments), calls
PY
echo "live share checks passed"
