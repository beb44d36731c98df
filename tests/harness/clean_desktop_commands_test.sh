#!/usr/bin/env bash
# End-to-end check of the clean desktop with two xterms under openbox:
#   clean_desktop_commands_test.sh <recorder-harness>
set -euo pipefail
harness=$1
work=$(mktemp -d /tmp/orvanta-clean-desktop-test.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export HOME=$work
command -v xdotool >/dev/null && command -v xterm >/dev/null || { echo "xdotool or xterm missing"; exit 77; }

. "$(dirname "$0")/../support/wait_for.sh"
# The ICCCM state of the window of process $1: "Normal" or "Iconic".
state_of() {
  local window
  window=$(xdotool search --pid "$1" | head -1)
  xprop -id "$window" WM_STATE | sed -n 's/.*window state: //p'
}
is_state() { [ "$(state_of "$1")" = "$2" ]; }

xterm -geometry 80x24+50+50 -e sleep 600 & kept=$!; pids+=("$kept")
xterm -geometry 80x24+600+300 -e sleep 600 & other=$!; pids+=("$other")
wait_for xdotool search --onlyvisible --pid "$kept"
wait_for xdotool search --onlyvisible --pid "$other"

"$harness" clean-desktop --keep "$kept" --hold 2 >"$work/out.json" 2>"$work/err" &
run=$!
wait_for grep -q "clean desktop: hid 1 apps" "$work/err"
wait_for is_state "$other" Iconic
is_state "$kept" Normal
wait "$run"
cat "$work/out.json" "$work/err"
grep -q "clean desktop: showing 1 apps again" "$work/err"
grep -qx "{\"hidden\":\[$other\]}" "$work/out.json"
wait_for is_state "$other" Normal
is_state "$kept" Normal
echo "clean desktop checks passed"
