#!/usr/bin/env bash
# What outside input costs the control server: starts `OrvantaRecorder --control-only` and prints
# its resident memory (VmRSS) idle and while 200 connections each send an unfinished 8 MiB body,
# with the GET /status latency meanwhile (p50, p99); then, with the recorder limited to 128 file
# descriptors and 200 idle connections open, the CPU time its main loop uses in 5 s and how long
# a GET /status waits for its answer. Goals: at most 64 MB above idle with the 200 bodies; no busy
# loop out of descriptors; /status answered once the idle connections have timed out.
#   tests/support/session.sh --x11 -- scripts/bench-control-flood.sh build/recorder/app/shell/OrvantaRecorder
set -euo pipefail
recorder=$1
work=$(mktemp -d /tmp/orvanta-flood-bench.XXXXXX)
. "$(dirname "$0")/../tests/support/control_api.sh"
export HOME=$work/home FRAMEWELL_TAKES_DIR=$work/takes
mkdir -p "$HOME" "$FRAMEWELL_TAKES_DIR"
make_camera_movie 2
start_recorder
sleep 2
python3 - "$pid" "$port" <<'PY'
import socket, statistics, sys, threading, time

pid, port = int(sys.argv[1]), int(sys.argv[2])
host = b"Host: 127.0.0.1:%d\r\nx-reelhouse: 1\r\n" % port

def rss_mb():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0

def status_ms(timeout=30):
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        s.sendall(b"GET /status HTTP/1.1\r\n" + host + b"\r\n")
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
        s.close()
        return (time.monotonic() - start) * 1000 if reply.startswith(b"HTTP/1.1 200 ") else None
    except OSError:
        return None

def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")

# 1. 200 connections, each sending all but the last byte of a declared 8 MiB body.
idle = rss_mb()
body = b"x" * (8 * 1024 * 1024 - 1)
head = b"POST /mcp HTTP/1.1\r\n" + host + b"Content-Length: 8388608\r\n\r\n"
connections, answers, lock = [], {}, threading.Lock()
done = threading.Event()

def flood():
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    connections.append(s)
    try:
        s.sendall(head)
        s.sendall(body)
    except OSError:
        pass  # refused and closed while sending
    try:
        s.settimeout(0.5)
        reply = s.recv(200)
    except OSError:
        reply = b""
    with lock:
        status = reply[9:12].decode() if reply.startswith(b"HTTP/1.1 ") else "none"
        answers[status] = answers.get(status, 0) + 1

latencies, failures = [], [0]
def poll_status():
    while not done.is_set():
        ms = status_ms()
        if ms is None:
            failures[0] += 1
        else:
            latencies.append(ms)
        time.sleep(0.01)

poller = threading.Thread(target=poll_status)
poller.start()
threads = [threading.Thread(target=flood) for _ in range(200)]
start = time.monotonic()
for t in threads:
    t.start()
for t in threads:
    t.join()
peak = rss_mb()
time.sleep(1)
held = rss_mb()
done.set()
poller.join()
print("bodies: idle %.1f MB; with 200 unfinished 8 MiB bodies %.1f MB (%.1f MB above idle; %.1f MB a second later)"
      % (idle, peak, peak - idle, held))
print("bodies: replies %s in %.1f s" % (dict(sorted(answers.items())), time.monotonic() - start))
print("bodies: GET /status meanwhile: %d answered, %d failed, p50 %.1f ms, p99 %.1f ms"
      % (len(latencies), failures[0], percentile(latencies, 0.5), percentile(latencies, 0.99)))
for s in connections:
    s.close()
PY
# 2. Out of file descriptors.
prlimit --pid "$pid" --nofile=128:128
python3 - "$pid" "$port" <<'PY'
import socket, sys, time
pid, port = int(sys.argv[1]), int(sys.argv[2])
def cpu_seconds():
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100  # utime + stime in clock ticks
idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(200)]
time.sleep(1)
before = cpu_seconds()
time.sleep(5)
print("descriptors: 200 idle connections at a limit of 128: %.2f s of CPU in 5 s" % (cpu_seconds() - before))
start = time.monotonic()
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nx-reelhouse: 1\r\n\r\n" % port)
reply = b""
try:
    while chunk := s.recv(65536):
        reply += chunk
except OSError:
    pass
print("descriptors: GET /status %s after %.1f s" % ("answered 200" if reply.startswith(b"HTTP/1.1 200 ") else "not answered", time.monotonic() - start))
for c in idle:
    c.close()
PY
