#!/usr/bin/env bash
# Continuity of the recorded microphone and system audio against `ffmpeg -f pulse`: with a private
# PulseAudio (a sine source as the default source, a steady tone the server plays into the default sink),
# `OrvantaRecorder --control-only` records a take with microphone and system audio on two
# processors shared with two endless loops, while two `ffmpeg -f pulse` on the same processors
# capture the same two sources. Prints for every track the share of silent 10-ms blocks, the
# number of gaps and the longest, and where the take's tracks end, and the take's count of audio
# buffers dropped for running backwards.
#   tests/support/session.sh --x11 --pulse -- scripts/bench-pulse-audio.sh build/recorder/app/shell/OrvantaRecorder [seconds]
set -euo pipefail
recorder=$1
seconds=${2:-10}
work=$(mktemp -d /tmp/orvanta-pulse-audio-bench.XXXXXX)
support=$(dirname "$0")/../tests/support
. "$support/control_api.sh"
. "$support/pulse_take.sh"
trap 'stop_background; cleanup' EXIT
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes ORVANTA_FAKE_CAMERA=
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"

start_sources
pin_to_busy_cores 2
start_recorder
capture() { ffmpeg -loglevel error -y -f pulse -i "$1" -t "$seconds" -c:a pcm_f32le "$2"; }
capture orvanta_sine "$work/ffmpeg-mic.wav" &
mic_pid=$!
capture orvanta_null.monitor "$work/ffmpeg-system.wav" &
system_pid=$!
movie=$(record_take "$seconds")
wait "$mic_pid" "$system_pid"
stop_background
kill -TERM "$pid"
wait "$pid" || true
pid=
echo "processors $cores, $seconds s, load average $(cut -d' ' -f1 /proc/loadavg)"
"$support/audio_holes.py" "$movie" "$work/ffmpeg-mic.wav" "$work/ffmpeg-system.wav" >"$work/holes.json"
python3 - "$work/holes.json" "${movie%.mov}_sync.json" <<'PY'
import json, sys
take, mic, system = [json.loads(line) for line in open(sys.argv[1])]
rows = [("recorder microphone", take["audio"][0]), ("recorder system audio", take["audio"][1]),
        ("ffmpeg microphone", mic["audio"][0]), ("ffmpeg system audio", system["audio"][0])]
print(f"{'track':24} {'silent %':>9} {'gaps':>5} {'longest ms':>11} {'seconds':>8}")
for name, t in rows:
    print(f"{name:24} {t['silent_percent']:9.2f} {t['gaps']:5d} {t['longest_gap_ms']:11d} {t['seconds']:8.3f}")
print(f"take ends: screen {take['video_end']:.3f} s, microphone {take['audio'][0]['end']:.3f} s, "
      f"system audio {take['audio'][1]['end']:.3f} s")
dropped = json.load(open(sys.argv[2]))["screenDiagnostics"]["droppedAudioNonMonotonicCount"]
print(f"droppedAudioNonMonotonicCount: {dropped}")
PY
