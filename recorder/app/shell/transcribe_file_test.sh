#!/usr/bin/env bash
# OrvantaRecorder --transcribe-file end to end, with the generated recogniser model set in a
# scratch home and the stand-in external aligner (tests/support/fake_aligner).
#   transcribe_file_test.sh <OrvantaRecorder> <generated asr model set> <source folder>
set -euo pipefail
recorder=$1
models=$2
source=$3
work=$(mktemp -d /tmp/orvanta-transcribe-file.XXXXXX)
hub_pid=
trap '[ -z "$hub_pid" ] || kill "$hub_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work/home
mkdir -p "$HOME/Library/Application Support/Auralith/Models" "$HOME/.local/bin"
cp -r "$models" "$HOME/Library/Application Support/Auralith/Models/parakeet-tdt-0.6b-v3-coreml"
cp "$source/tests/support/fake_aligner/uv" "$HOME/.local/bin/uv"
export REELHOUSE_ALIGNER=python REELHOUSE_ALIGNER_DIR=$source/tests/support/fake_aligner/aligner

# A movie whose 16 kHz audio carries the levels the generated set reads as "hello" (at 1 s) and
# "world" (at 2 s) under a loud 4 kHz tone (no boost for a loud file, and no level of its own),
# and one without audio.
python3 - "$work/speech.wav" <<'PY'
import struct, sys, wave
levels = [0] * 50
levels[12] = levels[13] = 1
levels[25] = 2; levels[26] = 3
tone = [0, 0.7, 0, -0.7]
data = b"".join(struct.pack("<h", round((l / 1000 + tone[i % 4]) * 32767)) for l in levels for i in range(1280))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(data)
PY
ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:s=320x240:r=30" -i "$work/speech.wav" -t 4 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le "$work/speech.mov"
ffmpeg -loglevel error -y -f lavfi -i "color=c=gray:s=320x240:r=30" -t 2 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$work/silent.mov"

# 1. Words, aligned, done.
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/out.json" >"$work/lines.txt" 2>"$work/err.txt" \
  || { cat "$work/lines.txt" "$work/err.txt"; fail "transcribe-file exited $?"; }
python3 - "$work/lines.txt" "$work/out.json" <<'PY' || { cat "$work/lines.txt" "$work/err.txt"; fail "speech movie"; }
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert [l["phase"] for l in lines] == ["words", "aligned", "done"], lines
for l in lines:
    assert list(l) == sorted(l), l
done = lines[2]
assert done["audio"] is True and done["aligned"] is True and done["words"] == 2, done
assert done["backend"] == "python-server" and done["durationMs"] == 4000 and done["gainDb"] == 0, done
out = json.load(open(sys.argv[2]))
assert out["aligned"] is True and [w["text"] for w in out["words"]] == ["hello", "world"], out
assert all(isinstance(w[k], int) for w in out["words"] for k in ("startMs", "endMs", "timestampMs")), out
PY

# 2. A movie without audio: one line, an empty transcript.
"$recorder" --transcribe-file "$work/silent.mov" --out "$work/silent.json" >"$work/lines.txt" 2>"$work/err.txt" \
  || fail "no-audio movie exited $?"
python3 - "$work/lines.txt" "$work/silent.json" <<'PY' || { cat "$work/lines.txt"; fail "movie without audio"; }
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert len(lines) == 1 and lines[0]["phase"] == "done" and lines[0]["audio"] is False, lines
out = json.load(open(sys.argv[2]))
assert out["words"] == [] and out["durationMs"] == 0 and out["aligned"] is False, out
PY

# 3. Input that is missing or not media, and an output that cannot be written.
for input in "$work/missing.mov" "$work/speech.wav.txt"; do
  echo "not media" > "$work/speech.wav.txt"
  status=0
  "$recorder" --transcribe-file "$input" --out "$work/x.json" >"$work/lines.txt" 2>"$work/err.txt" || status=$?
  [ "$status" = 1 ] || fail "$input: status $status"
  grep -qx "transcribe-file: can't read the audio of $input" "$work/err.txt" || fail "$input: $(cat "$work/err.txt")"
  [ ! -s "$work/lines.txt" ] || fail "$input printed $(cat "$work/lines.txt")"
done
# A named pipe is refused at once, never waited on (the deadline only keeps a stuck run from
# stalling the suite).
mkfifo "$work/pipe.mov"
status=0
timeout 120 "$recorder" --transcribe-file "$work/pipe.mov" --out "$work/x.json" >"$work/lines.txt" 2>"$work/err.txt" \
  || status=$?
[ "$status" = 1 ] && grep -qx "transcribe-file: can't read the audio of $work/pipe.mov" "$work/err.txt" \
  || fail "named pipe: status $status $(cat "$work/err.txt")"
status=0
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/no/such/folder/x.json" >/dev/null 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] && grep -q "^transcribe-file: can't write $work/no/such/folder/x.json: " "$work/err.txt" \
  || fail "unwritable output: $status $(cat "$work/err.txt")"

# 4. A damaged model set says "damaged" (its fresh copy cannot come from a hub that refuses the
# connection), not a network error alone; nothing is printed on standard output.
export REGISTRY_URL=http://127.0.0.1:9
models_home="$HOME/Library/Application Support/Auralith/Models"
echo "damaged" > "$models_home/parakeet-tdt-0.6b-v3-coreml/Encoder.mlmodelc/model.onnx"
status=0
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/y.json" >"$work/lines.txt" 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] && grep -q "^transcribe-file: the speech model is not installed — the model is damaged: " "$work/err.txt" \
  || fail "damaged model: $status $(cat "$work/err.txt")"
[ ! -s "$work/lines.txt" ] || fail "a failed load printed $(cat "$work/lines.txt")"

# 5. No model set at all: the input is still checked first, and a readable one gets the real cause
# on standard error (no pointer to a log); no empty model folder stays behind.
rm -rf "$models_home/parakeet-tdt-0.6b-v3-coreml"
head -c 4096 /dev/urandom > "$work/random.bin"
for input in "$work/missing.mov" "$work/speech.wav.txt" "$work/random.bin"; do
  status=0
  "$recorder" --transcribe-file "$input" --out "$work/x.json" >"$work/lines.txt" 2>"$work/err.txt" || status=$?
  [ "$status" = 1 ] || fail "no models, $input: status $status"
  grep -qx "transcribe-file: can't read the audio of $input" "$work/err.txt" || fail "no models, $input: $(cat "$work/err.txt")"
done
status=0
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/z.json" >"$work/lines.txt" 2>"$work/err.txt" || status=$?
[ "$status" = 1 ] || fail "no models: status $status"
grep -q "^transcribe-file: the speech model is not installed — no network: the model hub http://127.0.0.1:9 could not be reached (" \
  "$work/err.txt" || fail "no models: $(cat "$work/err.txt")"
! grep -q "see the log" "$work/err.txt" || fail "no models: points to a log: $(cat "$work/err.txt")"
[ ! -e "$models_home/parakeet-tdt-0.6b-v3-coreml" ] || fail "an empty model folder stayed: $(find "$models_home")"
[ ! -e "$work/z.json" ] || fail "no models: a transcript was written"

# 6. SIGTERM and SIGINT end the mode at once, also while it waits on a model hub that never answers.
python3 - "$work/silent.port" "$work/silent.log" <<'PY' &
import os, socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)  # never answered
    with open(sys.argv[2], "a") as f:
        f.write("connected\n")
PY
hub_pid=$!
for _ in $(seq 1 300); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
[ -s "$work/silent.port" ] || fail "the silent hub did not start"
for signal in TERM INT; do
  : >"$work/silent.log"
  # A shell starts its background jobs with SIGINT ignored; env gives it back its default.
  REGISTRY_URL=http://127.0.0.1:$(cat "$work/silent.port") env --default-signal=INT \
    "$recorder" --transcribe-file "$work/speech.mov" --out "$work/s.json" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do [ -s "$work/silent.log" ] && break; sleep 0.1; done
  [ -s "$work/silent.log" ] || fail "SIG$signal: the model download never started"
  kill -s "$signal" "$pid"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "SIG$signal did not end --transcribe-file"
  fi
  status=0
  wait "$pid" || status=$?
  [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: status $status"
done
kill "$hub_pid" 2>/dev/null
wait "$hub_pid" 2>/dev/null || true
hub_pid=
rm -rf "$models_home/parakeet-tdt-0.6b-v3-coreml"  # whatever an ended download left

# 7. A model hub of one's own, exactly as docs/models.md lays it out: the generated set as
# <root>/Sondera/parakeet-tdt-0.6b-v3-coreml/, answered on the listing and file URLs; an empty
# cache fills from it through the real download path and the movie is transcribed.
mkdir -p "$work/hub/Sondera"
cp -r "$models" "$work/hub/Sondera/parakeet-tdt-0.6b-v3-coreml"
python3 - "$work/hub" "$work/hub.port" "$work/hub.log" <<'PY' &
import http.server, json, os, sys, urllib.parse
root, port_file, log = sys.argv[1:4]
class Hub(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, kind="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        with open(log, "a") as f:
            f.write(path + "\n")
        if path.startswith("/api/models/"):
            # /api/models/<owner>/<repo>/tree/main[/<dir>]: one directory's entries
            owner, repo, rest = path[len("/api/models/"):].split("/", 2)
            sub = rest[len("tree/main"):].strip("/")
            folder = os.path.join(root, owner, repo, sub)
            if not os.path.isdir(folder):
                return self.answer(404, b'{"error":"not found"}', "application/json")
            entries = [{"path": os.path.join(sub, name) if sub else name,
                        "type": "directory" if os.path.isdir(os.path.join(folder, name)) else "file"}
                       for name in sorted(os.listdir(folder))]
            return self.answer(200, json.dumps(entries).encode(), "application/json")
        # /<owner>/<repo>/resolve/main/<path>: the file's bytes
        owner, repo, rest = path.lstrip("/").split("/", 2)
        file = os.path.join(root, owner, repo, rest[len("resolve/main/"):])
        if not os.path.isfile(file):
            return self.answer(404, b"")
        with open(file, "rb") as f:
            self.answer(200, f.read())
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PY
hub_pid=$!
for _ in $(seq 1 300); do [ -s "$work/hub.port" ] && break; sleep 0.1; done
[ -s "$work/hub.port" ] || fail "the local hub did not start"
export REGISTRY_URL=http://127.0.0.1:$(cat "$work/hub.port")
"$recorder" --transcribe-file "$work/speech.mov" --out "$work/hub.json" >"$work/lines.txt" 2>"$work/err.txt" \
  || { cat "$work/err.txt"; fail "served models: exited"; }
python3 - "$work/hub.json" <<'PY' || fail "served models: wrong transcript"
import json, sys
out = json.load(open(sys.argv[1]))
assert [w["text"] for w in out["words"]] == ["hello", "world"], out
PY
for file in Preprocessor.mlmodelc/model.onnx Encoder.mlmodelc/model.onnx Decoder.mlmodelc/model.onnx \
            JointDecision.mlmodelc/model.onnx parakeet_vocab.json; do
  cmp -s "$models/$file" "$models_home/parakeet-tdt-0.6b-v3-coreml/$file" || fail "served models: $file not in the cache"
done
grep -qx "/api/models/Sondera/parakeet-tdt-0.6b-v3-coreml/tree/main" "$work/hub.log" \
  && grep -qx "/Sondera/parakeet-tdt-0.6b-v3-coreml/resolve/main/Encoder.mlmodelc/model.onnx" "$work/hub.log" \
  || fail "served models: requests were $(cat "$work/hub.log")"
echo OK
