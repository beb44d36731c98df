#!/usr/bin/env bash
# Runs a command inside a private test session and tears the session down afterwards:
#   session.sh [--x11] [--wm] [--tray] [--compositor] [--pulse] [--dbus] [--atspi] [--size WxH] -- command [args...]
# --x11    a private Xvfb display (DISPLAY is set; a free display number is chosen by Xvfb)
# --wm     openbox on that display (window lists, active window)
# --tray   a system tray (trayer, XEmbed) at the top of the display; implies --wm
# --compositor  xcompmgr, so translucent windows blend with what is below them; implies --x11
# --pulse  a private PulseAudio with a null sink "orvanta_null" (PULSE_SERVER is set)
# --dbus   a private D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is set)
# --atspi  the accessibility bus with its registry on that session bus, accessibility switched on
#          (implies --dbus; exit status 77 when it cannot start)
# Nothing already running on the machine is used. Exit status is the command's.
set -u

want_tray=0 want_compositor=0 want_x11=0 want_wm=0 want_pulse=0 want_dbus=0 want_atspi=0 size=1280x720
while [ $# -gt 0 ]; do
  case "$1" in
    --x11) want_x11=1 ;;
    --wm) want_x11=1 want_wm=1 ;;
    --tray) want_x11=1 want_wm=1 want_tray=1 ;;
    --compositor) want_x11=1 want_compositor=1 ;;
    --pulse) want_pulse=1 ;;
    --dbus) want_dbus=1 ;;
    --atspi) want_dbus=1 want_atspi=1 ;;
    --size) size="$2"; shift ;;
    --) shift; break ;;
    *) echo "session.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "session.sh: no command" >&2; exit 2; }

work=$(mktemp -d /tmp/orvanta-session.XXXXXX)
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

if [ "$want_dbus" = 1 ]; then
  command -v dbus-daemon >/dev/null || { echo "session.sh: dbus-daemon missing" >&2; exit 77; }
  dbus-daemon --session --nofork --nopidfile --print-address=3 --address="unix:path=$work/bus" 3>"$work/bus.addr" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/bus.addr" ] && break; sleep 0.05; done
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.addr")
fi

if [ "$want_x11" = 1 ]; then
  command -v Xvfb >/dev/null || { echo "session.sh: Xvfb missing" >&2; exit 77; }
  exec 4>"$work/display"
  Xvfb -displayfd 4 -screen 0 "${size}x24" -nolisten tcp -noreset +extension RANDR >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  exec 4>&-
  num=$(head -n1 "$work/display")
  [ -n "$num" ] || { echo "session.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$num"
  if [ "$want_wm" = 1 ]; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    # Wait until the window manager has finished starting: openbox announces itself
    # (_NET_SUPPORTING_WM_CHECK) before it manages windows, and a window mapped in between is
    # never managed; the client list is published once it has taken over the existing windows.
    for _ in $(seq 100); do
      xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id' && break
      sleep 0.05
    done
  fi
  if [ "$want_compositor" = 1 ]; then
    command -v xcompmgr >/dev/null || { echo "session.sh: xcompmgr missing" >&2; exit 77; }
    xcompmgr >"$work/xcompmgr.log" 2>&1 &
    pids+=($!)
  fi
  if [ "$want_tray" = 1 ]; then
    command -v trayer >/dev/null || { echo "session.sh: trayer missing" >&2; exit 77; }
    trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x303030 \
      >"$work/trayer.log" 2>&1 &
    pids+=($!)
    # The tray is up once its panel window exists.
    for _ in $(seq 200); do
      xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break
      sleep 0.05
    done
  fi
fi

if [ "$want_pulse" = 1 ]; then
  command -v pulseaudio >/dev/null || { echo "session.sh: pulseaudio missing" >&2; exit 77; }
  mkdir -p "$work/pulse"
  export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" PULSE_CONFIG_PATH="$work/pulse"
  cat >"$work/pulse/default.pa" <<PA
load-module module-null-sink sink_name=orvanta_null sink_properties=device.description=OrvantaNull
set-default-sink orvanta_null
set-default-source orvanta_null.monitor
load-module module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1
PA
  echo "autospawn = no" >"$work/pulse/client.conf"
  export PULSE_CLIENTCONFIG="$work/pulse/client.conf"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=false -F "$work/pulse/default.pa" >"$work/pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$work/pulse/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl info >/dev/null 2>&1 || { echo "session.sh: pulseaudio did not start" >&2; cat "$work/pulse.log" >&2; exit 77; }
fi

if [ "$want_atspi" = 1 ]; then
  launcher=/usr/libexec/at-spi-bus-launcher
  [ -x "$launcher" ] || { echo "session.sh: at-spi-bus-launcher missing" >&2; exit 77; }
  "$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
  pids+=($!)
  # Wait for the launcher to own its name (asking for the name itself would activate a second one).
  owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
  }
  for _ in $(seq 100); do owned && break; sleep 0.05; done
  owned || { echo "session.sh: the accessibility bus did not start" >&2; cat "$work/atspi.log" >&2; exit 77; }
  a11y=$(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
    sed -n 's/^ *string "\(.*\)"$/\1/p')
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1
  # Reading the registry's root activates the registry on the accessibility bus.
  dbus-send --bus="$a11y" --print-reply --dest=org.a11y.atspi.Registry /org/a11y/atspi/accessible/root \
    org.freedesktop.DBus.Properties.Get string:org.a11y.atspi.Accessible string:ChildCount >/dev/null 2>&1 ||
    { echo "session.sh: the accessibility registry did not start" >&2; cat "$work/atspi.log" >&2; exit 77; }
fi

"$@"
