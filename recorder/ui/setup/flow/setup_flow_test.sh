#!/usr/bin/env bash
# The first-run setup end to end in the menu-bar mode (run it inside tests/support/session.sh
# --wm --pulse): with an empty model cache the setup opens at launch; closing it on the assistant
# page and launching again opens it there; the copy button puts the registration command on the
# clipboard and reads "Copied" for a moment; "Try a Test Recording" completes the setup, starts
# one take through the hotkey path, and that take stops itself after 10 s.
#   setup_flow_test.sh <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, the assistant page is kept there just after the copy
# (setup-copied.png) and later (setup-assistant.png).
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
recorder=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
work=$(mktemp -d /tmp/orvanta-setup-flow-test.XXXXXX)
. "$(dirname "$0")/../../../../tests/support/control_api.sh"
stub_pid=
trap 'for p in $pid $stub_pid; do kill -KILL $p 2>/dev/null || true; done; rm -rf "$work"' EXIT
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes REELHOUSE_NO_KEYCHAIN=1
data="$HOME/Library/Application Support/Reelhouse"
mkdir -p "$data" "$FRAMEWELL_TAKES_DIR"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {  # wait_for WHAT COMMAND...: up to 90 s
  local what=$1; shift
  for _ in $(seq 900); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

. "$(dirname "$0")/../../../../tests/support/analytics_stub.sh"
start_analytics_stub
# This machine has no camera and no settings are stored: the camera is off by default, so the
# test take rolls as soon as the screen and the microphone are live.
printf '{"analyticsBaseURL": "http://127.0.0.1:%s", "analyticsProjectKey": "phc_test"}' "$stub_port" >"$data/defaults.json"
# equals WANT COMMAND...: the command's output is WANT (a condition wait_for re-checks each time).
equals() { local want=$1; shift; [ "$("$@")" = "$want" ]; }
stored() {  # stored KEY: the user default's JSON value, or "none"
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(json.dumps(d.get(sys.argv[2])) if sys.argv[2] in d else "none")' \
    "$data/defaults.json" "$1"
}

launch() {
  port=$(free_port)
  "$recorder" --port "$port" --analytics --no-open-take --no-hotkey 2>>"$work/recorder.err" &
  pid=$!
  wait_for "the control API did not answer: $(tail -5 "$work/recorder.err")" \
    curl -s -o /dev/null -H 'x-reelhouse: 1' "http://127.0.0.1:$port/status"
}
quit_recorder() { kill -TERM "$pid"; wait "$pid" || true; pid=; }
setup_window() { xdotool search --onlyvisible --name '^Set up Orvanta Recorder$' 2>/dev/null | head -1; }
window_shown() { [ -n "$(setup_window)" ]; }
press() {  # press KEY: to the setup window, made active first
  local w
  w=$(setup_window)
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w"
  xdotool key --clearmodifiers "$1"
}
step_is() { [ "$(stored setupResumeStep)" = "$1" ]; }

# 1. A fresh home: no speech model, setup never finished — the setup opens at launch.
launch
wait_for "the setup did not open at launch: $(tail -5 "$work/recorder.err")" window_shown
# The screen and the microphone work here, so Return is "Continue": permissions → models → assistant.
press Return
wait_for "Continue did not lead to the models page" step_is 2
press Return
wait_for "Continue did not lead to the assistant page" step_is 4
[ "$(count_events setup_step 'p["step"] == "claude"')" = 1 ] || fail "no setup_step for the assistant page"

# 2. The copy button (its centre in the fixed 620 × 560 window, Claude Code not installed):
# exactly the one-line command on the clipboard.
copy_at=${ORVANTA_SETUP_COPY_AT:-501 181}
{
  w=$(setup_window)
  # xwininfo's absolute corner (xdotool's geometry adds the frame's offsets once more).
  read -r X Y < <(xwininfo -id "$w" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')
  read -r cx cy <<<"$copy_at"
  printf 'something else' | xclip -selection clipboard
  xdotool mousemove $((X + cx)) $((Y + cy)) click 1
  [ -z "${ORVANTA_SCREENSHOT_DIR:-}" ] || import -window root "$ORVANTA_SCREENSHOT_DIR/setup-copied.png"
  expected="claude mcp add --transport http orvanta http://127.0.0.1:$port/mcp --header \"x-reelhouse: 1\""
  clip() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$expected" ]; }
  wait_for "the clipboard does not hold the command: '$(xclip -selection clipboard -o 2>/dev/null)'" clip
  [ "$(xclip -selection clipboard -o | wc -l)" = 0 ] || fail "the command has a line break"
  wait_for "claude_plugin_command_copied was not sent" events_are claude_plugin_command_copied 1
  # Pasted as it stands, the command reaches the running recorder: the reference MCP client
  # connects with exactly its URL and header and lists the tools.
  client=$(dirname "$0")/../../../../tests/mcp_client
  [ -d "$client/node_modules/@modelcontextprotocol/sdk" ] || fail "no MCP SDK: run scripts/install-deps.sh"
  node "$client/connect_copied.mjs" "$(xclip -selection clipboard -o)" >"$work/copied.json" ||
    fail "the copied command does not connect"
  grep -q '"start_recording"' "$work/copied.json" || fail "the copied command's server lists no tools: $(cat "$work/copied.json")"
}
if [ -n "${ORVANTA_SCREENSHOT_DIR:-}" ]; then
  import -window root "$ORVANTA_SCREENSHOT_DIR/setup-assistant.png"
fi

# 3. Closing the window on the assistant page and launching again opens it there.
w=$(setup_window)
xdotool windowactivate --sync "$w" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4   # the window manager's close: the window's own close path
wait_for "the setup window did not close" bash -c '! xdotool search --onlyvisible --name "^Set up Orvanta Recorder$" >/dev/null 2>&1'
[ "$(stored setupCompletedVersion)" = none ] || fail "closing the window completed the setup"
quit_recorder
launch
wait_for "the setup did not open at the second launch" window_shown
grep -q 'setup: resuming at claude' "$work/recorder.err" || fail "the setup did not resume on the assistant page"
step_is 4 || fail "the stored step moved: $(stored setupResumeStep)"

# 4. Continue to the first-take page; "Try a Test Recording" (Return) completes the setup and
# starts one take through the hotkey path, which stops itself 10 s after it rolls.
press Return
wait_for "Continue did not lead to the first-take page" step_is 5
press Return
wait_for "the test take did not complete the setup" equals 1 stored setupCompletedVersion
[ "$(stored setupResumeStep)" = none ] || fail "the resume step was kept after the setup was completed"
wait_for "the setup window did not close for the test take" bash -c '! xdotool search --onlyvisible --name "^Set up Orvanta Recorder$" >/dev/null 2>&1'
wait_for "the test take did not roll: $(tail -5 "$work/recorder.err")" \
  events_are recording_started 1 'p["source"] == "hotkey"'
wait_for "the test take did not stop by itself: $(tail -5 "$work/recorder.err")" \
  events_are recording_stopped 1
grep -q 'setup: the test take .* stops after 10 s' "$work/recorder.err" || fail "the take was not stopped by the setup"
[ "$(count_events setup_test_take 'p["hotkey"] == False')" = 1 ] || fail "setup_test_take was not sent once"
[ "$(count_events recording_started)" = 1 ] || fail "more than one take was started"
wait_for "no take was saved" test -n "$(ls "$FRAMEWELL_TAKES_DIR"/Take_*.mov 2>/dev/null | head -1)"
movie=$(ls "$FRAMEWELL_TAKES_DIR"/Take_*.mov | grep -v _webcam | head -1)
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie")
python3 -c "import sys; d = float(sys.argv[1]); sys.exit(0 if 9.0 <= d <= 12.0 else 1)" "$duration" ||
  fail "the test take lasted $duration s, not about 10 s"

quit_recorder
echo "ok: setup opened at launch, resumed on the assistant page, test take of $duration s"
