# Shell helpers for tests of the menu-bar mode on a display with a system tray (inside
# tests/support/session.sh --tray). Source it after setting `work` (a scratch folder) and
# `recorder` (the program); it sources control_api.sh and analytics_stub.sh, points HOME and the
# takes folder into $work and starts the analytics stub.
#   launch [switches...]   the menu-bar recorder with analytics on; sets pid and port
#   quit_recorder          SIGTERM, then waits for the program
#   phase, phase_is P, phase_is_not P   the controller's phase from the control API
#   find_tray              sets panel, the tray's window, and waits for the recorder's icon in it
#   open_tray_menu         clicks the icon and waits for the menu
#   menu_open              a menu of the program is on screen
#   wait_for WHAT COMMAND...   runs COMMAND until it succeeds, for at most 60 s; fails with WHAT
# The recorder's defaults are "$data/defaults.json"; the stub's events are counted with
# count_events and events_are.
. "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/control_api.sh"
stub_pid=
trap 'for p in $pid $stub_pid; do kill -KILL $p 2>/dev/null || true; done; rm -rf "$work"' EXIT
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
data="$HOME/Library/Application Support/Reelhouse"
mkdir -p "$data" "$FRAMEWELL_TAKES_DIR"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

. "$(dirname "${BASH_SOURCE[0]}")/../../../tests/support/analytics_stub.sh"
start_analytics_stub
printf '{"analyticsBaseURL": "http://127.0.0.1:%s", "analyticsProjectKey": "phc_test"}' "$stub_port" >"$data/defaults.json"
phase() { api GET /status | python3 -c 'import json, sys; print(json.load(sys.stdin)["phase"])'; }
phase_is() { test "$(phase)" = "$1"; }
phase_is_not() { test "$(phase)" != "$1"; }

launch() {
  port=$(free_port)
  "$recorder" --port "$port" --analytics --no-open-take --no-setup "$@" 2>>"$work/recorder.err" &
  pid=$!
  wait_for "the control API did not answer: $(tail -5 "$work/recorder.err")" \
    curl -s -o /dev/null -H 'x-reelhouse: 1' "http://127.0.0.1:$port/status"
}
quit_recorder() { kill -TERM "$pid"; wait "$pid" || true; pid=; }

icon_in_tray() { [ "$(xwininfo -id "$panel" -tree | grep -c 'child')" -gt 0 ]; }
find_tray() {
  panel=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ && !found {print $1; found = 1}')
  [ -n "$panel" ] || fail "no tray"
  wait_for "the icon did not join the tray" icon_in_tray
}
# The geometries (WxH+X+Y) of the program's windows that are on screen above everything else:
# mapped, override-redirect and children of the root (menus, the picker's overlay; the tray icon
# sits inside the tray).
program_popups() {
  local w info
  for w in $(xdotool search --onlyvisible --classname OrvantaRecorder 2>/dev/null); do
    info=$(xwininfo -id "$w" -all 2>/dev/null) || continue
    grep -q 'Override Redirect State: yes' <<<"$info" && grep -q 'Parent window id: .*(the root window)' <<<"$info" &&
      awk '/-geometry/ {print $2}' <<<"$info"
  done
  return 0
}
root_size() { xwininfo -root | awk '/Width/ {w=$NF} /Height/ {h=$NF} END {print w "x" h}'; }
# A menu of the program is on screen (the tray's, or one that the island opens).
menu_open() { program_popups | grep -qv "^$(root_size)+0+0$"; }
open_tray_menu() {
  local x y w h
  read -r x y w h < <(xwininfo -id "$panel" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width/ {w=$NF} /Height/ {h=$NF} END {print x, y, w, h}')
  # A click within a moment of a closed overlay can be lost to the toolkit: up to three clicks,
  # each given 10 s for its menu.
  for _ in 1 2 3; do
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
    for _ in $(seq 100); do menu_open && return 0; sleep 0.1; done
  done
  fail "no menu opened"
}
