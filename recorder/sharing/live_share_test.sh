#!/usr/bin/env bash
# End to end: `OrvantaRecorder --control-only --live-share` with "share.json" pointing at a share
# service stub on 127.0.0.1 records a take; after the stop the link is on the clipboard, the take's
# share file names the stub's share, and the stub saw the uploads, the poster and the end call.
#   live_share_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-live-share-test.XXXXXX)
source "$(dirname "$0")/../../tests/support/control_api.sh"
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
for _ in $(seq 100); do [ -s "$work/stub.port" ] && break; sleep 0.1; done
stub_port=$(cat "$work/stub.port")
printf '{"endpoint":"http://127.0.0.1:%s/","token":"tok","autoUpload":true}' "$stub_port" >"$data/share.json"
chmod 600 "$data/share.json"

make_camera_movie 30
start_recorder --live-share
api POST '/record?camera=1&mic=1' >"$work/record.json"
take=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s["phase"]=="rolling", s; print(s["take"])' \
  "$work/record.json") || fail "record: $(cat "$work/record.json")"
sleep 6
api POST /stop >/dev/null
# The status shows the link until the cool-down hides it: poll for it.
message=
for _ in $(seq 600); do
  message=$(api GET /status | python3 -c 'import json,sys; print(json.load(sys.stdin).get("message", ""))')
  [ "$message" = "Saved · link copied" ] && break
  sleep 0.1
done
[ "$message" = "Saved · link copied" ] || fail "status message: $message; $(tail -5 "$work/recorder.err")"
[ "$(xclip -o -selection clipboard)" = "http://127.0.0.1:$stub_port/s/live1" ] || fail "clipboard: $(xclip -o -selection clipboard)"
python3 - "$FRAMEWELL_TAKES_DIR/${take}_share.json" "$work/stub.log" <<'PY' || fail "share: $(cat "$work/stub.log")"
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
assert len(end) == 1 and 5500 <= end[0]["json"]["durationMs"] <= 30000, end
assert calls.index("POST /api/shares/live1/live/end") > max(calls.index(s) for s in segments), calls
PY
echo "live share checks passed"
