#!/usr/bin/env python3
"""Seeds for ivtc_cache_fuzz: cache blocks with old and new keys, whole, cut short,
with huge and negative field counts."""
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ivtc_cache")
os.makedirs(out, exist_ok=True)


def key(version, name, fields, tff=1):
    k = bytearray(294 if version == 4 else 298)
    k[0] = version
    k[1] = len(name)
    k[2:2 + len(name)] = name
    struct.pack_into("<qdqqiB", k, 257, 12345, 46000.5, 0, max(fields // 2, 0), fields, tff)
    if version == 5:
        struct.pack_into("<I", k, 294, 0xDEADBEEF)
    return bytes(k)


def arrays(n):
    return struct.pack("<%di" % n, *range(n)) + struct.pack("<%di" % n, *([-1] * n))


seeds = {
    "new_whole": key(5, b"CLIP.AVI", 9) + arrays(9),
    "old_whole": key(4, b"/HOME/CLIP.AVI", 5) + arrays(5),
    "new_short": key(5, b"CLIP.AVI", 9) + arrays(9)[:40],
    "huge_count": key(5, b"X", 0x7FFFFFFF) + arrays(3),
    "negative_count": key(5, b"X", -5) + arrays(3),
    "empty_source": key(5, b"EMPTY.AVI", 0),
    "key_only_cut": key(5, b"CLIP.AVI", 9)[:200],
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
