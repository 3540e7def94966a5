#!/usr/bin/env python3
"""Writes the seed corpus of wave_format_record_fuzz into fuzz/corpus/wave_format_record/:
good records of the formats AVI and WAVE outputs write, damaged ones, and the
command line's format texts. Every file is a few dozen bytes."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wave_format_record")


def record(tag, ch, rate, byterate, align, bits, extra=b"", declared=None):
    size = len(extra) if declared is None else declared
    return struct.pack("<HHIIHHH", tag, ch, rate, byterate, align, bits, size) + extra


SEEDS = {
    "pcm-44100-stereo.bin": record(1, 2, 44100, 176400, 4, 16),
    "pcm-22050-mono-8bit.bin": record(1, 1, 22050, 22050, 1, 8),
    "pcm-48000-16-bytes.bin": record(1, 2, 48000, 192000, 4, 16)[:16],
    "mp3-128k.bin": record(0x55, 2, 44100, 16000, 1, 0, struct.pack("<HIHHH", 1, 2, 417, 1, 1393)),
    "mp3-32k-mono.bin": record(0x55, 1, 32000, 4000, 1, 0),
    "pcm-bad-align.bin": record(1, 2, 44100, 176400, 3, 16),
    "pcm-24bit.bin": record(1, 2, 44100, 264600, 6, 24),
    "extra-past-end.bin": record(1, 2, 44100, 176400, 4, 16, b"\1\2", declared=40),
    "adpcm.bin": record(0x11, 2, 44100, 44359, 2048, 4, struct.pack("<H", 2041)),
    "no-channels.bin": record(1, 0, 44100, 0, 0, 16),
    "huge-rate.bin": record(1, 2, 0xFFFFFFFF, 0xFFFFFFFC, 4, 16),
    "short.bin": b"\x01\x00\x02",
    "text-pcm.txt": b"pcm",
    "text-pcm-full.txt": b"pcm:22050:1:8",
    "text-mp3.txt": b"mp3:96:32000:1",
    "text-bad.txt": b"mp3:99999999999:1:1",
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
