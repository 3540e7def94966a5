#!/usr/bin/env python3
"""Writes the seed corpus of the YUV4MPEG2 fuzz target into fuzz/corpus/y4m_stream/:
good streams of both chroma formats and damaged ones (bad tags, cut frames,
missing markers, oversized pictures). Every file stays below a few KiB."""
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "y4m_stream")
os.makedirs(here, exist_ok=True)


def frame_bytes(w, h, c422=False):
    cw = (w + 1) // 2
    ch = h if c422 else (h + 1) // 2
    return w * h + 2 * cw * ch


def planes(w, h, n, c422=False):
    size = frame_bytes(w, h, c422)
    return bytes((i * 7 + n * 31) & 0xFF for i in range(size))


def stream(header, w, h, frames, c422=False, marker=b"FRAME"):
    out = header + b"\n"
    for n in range(frames):
        out += marker + b"\n" + planes(w, h, n, c422)
    return out


seeds = {
    "420-8x8.y4m": stream(b"YUV4MPEG2 W8 H8 F25:1 Ip A1:1 C420jpeg", 8, 8, 3),
    "422-odd.y4m": stream(b"YUV4MPEG2 W5 H3 F30000:1001 It C422", 5, 3, 2, True),
    "no-rate.y4m": stream(b"YUV4MPEG2 W4 H4", 4, 4, 2),
    "frame-params.y4m": stream(b"YUV4MPEG2 W6 H2 F24:1 Ib", 6, 2, 2, marker=b"FRAME Ib XFOO=1"),
    "xtags.y4m": stream(b"YUV4MPEG2 W4 H2 F50:1 Im A10:11 C420mpeg2 XYSCSS=420MPEG2", 4, 2, 2),
    "cut-frame.y4m": stream(b"YUV4MPEG2 W8 H8 F25:1", 8, 8, 2)[:-20],
    "no-marker.y4m": stream(b"YUV4MPEG2 W4 H4 F25:1", 4, 4, 1) + b"JUNK\n" + planes(4, 4, 1),
    "empty.y4m": b"",
    "header-only.y4m": b"YUV4MPEG2 W16 H16 F25:1\n",
    "no-size.y4m": b"YUV4MPEG2 F25:1 C420\nFRAME\n" + bytes(6),
    "zero-width.y4m": b"YUV4MPEG2 W0 H4\nFRAME\n",
    "huge-size.y4m": b"YUV4MPEG2 W16384 H16384 C422\nFRAME\n" + bytes(64),
    "bad-rate.y4m": b"YUV4MPEG2 W4 H4 F0:0\nFRAME\n" + bytes(24),
    "bad-chroma.y4m": b"YUV4MPEG2 W4 H4 C444\nFRAME\n" + bytes(48),
    "bad-interlace.y4m": b"YUV4MPEG2 W4 H4 Ix\n",
    "not-y4m.y4m": b"RIFF....AVI LIST",
    "long-line.y4m": b"YUV4MPEG2 W4 H4 X" + b"A" * 4200 + b"\n",
    "no-newline.y4m": b"YUV4MPEG2 W2 H2 F25:1",
    "negative.y4m": b"YUV4MPEG2 W-4 H4\n",
    "overflow-rate.y4m": b"YUV4MPEG2 W4 H4 F99999999999:1\n",
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
