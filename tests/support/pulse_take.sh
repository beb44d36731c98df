# Shell helpers for tests and benchmarks that record the real microphone and system-audio paths
# from a private PulseAudio (tests/support/session.sh --x11 --pulse). Source it after
# tests/support/control_api.sh.
#   start_sources          loads a sine source "orvanta_sine" (330 Hz) as the default source (the
#                          microphone) and a steady 440 Hz tone that the server itself plays into
#                          the default sink (system audio)
#   sine_block_seconds     how much audio the sine source hands over at once (its fixed latency)
#   pin_to_busy_cores N    from here on this shell and what it starts run on the first N processors
#                          it may use, beside N endless loops on them; sets cores
#   stop_background        stops the loops
#   record_take SECONDS    a take with microphone and system audio, no camera; prints the path of
#                          its screen movie once it is saved

background=()

start_sources() {
  pactl load-module module-sine-source source_name=orvanta_sine rate=48000 frequency=330 >/dev/null
  pactl set-default-source orvanta_sine
  pactl load-module module-sine sink=orvanta_null frequency=440 >/dev/null
}

sine_block_seconds() {
  pactl list sources | awk '/Name: orvanta_sine$/ { on = 1 } on && /configured/ { print $(NF - 1) / 1e6; exit }'
}

pin_to_busy_cores() {
  cores=$(python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$1")
  taskset -p -c "$cores" $$ >/dev/null
  for _ in $(seq "$1"); do
    sh -c 'while :; do :; done' &
    background+=($!)
  done
}

stop_background() {
  for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  background=()
}

# Light on purpose: the processors are busy.
phase() { api GET /status | grep -o '"phase":"[a-z]*"' | cut -d'"' -f4; }

record_take() {
  api POST '/record?camera=0&mic=1&system=1' >"$work/record.json"
  for _ in $(seq 600); do
    [ "$(phase)" = rolling ] && break
    sleep 0.1
  done
  [ "$(phase)" = rolling ] || fail "the take did not roll: $(cat "$work/record.json") / $(api GET /status)"
  sleep "$1"
  api POST /stop >"$work/stop.json"
  for _ in $(seq 600); do
    [ "$(phase)" = idle ] && break
    sleep 0.1
  done
  local base
  base=$(api GET /status | grep -o '"baseName":"[^"]*"' | cut -d'"' -f4)
  [ -n "$base" ] || fail "no take saved: $(cat "$work/stop.json") / $(api GET /status)"
  echo "$FRAMEWELL_TAKES_DIR/$base.mov"
}
