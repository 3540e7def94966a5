#!/usr/bin/env bash
# Writes the seed corpus of mpeg_demux_fuzz: tiny system, program and elementary
# streams made by ffmpeg (cut to 4 KiB), and hand-made damaged and wrapped ones.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/mpeg_demux
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
v="-f lavfi -i testsrc=size=32x32:rate=25:duration=0.12"
a="-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.05"
ff $v $a -c:v mpeg1video -c:a mp2 -f mpeg "$tmp/system.mpg"
ff $v $a -c:v mpeg2video -c:a ac3 -f vob "$tmp/program.vob"
ff $v $a -c:v mpeg2video -c:a mp2 -f vob "$tmp/program-mp2.vob"
ff $v -c:v mpeg1video -f mpeg1video "$tmp/video.m1v"
ff $v -c:v mpeg2video -f mpeg2video "$tmp/video.m2v"
ff $a -c:a mp2 -f mp2 "$tmp/audio.mp2"
ff $a -c:a ac3 -f ac3 "$tmp/audio.ac3"
for f in "$tmp"/*; do head -c 4096 "$f" > "$out/$(basename "$f")"; done
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def w(name, data): open(f"{out}/{name}", "wb").write(data)
src = open(f"{out}/system.mpg", "rb").read()
def packets(d):
    i = 0
    while True:
        j = d.find(b"\0\0\1", i)
        if j < 0 or j + 6 > len(d): return
        c = d[j + 3]
        if c == 0xBA: i = j + 12; continue
        yield j, c, (d[j + 4] << 8) | d[j + 5]
        i = j + 6 + ((d[j + 4] << 8) | d[j + 5])
first_video = next(j for j, c, n in packets(src) if c == 0xE0)
# A zero-length video packet.
d = bytearray(src); d[first_video + 4:first_video + 6] = b"\0\0"; w("damaged-zero-length.mpg", bytes(d))
# An MPEG-2 style header claiming more header bytes than the packet holds.
d = bytearray(src); d[first_video + 6:first_video + 9] = bytes([0x80, 0x80, 0xF0]); w("damaged-long-header.mpg", bytes(d))
# A malformed MPEG-1 packet header.
d = bytearray(src); d[first_video + 6] = 0x11; w("damaged-bad-header.mpg", bytes(d))
# A program end code in the middle.
w("end-code-inside.mpg", src[:first_video] + b"\0\0\1\xb9" + src[first_video:])
# A truncated file.
w("truncated.mpg", src[:first_video + 40])
# Zero bytes before the first pack.
w("leading-zeros.mpg", bytes(64) + src[:3000])
# A Video-CD sector file: RIFF/CDXA around raw sectors holding 2324-byte pieces.
body = b""
for k in range(0, min(len(src), 2324), 2324):
    piece = src[k:k + 2324].ljust(2324, b"\0")
    body += bytes(24) + piece + bytes(4)
fmt = b"fmt " + struct.pack("<I", 16) + bytes(16)
data = b"data" + struct.pack("<I", len(body)) + body
w("cdxa.dat", b"RIFF" + struct.pack("<I", 4 + len(fmt) + len(data)) + b"CDXA" + fmt + data)
# RIFF/RMP3 around MPEG audio; and a data chunk whose size runs past the file.
mp2 = open(f"{out}/audio.mp2", "rb").read()[:1500]
w("riff-rmp3.mp3", b"RIFF" + struct.pack("<I", 12 + len(mp2)) + b"RMP3" + b"data" + struct.pack("<I", len(mp2)) + mp2)
w("riff-huge-chunk.dat", b"RIFF\xff\xff\xff\xffCDXAfmt \xff\xff\xff\xff" + bytes(32))
PY
