#!/usr/bin/env python3
"""Writes the seed corpus of picture_chain_fuzz into picture_chain/ (see
fuzz/PictureChainTarget.h for the byte layout: the first byte picks the part)."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "picture_chain")
os.makedirs(here, exist_ok=True)


def put(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(bytes(data))


def i16(v):
    return list(struct.pack("<h", v))


def u32(v):
    return list(struct.pack("<I", v & 0xFFFFFFFF))


# 0: resampler - bpp flag, sw, sh, dw, dh (each + 1), kernel, pixels.
pixels = [(i * 53) & 255 for i in range(200)]
put("resize-shrink-triangle", [0, 0, 95, 47, 40, 20, 4] + pixels)
put("resize-grow-lanczos-32bit", [0, 1, 16, 9, 70, 50, 10] + pixels)
put("resize-one-pixel", [0, 0, 0, 0, 30, 30, 11])
put("resize-battle-lemarie", [0, 0, 90, 3, 1, 60, 12] + pixels)
# 1: arrangement - sw, sh, ow, oh (low, high bit), clip enabled, L, T, R, B, masks,
#    mode, width, height, fill colour, source code, MPEG-2 flag, output code, interlaced.
put("arrange-letterbox-interlaced", [1, 199, 99, 150, 223, 1, 1] + i16(4) + i16(3) + i16(4) + i16(0) +
    [0, 4] + i16(5) + i16(4) + u32(0x102030) + [13, 1, 3, 1])
put("arrange-huge-clip-masks", [1, 20, 20, 30, 30, 0, 1] + i16(-30000) + i16(30000) + i16(500) + i16(-1) +
    [15, 6] + i16(0) + i16(0) + u32(0xFFFFFFFF) + [12, 0, 12, 0])
put("arrange-custom-size", [1, 50, 40, 60, 50, 0, 0] + [0] * 8 + [0, 2] + i16(300) + i16(-2) + u32(7) +
    [1, 0, 1, 0])
put("arrange-no-mode", [1, 10, 10, 10, 10, 0, 0] + [0] * 8 + [0, 7] + [0] * 8 + [0, 0, 0, 0])
# 2: mapping - output and reader rate (x8), decodes, count, inverse telecine, factors,
#    audio flag, samples, rate, modes.
put("mapping-pulldown", [2] + i16(240) + i16(192) + [1] + u32(11) + [0] + i16(4) + i16(5) + [0] + u32(0) +
    i16(0) + [2])
put("mapping-zero-rates", [2] + i16(0) + i16(-5) + [1] + u32(0) + [1] + i16(0) + i16(5) + [1] + u32(99) +
    i16(0) + [7])
put("mapping-field-rate-audio", [2] + i16(400) + i16(200) + [1] + u32(3) + [0] + i16(4) + i16(5) + [1] +
    u32(480000) + i16(32000) + [4])
# 3: a project - width, height, rate (x4), count, audio flag, samples, rate, then the file.
project = """object TMPEGEncodeJobFile
  Job.MPEG.Video.Width = 64
  Job.MPEG.Video.Height = 48
  Job.MPEG.Video.FrameRate = 4
  Job.SourceList = <
    item
      Video.InterlaceImage = True
      Video.TopFieldFirst = True
      Video.AspectRatio = 13
      Video.ImageArrange.ArrangeType = MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3
      Video.Clipping.Enabled = True
      Video.Clipping.Left = 3
      Video.Clipping.Top = 5
      Video.Clipping.TopMask = True
      Video.Enable32Pulldown = True
    end>
end
"""
put("project-pulldown-fill", [3, 71, 39] + i16(96) + [20, 1] + u32(48000) + i16(32000) + list(project.encode()))
put("project-field-double", [3, 31, 31] + i16(100) + [9, 0] + u32(0) + i16(0) + list(project.replace(
    "Video.Enable32Pulldown = True",
    "Video.EnableDeinterlace = True\n      Video.Deinterlace = VideoFilter_Deinterlace_Field_Double").encode()))
put("project-zero-frame-rate", [3, 10, 10] + i16(0) + [1, 0] + u32(0) + i16(0) + list(project.replace(
    "FrameRate = 4", "FrameRate = 0").encode()))
