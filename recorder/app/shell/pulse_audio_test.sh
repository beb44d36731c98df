#!/usr/bin/env bash
# The microphone and the system audio of a take are continuous: with a private PulseAudio (a sine
# source as the default source, a steady tone the server plays into the default sink), a real
# `OrvantaRecorder --control-only` on two processors shared with two endless loops records 10 s
# with microphone and system audio. Each audio track of the screen movie must have at most 1 %
# silent 10-ms blocks, and the audio tracks and the screen track must end within 150 ms of one
# another. The sine source hands over its audio in blocks of its fixed latency (2 s), so what it
# made in the last block before the stop has not arrived yet: the microphone may end that much
# earlier, never later.
# Run inside tests/support/session.sh --x11 --pulse.
#   pulse_audio_test.sh <OrvantaRecorder>
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-pulse-audio-test.XXXXXX)
support=$(dirname "$0")/../../../tests/support
. "$support/control_api.sh"
. "$support/pulse_take.sh"
trap 'stop_background; cleanup' EXIT
[ -n "${DISPLAY:-}" ] && [ -n "${PULSE_SERVER:-}" ] || { echo "SKIP: no X display or sound server"; exit 77; }
for tool in pactl taskset ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes ORVANTA_FAKE_CAMERA=
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"

start_sources
pin_to_busy_cores 2
start_recorder
movie=$(record_take 10)
stop_background
kill -TERM "$pid"
wait "$pid" || true
pid=
[ -f "$movie" ] || fail "no movie: $(ls -A "$FRAMEWELL_TAKES_DIR")"
"$support/audio_holes.py" "$movie" | tee "$work/holes.json"
python3 - "$work/holes.json" "$(sine_block_seconds)" <<'PY' || fail "the audio has holes or ends apart from the screen"
import json, sys
r = json.load(open(sys.argv[1]))
assert len(r["audio"]) == 2, f"{len(r['audio'])} audio tracks"
assert r["video_end"] is not None, "no screen track"
for name, track, late in zip(["microphone", "system audio"], r["audio"], [float(sys.argv[2]), 0]):
    assert track["silent_percent"] <= 1.0, f"{name}: {track['silent_percent']} % silent blocks"
    apart = track["end"] - r["video_end"]
    assert -0.150 - late <= apart <= 0.150, f"{name} ends at {track['end']} s, the screen at {r['video_end']} s"
PY
echo "OK"
