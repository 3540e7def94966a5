#!/usr/bin/env python3
"""Writes the seed corpus of wave_file_fuzz into fuzz/corpus/wave_file/: short
files of each format the WAVE source decodes (made with the ffmpeg program) and
hand-made damaged ones. Every file stays under 4 KiB."""
import os
import struct
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wave_file")
LIMIT = 4096


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    pad = b"\0" if declared is None and len(body) & 1 else b""
    return cid + struct.pack("<I", size) + body + pad


def riff(*chunks, form=b"WAVE"):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, ch, rate, byterate, align, bits, extra=b""):
    head = struct.pack("<HHIIHH", tag, ch, rate, byterate, align, bits)
    return head + (struct.pack("<H", len(extra)) + extra if extra else b"")


def ffmpeg(name, seconds, rate, channels, args, ext=".wav"):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, name + ext)
        expr = "0.6*sin(440*2*PI*t)" + ("|0.4*sin(1250*2*PI*t)" if channels == 2 else "")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"aevalsrc={expr}:s={rate}:d={seconds}"] + args + [path], check=True)
        with open(path, "rb") as f:
            return f.read()


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {
        "pcm16-mono.wav": ffmpeg("a", 0.1, 8000, 1, ["-c:a", "pcm_s16le"]),
        "pcm8-stereo.wav": ffmpeg("a", 0.1, 8000, 2, ["-c:a", "pcm_u8"]),
        "float-extensible.wav": ffmpeg("a", 0.05, 8000, 2, ["-c:a", "pcm_f32le"]),
        "pcm24-extensible.wav": ffmpeg("a", 0.05, 8000, 2, ["-c:a", "pcm_s24le"]),
        "ima-adpcm.wav": ffmpeg("a", 0.5, 8000, 1, ["-c:a", "adpcm_ima_wav"]),
        "ms-adpcm.wav": ffmpeg("a", 0.5, 8000, 1, ["-c:a", "adpcm_ms"]),
        "mu-law.wav": ffmpeg("a", 0.2, 8000, 1, ["-c:a", "pcm_mulaw"]),
        "a-law.wav": ffmpeg("a", 0.2, 8000, 1, ["-c:a", "pcm_alaw"]),
        "mp3.wav": ffmpeg("a", 0.5, 8000, 1, ["-c:a", "libmp3lame", "-b:a", "8k"]),
        "mp2.wav": ffmpeg("a", 0.3, 16000, 1, ["-c:a", "mp2", "-b:a", "32k"]),
        "ac3.wav": ffmpeg("a", 0.2, 32000, 1, ["-c:a", "ac3", "-b:a", "32k"]),
    }
    adts = ffmpeg("a", 0.3, 16000, 1, ["-c:a", "aac", "-b:a", "24k", "-f", "adts"], ".aac")
    files["aac-adts.wav"] = riff(chunk(b"fmt ", fmt(0xFF, 1, 16000, 3000, 1, 0)), chunk(b"data", adts))
    pcm = fmt(1, 2, 44100, 176400, 4, 16)
    data = bytes((i * 37 + 11) & 0xFF for i in range(400))
    files.update({
        "odd-list.wav": riff(chunk(b"fmt ", pcm), chunk(b"LIST", b"x" * 27), chunk(b"data", data)),
        "zero-data.wav": riff(chunk(b"fmt ", pcm), chunk(b"data", b"")),
        "cut-data.wav": riff(chunk(b"fmt ", pcm), chunk(b"data", data, 4000)),
        "unknown-length.wav": riff(chunk(b"fmt ", pcm), chunk(b"data", data, 0xFFFFFFFF)),
        "huge-chunk.wav": riff(chunk(b"fmt ", pcm), chunk(b"data", data), chunk(b"junk", b"j" * 8, 0xFFFFFFF8)),
        "zero-align.wav": riff(chunk(b"fmt ", fmt(1, 2, 44100, 176400, 0, 16)), chunk(b"data", data)),
        "zero-rate.wav": riff(chunk(b"fmt ", fmt(1, 2, 44100, 0, 4, 16)), chunk(b"data", data)),
        "tiny-fmt.wav": riff(chunk(b"fmt ", pcm[:14]), chunk(b"data", data)),
        "huge-fmt.wav": riff(chunk(b"fmt ", pcm, 0x10001), chunk(b"data", data)),
        "foreign-guid.wav": riff(chunk(b"fmt ", fmt(0xFFFE, 2, 44100, 176400, 4, 16,
                                                    struct.pack("<HIH", 16, 3, 1) + b"\x5a" * 14)),
                                 chunk(b"data", data)),
        "odd-ima-align.wav": riff(chunk(b"fmt ", fmt(0x11, 1, 8000, 4055, 3, 4, struct.pack("<H", 3))),
                                  chunk(b"data", data)),
    })
    # Damaged compressed data: cut inside a frame, and bytes flipped.
    mp3 = files["mp3.wav"]
    files["mp3-cut.wav"] = mp3[: len(mp3) * 2 // 3]
    ima = bytearray(files["ima-adpcm.wav"])
    for i in range(60, len(ima), 97):
        ima[i] ^= 0xA5
    files["ima-adpcm-damaged.wav"] = bytes(ima)
    ac3 = bytearray(files["ac3.wav"])
    for i in range(80, len(ac3), 53):
        ac3[i] ^= 0x3C
    files["ac3-damaged.wav"] = bytes(ac3)
    for name, content in files.items():
        if len(content) > LIMIT:
            sys.exit(f"{name} is {len(content)} bytes, over {LIMIT}")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
