#!/usr/bin/env bash
# End-to-end checks of the menu-bar mode on a display with a system tray (run it inside
# tests/support/session.sh --tray --compositor --size 1920x1080): the tray icon and its menu, the global hotkey and a second
# program that cannot take it, the recorder's URLs handed over by a later process, the island
# with its record and stop controls, and crash reports sent once to a local stub of the
# analytics service.
#   menu_bar_test.sh <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, the screen with the open menu is kept there as menu.png and
# the screen with the island as island.png.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
recorder=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
work=$(mktemp -d /tmp/orvanta-menu-bar-test.XXXXXX)
. "$(dirname "$0")/menu_bar_session.sh"
other_pid=
trap 'for p in $pid $stub_pid $other_pid; do kill -KILL $p 2>/dev/null || true; done; rm -rf "$work"' EXIT

launch
wait_for "app_launched was not sent at the first launch" events_are app_launched 1

# 1. The tray icon sits in the tray; a click opens its menu.
find_tray
open_tray_menu
sleep 0.5  # let the menu paint before the picture is taken
if [ -n "${ORVANTA_SCREENSHOT_DIR:-}" ]; then import -window root "$ORVANTA_SCREENSHOT_DIR/menu.png"; fi
xdotool key Escape

# 2. URLs from a later process: handed over at once, "RECORD" ignored, "show" warms up.
timeout 60 "$recorder" orvanta-recorder://RECORD || fail "the hand-over of RECORD failed"
wait_for "RECORD was not traced" grep -q 'open urls: \["orvanta-recorder://RECORD"\]' "$work/recorder.err"
[ "$(phase)" = idle ] || fail "RECORD changed the phase to $(phase)"
timeout 60 "$recorder" orvanta-recorder://show || fail "the hand-over of show failed"
wait_for "show was not traced" grep -q 'open urls: \["orvanta-recorder://show"\]' "$work/recorder.err"
warm() { case "$(phase)" in warming | ready) return 0 ;; *) return 1 ;; esac; }
wait_for "show did not warm up" warm
# The island: 820 x 120 at the bottom right of the 1920 x 1080 screen, 12 pt above its bottom.
island_at() { xwininfo -name "Orvanta Recorder" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF}
  /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} /Map State/ {m=$NF} END {print x, y, w, h, m}'; }
island_is() { test "$(island_at)" = "$1"; }
wait_for "the island did not come up where it belongs" island_is "1100 948 820 120 IsViewable"
# On every desktop, out of the task bar and the pager, above the others (sticky too where the
# window manager keeps that state; openbox does not, it knows the all-desktops number alone).
states=$(xprop -name "Orvanta Recorder" _NET_WM_STATE _NET_WM_DESKTOP)
wanted="SKIP_TASKBAR SKIP_PAGER ABOVE"
! xprop -root _NET_SUPPORTED | grep -q _NET_WM_STATE_STICKY || wanted="$wanted STICKY"
for state in $wanted; do
  grep -q "_NET_WM_STATE_$state" <<<"$states" || fail "the island is not $state: $states"
done
grep -q '_NET_WM_DESKTOP(CARDINAL) = 4294967295' <<<"$states" || fail "the island is not on every desktop: $states"
# This machine has no camera: the camera is off from the start and the warm-up gets ready without
# a warning. The camera toggle (its controls sit from the capsule's trailing edge) turns it on and
# the island says there is none; off again, the warm-up comes back ready without a warning.
wait_for "the warm-up did not get ready" phase_is ready
sources() { api GET /status | python3 -c 'import json, sys; s = json.load(sys.stdin)["sources"]; print(s["camera"], s["microphone"], s["systemAudio"])'; }
sources_are() { test "$(sources)" = "$1"; }
warning() { api GET /status | python3 -c 'import json, sys; print(json.load(sys.stdin).get("cameraWarning") or "")'; }
warns_no_camera() { case "$(warning)" in "No camera"*) return 0 ;; *) return 1 ;; esac; }
sources_are "False True False" || fail "the camera is on by default without a camera: $(sources)"
xdotool mousemove $((1100 + 583)) $((948 + 78)) click 1
wait_for "the camera toggle did not turn the camera on" sources_are "True True False"
wait_for "the island does not say there is no camera: '$(warning)'" warns_no_camera
xdotool mousemove $((1100 + 583)) $((948 + 78)) click 1
wait_for "the camera toggle did not turn the camera off" sources_are "False True False"
wait_for "the warm-up did not get ready again" phase_is ready
# The display menu: its first row is "Display under the pointer", then this one screen.
settings_display() { python3 -c 'import json, sys; print(json.loads(json.load(open(sys.argv[1]))["recorderSettings"]).get("displayID"))' "$data/defaults.json"; }
xdotool mousemove $((1100 + 707)) $((948 + 78)) click 1
wait_for "the display menu did not open" menu_open
xdotool key Down Down Return
display_chosen() { [ "$(settings_display)" != None ]; }
wait_for "choosing the screen in the display menu did not store it" display_chosen
wait_for "the warm-up did not get ready" phase_is ready
sleep 0.5  # let the island paint its ready state before the picture is taken
if [ -n "${ORVANTA_SCREENSHOT_DIR:-}" ]; then import -window root "$ORVANTA_SCREENSHOT_DIR/island.png"; fi
# Its record control starts a take, and its stop control saves it.
xdotool mousemove $((1100 + 743)) $((948 + 78)) click 1
wait_for "the record control did not start a take" phase_is rolling
# The stop square is drawn where the record control's layout puts it while recording.
red_at() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- | grep -qE '\((2[0-9][0-9]),([0-9]|[1-9][0-9]),([0-9]|[1-9][0-9])\)'; }
wait_for "the island did not draw its stop control" red_at $((1100 + 701)) $((948 + 78))
xdotool mousemove $((1100 + 701)) $((948 + 78)) click 1
wait_for "the stop control did not save the take" phase_is idle
ls "$FRAMEWELL_TAKES_DIR"/Take_*.mov >/dev/null || fail "no take was saved"
timeout 60 "$recorder" orvanta-recorder://show || fail "the hand-over of show failed"
wait_for "show did not warm up again" warm
api POST /dismiss >/dev/null
wait_for "dismiss did not end the warm-up" phase_is idle

# 3. Alt+Shift+N from anywhere moves the recorder out of idle.
xdotool key alt+shift+n
wait_for "the hotkey did nothing" phase_is_not idle
api POST /cancel >/dev/null
api POST /dismiss >/dev/null
wait_for "the recorder did not come back to idle" phase_is idle

# 4. A second program on the same display cannot take the combination (another name for the
#    display keeps it from handing over to the first); with --no-hotkey it does not try.
other_port=$(free_port)
DISPLAY="$DISPLAY.0" "$recorder" --port "$other_port" --no-open-take --no-setup --no-hotkey 2>"$work/other.err" &
other_pid=$!
wait_for "the --no-hotkey program did not start" curl -s -o /dev/null -H 'x-reelhouse: 1' "http://127.0.0.1:$other_port/status"
! grep -q 'Hotkey registration' "$work/other.err" || fail "--no-hotkey registered a hotkey"
kill -TERM "$other_pid"; wait "$other_pid" || true; other_pid=
[ "$(count_events app_launched)" = 1 ] || fail "app_launched was not sent exactly once"
DISPLAY="$DISPLAY.0" "$recorder" --port "$other_port" --no-open-take --no-setup 2>"$work/other.err" &
other_pid=$!
wait_for "the second program did not report the taken key: $(cat "$work/other.err")" \
  grep -q '^\[recorder\] Hotkey registration failed (10) — another app may own it$' "$work/other.err"
kill -TERM "$other_pid"; wait "$other_pid" || true; other_pid=

# 5. A crash leaves a report; the next launch sends it once, the one after that nothing.
kill -SEGV "$pid"
status=0; wait "$pid" || status=$?; pid=
[ "$status" = $((128 + 11)) ] || fail "the crashed recorder ended with status $status"
ls "$data/Crash Reports/"*.report >/dev/null 2>&1 || fail "no crash report"
: >"$work/events.jsonl"
launch
wait_for "app_crashed was not sent" events_are app_crashed 1 'p["signal"] == 11'
quit_recorder
! ls "$data/Crash Reports/"*.report >/dev/null 2>&1 || fail "the report is still there"
: >"$work/events.jsonl"
launch
wait_for "app_launched was not sent after the crash report" events_are app_launched 1
[ "$(count_events app_crashed)" = 0 ] || fail "the crash was sent again"
quit_recorder
echo "menu bar: all checks passed"
