#!/usr/bin/env bash
# The recorder's developer modes end to end, in three parts that run as tests of their own:
#   modes   the signals self-test, the switch guard, the filmstrip maker, the keyframe bench, the
#           screen diagnosis and, with a display, the signals probe while xdotool types
#   speech  the model-load checks and the transcription self-test
#   studio  the studio self-test
#   devtools_test.sh <part> <OrvantaRecorder> <generated recogniser model set> <stand-in aligner model> <source folder>
#   (without a display, or inside session.sh --x11)
set -euo pipefail
part=$1
recorder=$2
models=$3
aligner=$4
source=$5
case "$part" in modes | speech | studio) ;; *) echo "devtools_test.sh: unknown part $part" >&2; exit 2 ;; esac
work=$(mktemp -d /tmp/orvanta-devtools-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME=$work/home
mkdir -p "$HOME"

# A 5 s camera movie without sound.
make_take_a() {
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=640x360:rate=30" -t 5 -c:v libx264 -pix_fmt yuv420p \
    "$work/Take_a.mov"
}
# The generated recogniser model set where the recorder looks for its speech model.
cache="$HOME/Library/Application Support/Auralith/Models"
install_models() {
  mkdir -p "$cache"
  cp -r "$models" "$cache/parakeet-tdt-0.6b-v3-coreml"
}

if [ "$part" = modes ]; then
# 1. The signals self-test: nine passed checks, then the summary.
"$recorder" --selftest-signals >"$work/signals.out" || fail "--selftest-signals: status $? $(cat "$work/signals.out")"
[ "$(grep -c '^ok   ' "$work/signals.out")" = 9 ] || fail "signals checks: $(cat "$work/signals.out")"
[ "$(tail -n 1 "$work/signals.out")" = "selftest-signals: all passed" ] || fail "signals summary: $(cat "$work/signals.out")"

# With a movie: text is read near a point of its frame at 5 s; a missing movie fails that check only.
ffmpeg -loglevel error -y -f lavfi -i "color=c=white:s=1280x720:r=30" -t 6 \
  -vf "drawtext=text='Save draft':fontsize=48:fontcolor=black:x=(w-tw)/2:y=h*0.4-th/2" -c:v libx264 -pix_fmt yuv420p \
  "$work/text.mov"
"$recorder" --selftest-signals "$work/text.mov" >"$work/ocr.out" || fail "--selftest-signals movie: $(cat "$work/ocr.out")"
grep -q '^  ocr @(640,288) [0-9]* ms box=\[.*\]: Save draft$' "$work/ocr.out" \
  && grep -qx 'ok   OCR finds text near a point on a 1280×720 frame, box in 0–1' "$work/ocr.out" \
  || fail "OCR lines: $(cat "$work/ocr.out")"
status=0
"$recorder" --selftest-signals "$work/none.mov" >"$work/none.out" || status=$?
[ "$status" = 1 ] && [ "$(grep -c '^FAIL' "$work/none.out")" = 1 ] && grep -qx "FAIL read a frame from $work/none.mov" "$work/none.out" \
  && [ "$(tail -n 1 "$work/none.out")" = "selftest-signals: 1 failed" ] || fail "missing movie: $(cat "$work/none.out")"

# 2. A test switch this build does not have.
status=0
"$recorder" --selftest-nope >"$work/nope.out" 2>"$work/nope.err" || status=$?
[ "$status" = 2 ] || fail "--selftest-nope ended with $status"
[ "$(cat "$work/nope.err")" = "Unknown test flag --selftest-nope: this build doesn't have it." ] || fail "nope: $(cat "$work/nope.err")"

# 3. The filmstrip maker: one sorted-key line, three files beside the movie (or in --out).
make_take_a
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440" -t 2 "$work/tone.m4a"
"$recorder" --make-filmstrip "$work/Take_a.mov" >"$work/strip.out" || fail "--make-filmstrip: status $?"
python3 - "$work/strip.out" "$work" <<'PY' || fail "filmstrip line: $(cat "$work/strip.out")"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
got = json.loads(lines[0])
assert list(got) == ["base", "count", "filmstripBytes", "filmstripMs", "out", "posterAtS", "posterBytes", "posterMs",
                     "totalMs"], list(got)
assert got["base"] == "Take_a" and got["out"] == sys.argv[2] and got["count"] == 5, got
PY
for f in Take_a_filmstrip.jpg Take_a_poster.jpg Take_a_filmstrip.json; do [ -s "$work/$f" ] || fail "$f missing"; done
status=0
"$recorder" --make-filmstrip "$work/tone.m4a" --out "$work/strips" >"$work/strip2.out" 2>"$work/strip2.err" || status=$?
[ "$status" = 1 ] && [ ! -s "$work/strip2.out" ] && grep -q '^make-filmstrip failed: ' "$work/strip2.err" \
  || fail "filmstrip of a movie without video: $status $(cat "$work/strip2.out" "$work/strip2.err")"

# 4. The keyframe bench on a camera movie: header, the 1.0 s and 0.5 s lines, the comparison.
cp "$work/Take_a.mov" "$work/Take_a_webcam.mov"
"$recorder" --bench-keyframes "$work/Take_a_webcam.mov" --seconds 4 >"$work/kf.out" || fail "--bench-keyframes: status $?"
python3 - "$work/kf.out" <<'PY' || fail "keyframe bench: $(cat "$work/kf.out")"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
assert lines[0] == "bench-keyframes: Take_a_webcam.mov 640\u00d7360 nominal 30.0 fps, first 4.0 s, avc1 bitrate", lines[0]
one = re.fullmatch(r"  keyframes every 1\.0 s: +[0-9.]+ MB  \([0-9.]+ Mbps\)  (\d+) keyframes / (\d+) frames", lines[1])
half = re.fullmatch(r"  keyframes every 0\.5 s: +[0-9.]+ MB  \([0-9.]+ Mbps\)  (\d+) keyframes / (\d+) frames", lines[2])
assert one and half, lines
assert one.group(2) == half.group(2) == "120", lines
assert int(one.group(1)) == 4 and int(half.group(1)) == 8, lines
assert re.fullmatch(r"  0\.5 s vs 1 s: [+-][0-9.]+% size  \(both encodes together took [0-9.]+ s\)", lines[3]), lines
PY
status=0
"$recorder" --bench-keyframes "$work/tone.m4a" >"$work/kf2.out" || status=$?
[ "$status" = 1 ] && [ "$(cat "$work/kf2.out")" = "no video track" ] || fail "bench without video: $status $(cat "$work/kf2.out")"

# 5. The screen diagnosis: the display on X11, an error without one; an unwritable file fails.
"$recorder" --diagnose-screen "$work/screen.json" || fail "--diagnose-screen: status $?"
python3 - "$work/screen.json" "${DISPLAY:-}" <<'PY' || fail "screen diagnosis: $(cat "$work/screen.json")"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["bundleID"] and d["path"].endswith("OrvantaRecorder") and isinstance(d["ms"], int), d
if sys.argv[2]:
    assert d["preflight"] is True and d["shareableContent"] == "ok" and d["displays"] >= 1, d
else:
    assert d["preflight"] is False and d["shareableContent"].startswith("error: ") and "displays" not in d, d
PY
status=0
"$recorder" --diagnose-screen "$work/missing/screen.json" 2>"$work/screen.err" || status=$?
[ "$status" = 1 ] && grep -q '^diagnose-screen: cannot write ' "$work/screen.err" && [ ! -e "$work/missing" ] \
  || fail "unwritable diagnosis: $status $(cat "$work/screen.err")"

# 6. With a display: the signals probe while xdotool types prints only JSON lines on standard
# output and its two status lines on standard error.
if [ -n "${DISPLAY:-}" ]; then
  "$recorder" --probe-signals 3 >"$work/probe.out" 2>"$work/probe.err" &
  probe=$!
  for _ in $(seq 600); do grep -q '^probe-signals: ' "$work/probe.err" 2>/dev/null && break; sleep 0.1; done
  xdotool type --delay 60 "hello there" || true
  wait "$probe" || fail "--probe-signals: status $?"
  python3 - "$work/probe.out" "$work/probe.err" <<'PY' || fail "probe: $(cat "$work/probe.out" "$work/probe.err")"
import json, re, sys
for line in open(sys.argv[1]).read().splitlines():
    assert isinstance(json.loads(line), dict), line
err = open(sys.argv[2]).read().splitlines()
status = [l for l in err if l.startswith("probe-signals: ")]
assert re.fullmatch(r"probe-signals: 3\.0s, Accessibility trusted: (true|false)", status[0]), err
assert re.fullmatch(r"probe-signals: \d+ signals", status[-1]) and len(status) == 2, err
PY
fi
fi

if [ "$part" = speech ]; then
make_take_a
install_models
# The model-load check with the generated model set, then with a damaged one (nothing can be
# downloaded: the hub's address leads nowhere).
REGISTRY_URL=http://127.0.0.1:9 "$recorder" --selftest-load >"$work/load.out" 2>"$work/load.err" \
  || fail "--selftest-load: status $? $(cat "$work/load.err")"
grep -qx 'parakeet ready_ms=[0-9]*' "$work/load.out" || fail "load line: $(cat "$work/load.out")"
# The transcription self-test on speech the generated set reads as "hello world", and on a movie
# without sound; the words are aligned by the native aligner on its stand-in model, and the bench
# compares it with the stand-in external aligner (which moves every word by 7 ms).
mkdir -p "$HOME/.local/bin"
cp "$source/tests/support/fake_aligner/uv" "$HOME/.local/bin/uv"
export REELHOUSE_ALIGNER_MODEL=$aligner REELHOUSE_ALIGNER_DIR=$source/tests/support/fake_aligner/aligner
export FAKE_ALIGNER_LOG=$work/aligner.log
python3 "$source/tests/support/scripted_speech_wav.py" "$work/speech.wav"
REGISTRY_URL=http://127.0.0.1:9 "$recorder" --selftest-transcribe "$work/speech.wav" "$work/Take_a.mov" --bench-align \
  >"$work/tr.out" 2>"$work/tr.err" || fail "--selftest-transcribe: status $? $(cat "$work/tr.err")"
python3 - "$work/tr.out" "$work" "$aligner" <<'PY' || fail "transcription self-test: $(cat "$work/tr.out")"
import json, sys
text = open(sys.argv[1]).read()
summary, rest = text[: text.index("\n}\n") + 3], text[text.index("\n}\n") + 3 :]
d = json.loads(summary)
assert list(d) == sorted(d), list(d)
assert d["file"] == sys.argv[2] + "/speech.wav" and d["words"] == 2 and d["text"] == "hello world", d
assert [w.split("@")[0] for w in d["parakeet"]] == ["hello", "world"], d
assert [w.split("@")[0] for w in d["all"]] == ["hello", "world"], d
assert 2900 <= d["durationMs"] <= 3100 and d["finishMs"] >= 0 and d["alignWarmMs"] >= 0, d
assert d["aligned"] is True and d["alignBackend"] == "native", d
b = d["bench"]
assert list(b) == sorted(b), list(b)
assert b["native"] is True and b["model"] == sys.argv[3] and b["readyMs"] >= b["loadMs"] >= 0, b
assert isinstance(b["modelMB"], int) and isinstance(b["wholeMs"], int) and abs(b["wholeSec"] - 3.0) < 0.1, b
assert len(b["chunk20sMs"]) == 3 and b["chunk20sWords"] == 2 and b["pythonWholeMs"] >= 0, b
# The one-shot stand-in moves the transcriber's words (on the audio's timeline) by 7 ms.
moved = ["%s@%d-%d" % (w.split("@")[0], int(w.split("@")[1].split("-")[0]) + 7, int(w.split("-")[-1]) + 7)
         for w in d["parakeet"]]
assert b["pythonWhole"] == moved, (b["pythonWhole"], moved)
assert [w.split("@")[0] for w in b["nativeWhole"]] == ["hello", "world"], b
for key in ("nativeWholeVsPython", "nativeChunkedVsPython"):
    stats = b[key]
    assert stats["edges"] == 4 and stats["median"] <= stats["p90"] <= stats["max"], (key, stats)
    assert 0 <= stats["exact"] <= 4 and 0 <= stats["over40ms"] <= 4, (key, stats)
assert rest == "no audio track in " + sys.argv[2] + "/Take_a.mov\n", rest
PY
# With the external aligner chosen, its server is warmed with a request of its own.
rm -f "$FAKE_ALIGNER_LOG"
REELHOUSE_ALIGNER=python REGISTRY_URL=http://127.0.0.1:9 "$recorder" --selftest-transcribe "$work/speech.wav" \
  >"$work/tr2.out" 2>"$work/tr2.err" || fail "--selftest-transcribe (python): status $? $(cat "$work/tr2.err")"
python3 - "$work/tr2.out" <<'PY' || fail "transcription self-test with the server: $(cat "$work/tr2.out")"
import json, sys
d = json.loads(open(sys.argv[1]).read())
assert d["aligned"] is True and d["alignBackend"] == "python-server" and "bench" not in d, d
assert [w.split("@")[0] for w in d["all"]] == ["hello", "world"] and d["all"] != d["parakeet"], d
PY
[ "$(cat "$FAKE_ALIGNER_LOG")" = serve ] || fail "aligner starts: $(cat "$FAKE_ALIGNER_LOG")"
unset REELHOUSE_ALIGNER_MODEL REELHOUSE_ALIGNER_DIR FAKE_ALIGNER_LOG
echo damaged >"$cache/parakeet-tdt-0.6b-v3-coreml/Encoder.mlmodelc/model.onnx"
status=0
REGISTRY_URL=http://127.0.0.1:9 "$recorder" --selftest-load >"$work/load2.out" 2>"$work/load2.err" || status=$?
[ "$status" = 1 ] && grep -qx 'parakeet ready_ms=[0-9]*' "$work/load2.out" \
  && grep -q '^selftest-load: the speech model failed to load: ' "$work/load2.err" \
  || fail "broken model folder: $status $(cat "$work/load2.out" "$work/load2.err")"
fi

if [ "$part" = studio ]; then
# With a display the generated speech model is in place; without one there is none, so the
# transcript check cannot run and says why.
models_here=
if [ -n "${DISPLAY:-}" ]; then install_models; models_here=1; fi
# The studio self-test on a 4:3 movie of a face (the astronaut photograph python3-skimage ships)
# that speaks with espeak-ng, a slow swell under the voice so that the generated set hears words.
espeak-ng -w "$work/voice.wav" "Hello there. This studio take is spoken by a machine, so that every word can be found again."
ffmpeg -loglevel error -y -loop 1 -i /usr/lib/python3/dist-packages/skimage/data/astronaut.png -i "$work/voice.wav" \
  -filter_complex "[0:v]scale=960:960,pad=1280:960:160:0:color=0x303840,format=yuv420p[v];[1:a]aresample=48000,apad=whole_dur=12,volume=0.5[s];aevalsrc='0.003*gt(sin(2*PI*0.7*t),0)':s=48000:d=12[w];[s][w]amix=inputs=2:normalize=0[a]" \
  -map "[v]" -map "[a]" -t 12 -r 30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/face.mov"
REGISTRY_URL=http://127.0.0.1:9 "$recorder" --selftest-studio "$work/face.mov" --out "$work/studio" --seconds 4 \
  >"$work/studio.out" 2>"$work/studio.err" || fail "--selftest-studio: status $? $(cat "$work/studio.out")"
python3 - "$work/studio.out" "$work/studio" "${DISPLAY:-}" "$models_here" <<'PY' || fail "studio self-test: $(cat "$work/studio.out")"
import json, os, re, sys
lines = open(sys.argv[1]).read().splitlines()
models = bool(sys.argv[4])
assert lines[-1] == "studio self-test passed", lines
skipped = [l for l in lines if l.startswith("skip ")]
assert all(l.startswith("ok   ") for l in lines[:-1] if not l.startswith("     ") and l not in skipped), lines
if models:
    assert skipped == [], lines
    assert re.fullmatch(r"     [1-9]\d* words transcribed \(0 is right only if the source has no speech\)",
                        [l for l in lines if l.startswith("     ")][0]), lines
else:
    assert len(skipped) == 1 and skipped[0].startswith(
        "skip transcript written: no transcript: the speech model is not installed"), skipped
assert "ok   video is the camera cut to 16:9 (1280×720, want 1280×720)" in lines, lines
assert "ok   vertical take is 9:16 (540×960, want 540×960)" in lines, lines
report = json.load(open(os.path.join(sys.argv[2], "report.json")))
assert list(report) == sorted(report), list(report)
assert report["passed"] is True and report["failures"] == [], report
assert report["sourceSize"] == [1280, 960] and report["vertical"] == {"size": [540, 960]}, report
assert report["video"]["size"] == [1280, 720] and report["video"]["audioTracks"] == 1, report
assert (report["words"] > 0) if models else ("words" not in report and len(report["skipped"]) == 1), report
assert report["opens"] == "orvanta://take/" + report["take"], report
takes = sorted(f for f in os.listdir(report["takesDir"]) if f.endswith(".mov"))
assert len(takes) == 2 and takes[0] == report["take"] + ".mov", takes
# With a display the studio window is drawn into the snapshots (sizes in pixels of the content).
def png_size(name):
    data = open(os.path.join(sys.argv[2], name), "rb").read(24)
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
shots = sorted(f for f in os.listdir(sys.argv[2]) if f.endswith(".png"))
if sys.argv[3]:
    assert shots == ["1-ready-big-landscape.png", "1-ready-big-vertical.png", "1-ready-small-landscape.png",
                     "1-ready-small-vertical.png", "1-ready.png", "2-rolling.png"], shots
    for name, size in (("small", (720, 520)), ("big", (1800, 1100))):
        for shape in ("landscape", "vertical"):
            assert png_size("1-ready-%s-%s.png" % (name, shape)) == size, (name, shape)
    assert png_size("1-ready.png") == png_size("2-rolling.png"), "the window's size was not put back"
else:
    assert shots == [], shots
PY

fi
echo "devtools $part: all passed"
