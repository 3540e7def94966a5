#!/usr/bin/env python3
"""Writes the seed corpus of the AVI parser's fuzz target (fuzz/corpus/avi_file/):
small well-formed files of each index kind and picture format, and damaged ones.
Run from the repository root; needs the ffmpeg program for the last two files."""
import os
import struct
import subprocess
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "avi_file")


def chunk(cid, data, declared=None):
    size = len(data) if declared is None else declared
    return cid + struct.pack("<I", size) + data + (b"\0" if len(data) & 1 else b"")


def lst(kind, ltype, parts):
    body = ltype + b"".join(parts)
    return kind + struct.pack("<I", len(body)) + body


def avih(streams, flags=0x10, frames=2, w=4, h=2):
    return chunk(b"avih", struct.pack("<14I", 40000, 0, 0, flags, frames, 0, streams, 0, w, h, 0, 0, 0, 0))


def strh(stype, handler=b"\0\0\0\0", scale=1, rate=25, length=2, sample_size=0, nbytes=56):
    body = stype + handler + struct.pack("<12I", 0, 0, 0, scale, rate, 0, length, 0, 0, sample_size, 0, 0)
    return chunk(b"strh", body[:nbytes])


def bitmap(w, h, bits, compression, used=0, extra=b""):
    if isinstance(compression, bytes):
        compression = struct.unpack("<I", compression)[0]
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, 0, 0, 0, used, 0) + extra


def wave(tag, channels, rate, bits):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


def avi(strls, chunks, index="relative", header_streams=None, flags=0x10):
    """chunks: (id, data, key). index: none, relative, absolute or opendml."""
    streams = header_streams if header_streams is not None else len(strls)
    ix_pos = 0
    for _ in range(2):
        s0 = list(strls[0])
        if index == "opendml":
            n = sum(1 for c in chunks if c[0][:2] == b"00")
            s0.append(chunk(b"indx", struct.pack("<HBBI4s3IQII", 4, 0, 0, 1, chunks[0][0], 0, 0, 0, ix_pos, 0, n)))
        hdrl = lst(b"LIST", b"hdrl", [avih(streams, flags)] + [lst(b"LIST", b"strl", s0)] +
                   [lst(b"LIST", b"strl", s) for s in strls[1:]])
        movi_type = 12 + len(hdrl) + 8
        movi = b"movi"
        idx1 = b""
        ix = b""
        for cid, data, key in chunks:
            at = movi_type + len(movi)
            movi += chunk(cid, data)
            off = at if index == "absolute" else at - movi_type
            idx1 += cid + struct.pack("<III", 0x10 if key else 0, off, len(data))
            if cid[:2] == b"00":
                ix += struct.pack("<II", at + 8, len(data) | (0 if key else 0x80000000))
        if index == "opendml":
            ix_pos = movi_type + len(movi)
            movi += chunk(b"ix00", struct.pack("<HBBI4sQI", 2, 0, 1, len(ix) // 8, chunks[0][0], 0, 0) + ix)
        riff = b"AVI " + hdrl + b"LIST" + struct.pack("<I", len(movi)) + movi
        if index != "none":
            riff += chunk(b"idx1", idx1)
        data = b"RIFF" + struct.pack("<I", len(riff)) + riff
    return data


def frames(n, size, cid=b"00db", key_every=1):
    return [(cid, bytes((i * 31 + j * 7) & 255 for j in range(size)), i % key_every == 0) for i in range(n)]


def video(w, h, bits=24, compression=0, used=0, extra=b"", length=3, handler=b"\0\0\0\0"):
    return [strh(b"vids", handler, length=length), chunk(b"strf", bitmap(w, h, bits, compression, used, extra))]


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    pal = bytes(range(64))
    audio = [strh(b"auds", scale=1, rate=8000, length=40, sample_size=2), chunk(b"strf", wave(1, 1, 8000, 16))]
    av = frames(3, 24) + [(b"01wb", bytes(range(40)), True), (b"01wb", bytes(range(40)), True)]
    write("rgb24-idx1-relative.avi", avi([video(4, 2)], frames(3, 24), "relative"))
    write("rgb24-idx1-absolute.avi", avi([video(4, 2)], frames(3, 24), "absolute"))
    write("rgb24-opendml.avi", avi([video(4, 2)], frames(4, 24, key_every=2), "opendml"))
    write("rgb24-scanned.avi", avi([video(4, -2)], frames(3, 24), "none"))
    write("rgb24-pcm.avi", avi([video(4, 2), audio], av, "relative"))
    write("pal8.avi", avi([video(4, 2, 8, 0, 16, pal)], frames(2, 8), "relative"))
    write("pal4-clamped.avi", avi([video(8, 2, 4, 0, 999, pal)], frames(2, 8), "relative"))
    write("pal1.avi", avi([video(32, 2, 1, 0, 2, pal[:8])], frames(2, 8), "relative"))
    masks = struct.pack("<3I", 0xF800, 0x07E0, 0x001F)
    write("bitfields565.avi", avi([video(2, 2, 16, 3, 0, masks)], frames(2, 8), "relative"))
    write("bitfields-zero-mask.avi", avi([video(2, 2, 16, 3, 0, struct.pack("<3I", 0, 0x7E0, 0x1F))],
                                         frames(2, 8), "relative"))
    write("rgb555.avi", avi([video(2, 2, 16)], frames(2, 8), "relative"))
    write("bgrx32.avi", avi([video(2, 2, 32)], frames(2, 16), "relative"))
    write("yuy2.avi", avi([video(4, 2, 16, b"YUY2")], frames(2, 16), "relative"))
    write("uyvy-odd-width.avi", avi([video(3, 2, 16, b"UYVY")], frames(2, 16), "relative"))
    write("i420.avi", avi([video(4, 2, 12, b"I420")], frames(2, 12), "relative"))
    write("yv12-short-chunk.avi", avi([video(4, 4, 12, b"YV12")], frames(2, 10), "relative"))
    write("dropped-frames.avi", avi([video(4, 2, length=4)], frames(2, 24) + [(b"00db", b"", False)] + frames(1, 24),
                                    "relative"))
    write("mjpeg-header-only.avi", avi([video(16, 16, 24, b"MJPG")], [(b"00dc", b"\xff\xd8\xff\xd9", True)],
                                       "relative"))
    write("count-0.avi", avi([video(4, 2)], frames(2, 24), "relative", header_streams=0))
    write("count-100.avi", avi([video(4, 2)], frames(2, 24), "relative", header_streams=100))
    write("three-strl-two-declared.avi", avi([video(4, 2)] * 3, frames(2, 24), "relative", header_streams=2))
    write("strl-before-avih.avi", lst(b"RIFF", b"AVI ", [lst(b"LIST", b"hdrl", [lst(b"LIST", b"strl", video(4, 2)),
                                                                             avih(1)]),
                                                       lst(b"LIST", b"movi", [chunk(b"00db", bytes(24))])]))
    write("stray-strh-strf.avi", lst(b"RIFF", b"AVI ", [lst(b"LIST", b"hdrl", [avih(1), strh(b"vids"),
                                                                             chunk(b"strf", bitmap(4, 2, 24, 0)),
                                                                             lst(b"LIST", b"strl", video(4, 2))]),
                                                      lst(b"LIST", b"movi", [chunk(b"00db", bytes(24))])]))
    write("short-formats.avi", avi([[strh(b"vids", nbytes=20), chunk(b"strf", bytes(39))],
                                    [strh(b"auds", nbytes=30), chunk(b"strf", bytes(15))]],
                                   [(b"00db", bytes(24), True), (b"01wb", bytes(8), True)], "relative"))
    huge = bytearray(avi([video(4, 2)], frames(3, 24), "none"))
    pos = huge.find(b"00db", huge.find(b"movi"))
    huge[pos + 4:pos + 8] = struct.pack("<I", 0xFFFFFFF8)
    write("chunk-near-4gib.avi", bytes(huge))
    bad = bytearray(avi([video(4, 2)], frames(3, 24), "relative"))
    pos = bad.find(b"idx1") + 8
    bad[pos + 24:pos + 28] = struct.pack("<I", 0x7FFFFFF0)
    bad[pos + 44:pos + 48] = struct.pack("<I", 0xFFFFFFF0)
    write("idx1-outside-file.avi", bytes(bad))
    odml = bytearray(avi([video(4, 2)], frames(3, 24), "opendml"))
    pos = odml.find(b"indx") + 8
    odml[pos + 24:pos + 32] = struct.pack("<Q", 0x7FFFFFFFFFFF)
    write("opendml-index-outside-file.avi", bytes(odml))
    deep = chunk(b"JUNK", b"")
    for _ in range(120):
        deep = lst(b"LIST", b"hdrl", [deep])
    write("nested-too-deep.avi", lst(b"RIFF", b"AVI ", [deep]))
    write("truncated.avi", avi([video(4, 2)], frames(3, 24), "relative")[:300])
    for name, codec in (("ffmpeg-raw.avi", ["-c:v", "rawvideo", "-pix_fmt", "bgr24"]),
                        ("ffmpeg-mjpeg.avi", ["-c:v", "mjpeg"])):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=8x8:rate=25",
                        "-frames:v", "2"] + codec + [os.path.join(OUT, name)], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
