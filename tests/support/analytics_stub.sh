# The analytics service for program tests: a stub that keeps every event's body, one per line, in
# $work/events.jsonl. Source it after control_api.sh (free_port, wait_for) with $work set; then call
# start_analytics_stub, which sets stub_port and stub_pid (kill it on exit).
start_analytics_stub() {
  stub_port=$(free_port)
  python3 - "$stub_port" "$work/events.jsonl" <<'PY' &
import http.server, sys
port, out = int(sys.argv[1]), sys.argv[2]
class Stub(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(out, "ab") as f:
            f.write(body.replace(b"\n", b" ") + b"\n")
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"{}")
    def log_message(self, *args): pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Stub).serve_forever()
PY
  stub_pid=$!
  touch "$work/events.jsonl"
  wait_for "the analytics stub did not start" curl -s -o /dev/null "http://127.0.0.1:$stub_port/"
}
count_events() {  # count_events NAME [PYTHON CONDITION ON p, the event's properties]
  python3 - "$work/events.jsonl" "$1" "${2:-True}" <<'PY'
import json, sys
n = 0
for line in open(sys.argv[1]):
    try:
        e = json.loads(line); p = e["properties"]
    except ValueError:
        continue  # a line still being written
    if e["event"] == sys.argv[2] and eval(sys.argv[3]): n += 1
print(n)
PY
}
# A condition for wait_for, evaluated at each try.
events_are() { test "$(count_events "$1" "${3:-True}")" = "$2"; }  # events_are NAME COUNT [CONDITION]
