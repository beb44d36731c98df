#!/usr/bin/env bash
# How long the recorder's main loop stands still as a take starts and stops: for each screen size
# it starts a private Xvfb of that size with a moving picture (ffplay of a test pattern filling
# the screen), starts `OrvantaRecorder --control-only`, polls GET /status every 10 ms from another
# thread, records a 10 s screen take through the control API and prints the slowest /status and
# the longest time without an answer during POST /record (until the take rolls) and POST /stop
# (until the recorder is idle again). Goal: at most 100 ms each, at every size.
#   scripts/bench-take-stall.sh build/recorder/app/shell/OrvantaRecorder [WxH ...]
# Default sizes: 3840x2160 1920x1080.
set -euo pipefail
recorder=$(realpath "$1")
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(3840x2160 1920x1080)
here=$(cd "$(dirname "$0")" && pwd)

for size in "${sizes[@]}"; do
  "$here/../tests/support/session.sh" --x11 --size "$size" -- bash -c '
    set -euo pipefail
    recorder=$1 size=$2 here=$3
    work=$(mktemp -d /tmp/orvanta-stall-bench.XXXXXX)
    . "$here/../tests/support/control_api.sh"
    export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
    mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
    # Something moving over the whole screen, so that every frame is new to the encoder.
    ffplay -loglevel error -noborder -left 0 -top 0 -x "${size%x*}" -y "${size#*x}" \
      -f lavfi "testsrc2=size=${size}:rate=30" &
    player=$!
    trap "kill $player 2>/dev/null || true; cleanup" EXIT
    make_camera_movie 2
    ORVANTA_FAKE_CAMERA= start_recorder
    sleep 2
    python3 - "$port" "$size" <<"PY"
import json, sys, threading, time, urllib.request

port, size = sys.argv[1], sys.argv[2]
base = f"http://127.0.0.1:{port}"
answers = []  # (sent, answered, phase)
stop_polling = threading.Event()

def request(method, path, timeout=120):
    req = urllib.request.Request(base + path, method=method, headers={"x-reelhouse": "1"})
    with urllib.request.urlopen(req, timeout=timeout) as reply:
        return json.loads(reply.read() or b"{}")

def poll():
    while not stop_polling.is_set():
        sent = time.monotonic()
        phase = request("GET", "/status").get("phase")
        answers.append((sent, time.monotonic(), phase))
        time.sleep(0.01)

poller = threading.Thread(target=poll, daemon=True)
poller.start()
time.sleep(1)

def wait_for(phase, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if answers and answers[-1][2] == phase:
            return time.monotonic()
        time.sleep(0.01)
    sys.exit(f"FAIL: the recorder did not reach {phase}")

def window(began, ended):
    inside = [a for a in answers if a[1] >= began and a[0] <= ended]
    slowest = max((a[1] - a[0] for a in inside), default=0)
    ends = [began] + [a[1] for a in inside] + [ended]
    gap = max(b - a for a, b in zip(ends, ends[1:]))
    return slowest * 1000, gap * 1000

began = time.monotonic()
request("POST", "/record?camera=0&mic=0")
rolled = wait_for("rolling", 30)
record = window(began, rolled)
time.sleep(10)
began = time.monotonic()
request("POST", "/stop")
idle = wait_for("idle", 120)
stop = window(began, idle)
stop_polling.set()
poller.join()
for name, (slowest, gap) in (("record", record), ("stop", stop)):
    print(f"{size} {name}: slowest /status {slowest:.0f} ms, longest without an answer {gap:.0f} ms (goal at most 100)")
PY
  ' bench "$recorder" "$size" "$here"
done
