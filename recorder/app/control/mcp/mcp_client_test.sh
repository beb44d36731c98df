#!/usr/bin/env bash
# End-to-end checks of the recorder's MCP endpoint with the reference MCP client (Node,
# @modelcontextprotocol/sdk installed by scripts/install-deps.sh): a take driven through the
# tools, and a wait for a take longer than the client's request timeout, kept open by progress;
# and of the watch page in headless Chromium. Run it inside tests/support/session.sh --x11.
#   mcp_client_test.sh <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, the watch page's screenshot is kept there as watch.png.
set -euo pipefail
recorder=$1
source_dir=$(cd "$(dirname "$0")/../../../.." && pwd)
client=$source_dir/tests/mcp_client
work=$(mktemp -d /tmp/orvanta-mcp-test.XXXXXX)
. "$source_dir/tests/support/control_api.sh"
[ -d "$client/node_modules/@modelcontextprotocol/sdk" ] || { echo "SKIP: run scripts/install-deps.sh for the MCP SDK"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"

# 1. The reference client lists the tools and drives a real take.
make_camera_movie 20
start_recorder
node "$client/drive_recorder.mjs" "$port" "$FRAMEWELL_TAKES_DIR" 2 >"$work/client.json" || fail "the MCP client failed"

# 2. A wait for a take that rolls 12 s, with a request timeout of 5 s that progress starts again.
node "$client/wait_for_take.mjs" "$port" 12 5 >"$work/wait.json" || fail "the long wait failed"

# 3. The watch page in a browser, fed a tool result with two moments by a host page.
curl -sS -H 'x-reelhouse: 1' -H 'Content-Type: application/json' \
  -d '{"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"ui://orvanta/watch.html"}}' \
  "http://127.0.0.1:$port/mcp" >"$work/read.json"
python3 "$client/watch_host.py" "$work/read.json" "$work/host.html"
chromium_run() {
  rm -rf "$work/profile"
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" --virtual-time-budget=10000 \
    "$@" "file://$work/host.html" 2>>"$work/chromium.err"
}
command -v chromium >/dev/null || fail "chromium is not installed"
chromium_run --dump-dom >"$work/dom.html"
python3 - "$work/dom.html" <<'PY' || fail "watch page: $(grep -o '<div id="seen">.*</div>' "$work/dom.html")"
import html, json, re, sys
seen = json.loads(html.unescape(re.search(r'<div id="seen">(.*?)</div>', open(sys.argv[1]).read()).group(1)))
assert seen["title"] == "Watched \u00b7 2 points", seen
assert seen["sub"] == "Demo.mov \u00b7 2:05 \u00b7 312 words \u00b7 read in 4 s", seen
assert seen["cards"] == 2 and seen["bold"] == 0, seen  # the quote's markup stays text
assert seen["quotes"][0] == "\u201cHere is the <b>editor</b> we built\u201d", seen
assert seen["fetched"] == [], seen  # the page loaded nothing
PY
shots=${ORVANTA_SCREENSHOT_DIR:-$work}
mkdir -p "$shots"
chromium_run --window-size=600,480 --screenshot="$shots/watch.png" >/dev/null
[ -s "$shots/watch.png" ] || fail "no screenshot"

# 4. The end of the session.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
echo "OK: $(cat "$work/client.json") $(cat "$work/wait.json")"
