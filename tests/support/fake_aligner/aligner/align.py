"""A stand-in for the external word aligner, speaking its command line and line protocol.

One-shot: align.py <audio.wav> <words.json> <aligned.json> writes every word moved by +7 ms.
Serve: align.py --serve prints a ready line, then answers each request line {"id", "wav", "words"}
with {"id", "words"} (each word moved by +7 ms).

FAKE_ALIGNER (comma-separated) changes the behaviour:
  fail          one-shot: exit with status 3
  short         one-shot and serve: one word fewer than asked
  hang          one-shot: never finish; serve: never answer
  junk          serve: other lines (not JSON, JSON without "ready" or "id") before the ready line
  split-ready   serve: the ready line in two writes, 0.3 s apart
  ready-late    serve: the ready line only after 5 s
  pair          serve: answers two requests at a time, in one write
  exit-after-3  serve: exits once three requests are waiting, answering none
FAKE_ALIGNER_LOG: a file that gets one line per start ("serve" or "once").
"""
import json
import os
import sys
import time

flags = set(filter(None, os.environ.get("FAKE_ALIGNER", "").split(",")))
log = os.environ.get("FAKE_ALIGNER_LOG")


def note(what):
    if log:
        with open(log, "a") as f:
            f.write(what + "\n")


def moved(words):
    out = [{"text": w["text"], "startMs": w["startMs"] + 7, "endMs": w["endMs"] + 7} for w in words]
    return out[:-1] if "short" in flags else out


def write(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def serve():
    note("serve")
    if "junk" in flags:
        write("loading the model...\n[1, 2]\n{\"status\": \"warming\"}\n")
    if "ready-late" in flags:
        time.sleep(5)
    ready = json.dumps({"ready": True, "model": "fake-mms", "device": "cpu"}) + "\n"
    if "split-ready" in flags:
        write(ready[:9])
        time.sleep(0.3)
        write(ready[9:])
    else:
        write(ready)
    held = []
    for line in sys.stdin:
        request = json.loads(line)
        assert os.path.exists(request["wav"]), request
        if "hang" in flags:
            continue
        held.append(json.dumps({"id": request["id"], "words": moved(request["words"])}) + "\n")
        if "exit-after-3" in flags:
            if len(held) == 3:
                sys.exit(0)
            continue
        if "pair" in flags and len(held) < 2:
            continue
        write("".join(held))
        held = []


def once(audio, words_file, aligned_file):
    note("once")
    if "fail" in flags:
        sys.exit(3)
    if "hang" in flags:
        time.sleep(3600)
    assert open(audio, "rb").read(4) == b"RIFF"
    with open(words_file) as f:
        words = json.load(f)
    with open(aligned_file, "w") as f:
        json.dump(moved(words), f)


if __name__ == "__main__":
    if sys.argv[1:] == ["--serve"]:
        serve()
    else:
        once(*sys.argv[1:4])
