#!/usr/bin/python3
"""Holes in the audio tracks of movies: audio_holes.py MOVIE...

For every audio track: the share of 10-ms blocks whose RMS is below 0.001 (-60 dBFS), the
number of runs of such blocks and the longest, and the track's end; for a video track its end.
Prints one JSON object per movie on a line: {"file", "video_end", "audio": [{...}, ...]}.
"""
import json
import subprocess
import sys
from array import array
from math import sqrt

RATE = 48000
BLOCK = RATE // 100
SILENT_RMS = 0.001


def streams(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=index,codec_type,start_time,duration",
                          "-of", "json", movie], check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"]


def end_of(stream):
    return float(stream.get("start_time", 0) or 0) + float(stream.get("duration", 0) or 0)


def blocks(movie, index):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-map", f"0:{index}", "-ac", "1", "-ar", str(RATE),
                          "-f", "f32le", "-"], check=True, capture_output=True).stdout
    samples = array("f")
    samples.frombytes(raw[:len(raw) // 4 * 4])
    silent, runs, longest, run = 0, 0, 0, 0
    count = len(samples) // BLOCK
    for b in range(count):
        chunk = samples[b * BLOCK:(b + 1) * BLOCK]
        if sqrt(sum(x * x for x in chunk) / BLOCK) < SILENT_RMS:
            silent += 1
            run += 1
            runs += run == 1
            longest = max(longest, run)
        else:
            run = 0
    return {"blocks": count, "silent_percent": round(100.0 * silent / max(count, 1), 2), "gaps": runs,
            "longest_gap_ms": longest * 10, "seconds": round(len(samples) / RATE, 3)}


for movie in sys.argv[1:]:
    result = {"file": movie, "video_end": None, "audio": []}
    for s in streams(movie):
        if s["codec_type"] == "video":
            result["video_end"] = round(end_of(s), 3)
        elif s["codec_type"] == "audio":
            result["audio"].append(dict(blocks(movie, s["index"]), end=round(end_of(s), 3)))
    print(json.dumps(result))
