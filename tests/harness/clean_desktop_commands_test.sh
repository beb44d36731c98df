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
# The ICCCM state changes of the window of process $1, logged by `xprop -spy` into $work/<pid>.states
# (one "Normal" or "Iconic" a line; repeats squeezed), so that a check sees every state however
# slowly it runs.
spy_states() {
  local window
  window=$(xdotool search --onlyvisible --pid "$1" | head -1)
  xprop -spy -id "$window" WM_STATE | sed -un 's/.*window state: //p' >"$work/$1.states" &
  pids+=("$!")
  wait_for grep -q Normal "$work/$1.states"
}
states() { uniq "$work/$1.states" | tr '\n' ' ' | sed 's/ $//'; }
ends_normal_after_iconic() { [ "$(states "$1")" = "Normal Iconic Normal" ]; }

xterm -geometry 80x24+50+50 -e sleep 600 & kept=$!; pids+=("$kept")
xterm -geometry 80x24+600+300 -e sleep 600 & other=$!; pids+=("$other")
wait_for xdotool search --onlyvisible --pid "$kept"
wait_for xdotool search --onlyvisible --pid "$other"
spy_states "$kept"
spy_states "$other"

"$harness" clean-desktop --keep "$kept" --hold 2 >"$work/out.json" 2>"$work/err"
cat "$work/out.json" "$work/err"
grep -q "clean desktop: hid 1 apps" "$work/err"
grep -q "clean desktop: showing 1 apps again" "$work/err"
grep -qx "{\"hidden\":\[$other\]}" "$work/out.json"
# The other xterm was iconic during the hold and is normal again; the kept one never changed.
wait_for ends_normal_after_iconic "$other" || { echo "states of the other xterm: $(states "$other")" >&2; exit 1; }
[ "$(states "$kept")" = "Normal" ] || { echo "the kept xterm changed: $(states "$kept")" >&2; exit 1; }
echo "clean desktop checks passed"
