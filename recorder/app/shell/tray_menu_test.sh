#!/usr/bin/env bash
# The tray menu's folder row and its quit shortcut (run it inside tests/support/session.sh --tray):
#   1. "Open Recordings Folder" without a file manager for folders tells the user where the
#      folder is; with one registered, that file manager gets the folder;
#   2. Ctrl+Q quits while the tray menu is open, and while the setup window has the keyboard.
#   tray_menu_test.sh <OrvantaRecorder>
# With ORVANTA_SCREENSHOT_DIR set, the screen with the message is kept there as folder-message.png.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
recorder=$1
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X display"; exit 77; }
work=$(mktemp -d /tmp/orvanta-tray-menu-test.XXXXXX)
. "$(dirname "$0")/menu_bar_session.sh"
# The desktop's applications are this test's own: none handles folders to begin with.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
folder="$FRAMEWELL_TAKES_DIR"
exited() { ! kill -0 "$pid" 2>/dev/null; }

launch
find_tray
# "Open Recordings Folder" is the fifth row (the separator is skipped).
choose_open_folder() { open_tray_menu; xdotool key Down Down Down Down Down Return; }

# 1. No file manager: the reason is traced and a message beside the icon names the folder.
choose_open_folder
wait_for "the missing file manager was not traced" \
  grep -qF "open folder $folder failed: no application handles inode/directory" "$work/recorder.err"
wait_for "no message told the user where the folder is" menu_open
sleep 0.5  # the message paints
if [ -n "${ORVANTA_SCREENSHOT_DIR:-}" ]; then import -window root "$ORVANTA_SCREENSHOT_DIR/folder-message.png"; fi
# A file manager registered for folders gets the folder.
printf '#!/bin/sh\necho "$1" >%s\n' "$work/opened.txt" >"$work/files"
chmod +x "$work/files"
cat >"$XDG_DATA_HOME/applications/files.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Files
Exec=$work/files %f
MimeType=inode/directory;
EOF
printf '[Default Applications]\ninode/directory=files.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
choose_open_folder
wait_for "the file manager did not get the folder" test -s "$work/opened.txt"
[ "$(cat "$work/opened.txt")" = "$folder" ] || fail "the file manager got $(cat "$work/opened.txt"), not $folder"

# 2. Ctrl+Q with the tray menu open quits.
open_tray_menu
xdotool key ctrl+q
wait_for "Ctrl+Q in the open menu did not quit" exited
grep -q 'quit requested (the menu)' "$work/recorder.err" || fail "the quit was not the menu's"
wait "$pid" || true; pid=

# Ctrl+Q in the setup window quits too.
port=$(free_port)
"$recorder" --port "$port" --no-open-take 2>>"$work/recorder.err" &
pid=$!
wait_for "the setup window did not show" xdotool search --onlyvisible --name '^Set up Orvanta Recorder$'
setup=$(xdotool search --onlyvisible --name '^Set up Orvanta Recorder$' | head -1)
xdotool windowactivate --sync "$setup" 2>/dev/null || xdotool windowfocus --sync "$setup"
xdotool key --window "$setup" ctrl+q
wait_for "Ctrl+Q in the setup window did not quit" exited
wait "$pid" || true; pid=
echo "tray menu: all checks passed"
