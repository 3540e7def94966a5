#!/usr/bin/env python3
# Writes the seed corpus of the lpcm_wave fuzz target: small WAVE files, good and
# damaged, each a few KiB at most. Run from this folder: ./make_lpcm_wave.py
import math, os, struct

def fmt(tag=1, channels=2, rate=48000, bits=16, extensible=False):
    align = channels * bits // 8
    body = struct.pack('<HHIIHH', 0xFFFE if extensible else tag, channels, rate, rate * align, align, bits)
    if extensible:
        body += struct.pack('<HHI', 22, bits, 3) + struct.pack('<H', tag) + bytes(14)
    return chunk(b'fmt ', body)

def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    return cid + struct.pack('<I', size) + body + (b'\0' if len(body) % 2 else b'')

def riff(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body

def tone(frames, channels):
    return b''.join(struct.pack('<h', int(8000 * math.sin(i / 7.0))) * channels for i in range(frames))

files = {
    'stereo48.wav': riff(fmt(), chunk(b'data', tone(480, 2))),
    'mono48.wav': riff(fmt(channels=1), chunk(b'data', tone(600, 1))),
    'extensible.wav': riff(fmt(extensible=True), chunk(b'LIST', b'INFOabc'), chunk(b'data', tone(300, 2))),
    'streamed.wav': riff(fmt(), chunk(b'data', tone(400, 2), 0xFFFFFFFF)),
    'trailing-chunk.wav': riff(fmt(), chunk(b'data', tone(200, 2)), chunk(b'JUNK', b'x' * 33)),
    'odd-tail.wav': riff(fmt(), chunk(b'data', tone(250, 2) + b'\x01\x02\x03')),
    'rate44100.wav': riff(fmt(rate=44100), chunk(b'data', tone(441, 2))),
    'eight-bit.wav': riff(fmt(bits=8), chunk(b'data', bytes(range(256)))),
    'short-fmt.wav': riff(chunk(b'fmt ', b'\x01\x00\x02\x00'), chunk(b'data', tone(10, 2))),
    'data-first.wav': riff(chunk(b'data', tone(10, 2)), fmt()),
    'huge-chunk.wav': riff(fmt(), chunk(b'JUNK', b'', 0x7FFFFFF0)),
    'truncated.wav': riff(fmt())[:30],
}
for name, data in files.items():
    with open(os.path.join('lpcm_wave', name), 'wb') as f:
        f.write(data)
