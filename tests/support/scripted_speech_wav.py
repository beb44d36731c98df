#!/usr/bin/env python3
"""Writes a 16 kHz WAV that the generated recogniser model set reads as "hello world".

Every 1,280-sample frame holds a constant level code / 1000: "hello" at 0.4 s, "world" at 1.2 s,
3.04 s in all.  Usage: scripted_speech_wav.py <out.wav>
"""
import struct
import sys
import wave

frames = [0] * 38
frames[5] = frames[6] = 1
frames[15] = 2
frames[16] = 3
data = b"".join(struct.pack("<h", int(round(code / 1000 * 32767))) * 1280 for code in frames)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(16000)
    w.writeframes(data)
