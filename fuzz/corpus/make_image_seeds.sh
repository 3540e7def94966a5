#!/usr/bin/env bash
# Regenerates the seed corpora of the still-image fuzz targets (bmp, ppm, tga,
# jpeg): tiny pictures from ffmpeg, variants it does not write (edited bytes, or
# made with libjpeg by a throw-away C program), and damaged files.
# Usage: fuzz/corpus/make_image_seeds.sh   (from anywhere; needs ffmpeg, python3, cc, libjpeg)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/bmp" "$here/ppm" "$here/tga" "$here/jpeg"

still() { # output pix_fmt [encoder options...]
    local out=$1 fmt=$2
    shift 2
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=32x24:rate=1 -frames:v 1 \
        -vf format=yuv444p,crop=7:5 -pix_fmt "$fmt" "$@" "$out"
}

for f in bgr24 bgra pal8 rgb4_byte monob rgb565le rgb555le; do still "$here/bmp/$f.bmp" "$f"; done
still "$here/ppm/rgb24.ppm" rgb24
still "$here/ppm/rgb48.ppm" rgb48be
still "$here/tga/top.tga" bgr24 -rle 0
for f in yuvj420p yuvj422p yuvj444p; do still "$here/jpeg/$f.jpg" "$f" -q:v 5; done

python3 - "$here" <<'PY'
import struct, sys
d = sys.argv[1]
def read(p): return bytearray(open(f"{d}/{p}", "rb").read())
def write(p, b): open(f"{d}/{p}", "wb").write(bytes(b))

# Bitmaps: top-down, truncated, zero mask, run-length flag, core header.
b = read("bmp/bgr24.bmp")
off, w, h = struct.unpack_from("<IiI", b, 10)[0], struct.unpack_from("<i", b, 18)[0], struct.unpack_from("<i", b, 22)[0]
stride = (w * 3 + 3) // 4 * 4
rows = [b[off + r * stride: off + (r + 1) * stride] for r in range(h)]
t = b[:off] + b"".join(reversed(rows))
struct.pack_into("<i", t, 22, -h)
write("bmp/topdown.bmp", t)
write("bmp/truncated.bmp", b[: len(b) - 5])
m = read("bmp/rgb565le.bmp")
struct.pack_into("<I", m, 58, 0)
write("bmp/zero-mask.bmp", m)
r = read("bmp/pal8.bmp")
struct.pack_into("<I", r, 30, 1)
write("bmp/rle8-flag.bmp", r)
core = bytearray(b"BM") + struct.pack("<IHHI", 0, 0, 0, 14 + 12 + 6) + struct.pack("<IHHHH", 12, 9, 2, 1, 1)
core += bytes([0, 0, 0, 0x33, 0x22, 0x11]) + bytes([0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0])
struct.pack_into("<I", core, 2, len(core))
write("bmp/core-1bit.bmp", core)

# PPM: other maxima, a comment (refused), truncated.
write("ppm/max15.ppm", b"P6\n2 2\n15\n" + bytes([0, 5, 15, 7, 9, 30, 1, 2, 3, 15, 15, 15]))
write("ppm/max1000.ppm", b"P6\n2 1\n1000\n" + bytes([3, 0xE8, 0, 0, 1, 0xF4, 0x12, 0x34, 0, 1, 2, 0]))
write("ppm/comment.ppm", b"P6\n# hand\n1 1\n255\n" + bytes([1, 2, 3]))
p = read("ppm/rgb24.ppm")
write("ppm/truncated.ppm", p[: len(p) - 4])

# TGA: bottom-up, right to left, image ID, truncated.
t = read("tga/top.tga")
w, h = struct.unpack_from("<HH", t, 12)
px = t[18: 18 + w * h * 3]
rows = [px[r * w * 3:(r + 1) * w * 3] for r in range(h)]
bu = t[:18] + b"".join(reversed(rows)) + t[18 + w * h * 3:]
bu[17] = 0
write("tga/bottom.tga", bu)
rl = bytearray(t)
rl[17] = 0x30
write("tga/right-to-left.tga", rl)
idt = t[:18] + b"ident" + t[18:]
idt[0] = 5
write("tga/image-id.tga", idt)
write("tga/truncated.tga", t[: 18 + w * 3])
rle = bytearray(t)
rle[2] = 10
write("tga/run-length-type.tga", rle)

# JPEG: truncated in the scan.
j = read("jpeg/yuvj420p.jpg")
write("jpeg/truncated.jpg", j[: len(j) * 3 // 4])
PY

# Greyscale, progressive and CMYK JPEG files with libjpeg.
cat > "$work/seeds.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>
static void make(const char* path, int comps, J_COLOR_SPACE in, int progressive, int ycck) {
    struct jpeg_compress_struct c; struct jpeg_error_mgr e;
    unsigned char px[9 * 4]; JSAMPROW row = px;
    FILE* f = fopen(path, "wb");
    if (!f) exit(1);
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 9; c.image_height = 7; c.input_components = comps; c.in_color_space = in;
    jpeg_set_defaults(&c);
    if (ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, 80, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        for (int i = 0; i < 9 * comps; ++i) px[i] = (unsigned char)(i * 29 + c.next_scanline * 41);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c); jpeg_destroy_compress(&c); fclose(f);
}
int main(int argc, char** argv) {
    (void)argc;
    char p[4096];
    snprintf(p, sizeof p, "%s/grey.jpg", argv[1]); make(p, 1, JCS_GRAYSCALE, 0, 0);
    snprintf(p, sizeof p, "%s/grey-progressive.jpg", argv[1]); make(p, 1, JCS_GRAYSCALE, 1, 0);
    snprintf(p, sizeof p, "%s/colour-progressive.jpg", argv[1]); make(p, 3, JCS_RGB, 1, 0);
    snprintf(p, sizeof p, "%s/cmyk.jpg", argv[1]); make(p, 4, JCS_CMYK, 0, 0);
    snprintf(p, sizeof p, "%s/ycck.jpg", argv[1]); make(p, 4, JCS_CMYK, 0, 1);
    return 0;
}
C
cc -o "$work/seeds" "$work/seeds.c" -ljpeg
"$work/seeds" "$here/jpeg"
