// JPEG through libjpeg(-turbo). The library reports errors by calling a function
// that must not return; its default ends the process, so ours jumps back to the
// call that started the work. The code between setjmp and the library holds only
// plain data, so the jump skips no destructor. Warnings (a truncated file among
// them) are ignored and the library fills in what is missing.
#include "base/Format.h"
#include "sources/graphic/GraphicFile.h"
#include "sources/graphic/GraphicWriters.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

namespace korvane {
namespace {

// Our own failure codes beside the library's message codes.
enum : int {
    kJpegOK = 0,
    kJpegUnsupportedColour = -1,
    kJpegSizeChanged = -2,
    kJpegTooManyScans = -3,
    kJpegBadSize = -4,
    kJpegUnknown = -5, // the library gave no message code
};
// A progressive file may hold any number of scans; past this many it is a hostile
// one (each scan costs a pass over the whole picture).
constexpr int kMaxScans = 1000;

struct TJpegErrorManager {
    jpeg_error_mgr Library; // first, so the library's pointer is ours
    jmp_buf Jump;
    int Code;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
    if (e->Code == kJpegOK) e->Code = cinfo->err->msg_code;
    std::longjmp(e->Jump, 1);
}
void JpegEmitMessage(j_common_ptr, int) {}
void JpegOutputMessage(j_common_ptr) {}

void InstallErrorManager(TJpegErrorManager& e) {
    jpeg_std_error(&e.Library);
    e.Library.error_exit = JpegErrorExit;
    e.Library.emit_message = JpegEmitMessage;
    e.Library.output_message = JpegOutputMessage;
    e.Code = kJpegOK;
}

void JpegScanLimit(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        reinterpret_cast<TJpegErrorManager*>(cinfo->err)->Code = kJpegTooManyScans;
        JpegErrorExit(cinfo);
    }
}

struct TJpegHeader {
    int32_t Width;
    int32_t Height;
};

bool SupportedColourSpace(const jpeg_decompress_struct& cinfo) {
    return (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1) ||
           ((cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) &&
            cinfo.num_components == 3);
}

// Reads the header and, when target is not null, decodes into it (the picture
// must then have the expected size). Returns kJpegOK or a failure code.
int RunDecompress(const uint8_t* data, size_t size, TJpegHeader* header, const TJpegHeader* expected,
                  uint8_t* row0, int64_t stride) {
    jpeg_decompress_struct cinfo;
    TJpegErrorManager err;
    jpeg_progress_mgr progress;
    InstallErrorManager(err);
    cinfo.err = &err.Library;
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err.Code == kJpegOK ? kJpegUnknown : err.Code;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = JpegScanLimit;
    cinfo.progress = &progress;
    // Coefficient buffers of progressive files are the only large allocations.
    cinfo.mem->max_memory_to_use = 2 * TDIB::MaxBytes;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    int code = kJpegOK;
    if (!SupportedColourSpace(cinfo)) {
        code = kJpegUnsupportedColour;
    } else if (cinfo.image_width < 1 || cinfo.image_height < 1 || cinfo.image_width > TDIB::MaxSide ||
               cinfo.image_height > TDIB::MaxSide ||
               int64_t(cinfo.image_width) * 3 * cinfo.image_height > TDIB::MaxBytes) {
        code = kJpegBadSize;
    } else {
        header->Width = static_cast<int32_t>(cinfo.image_width);
        header->Height = static_cast<int32_t>(cinfo.image_height);
    }
    if (code == kJpegOK && row0) {
        cinfo.out_color_space = JCS_EXT_BGR;
        cinfo.scale_num = 1;
        cinfo.scale_denom = 1;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = TRUE;
        cinfo.quantize_colors = FALSE;
        jpeg_start_decompress(&cinfo);
        if (int64_t(cinfo.output_width) != expected->Width ||
            int64_t(cinfo.output_height) != expected->Height || cinfo.output_components != 3) {
            code = kJpegSizeChanged;
            jpeg_abort_decompress(&cinfo);
        } else {
            JSAMPROW rows[16];
            while (cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION first = cinfo.output_scanline;
                const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = row0 + int64_t(first + i) * stride;
                if (jpeg_read_scanlines(&cinfo, rows, count) == 0)
                    break; // cannot happen with a memory source
            }
            jpeg_finish_decompress(&cinfo);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return code;
}

[[noreturn]] void ThrowJpegError(int code) {
    switch (code) {
    case kJpegUnsupportedColour:
        throw EInvalidGraphic("CMYK and other non-RGB JPEG images are not supported");
    case kJpegSizeChanged:
        throw EInvalidGraphic("Cannot change the size of a JPEG image");
    case kJpegTooManyScans:
        throw EInvalidGraphic("The JPEG image has too many scans");
    case kJpegBadSize:
        throw EInvalidGraphic("The picture is too large");
    case kJpegUnknown:
        throw EInvalidGraphic("JPEG error #0");
    default:
        throw EInvalidGraphic(Format("JPEG error #%d", code));
    }
}

} // namespace

TGraphicSize ReadJPEGHeader(const uint8_t* data, size_t size) {
    // An empty buffer has no header (the library would report a warning and
    // an empty input).
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) throw EInvalidGraphic("Not a JPEG file");
    TJpegHeader header{0, 0};
    const int code = RunDecompress(data, size, &header, nullptr, nullptr, 0);
    if (code != kJpegOK) ThrowJpegError(code);
    return {header.Width, header.Height};
}

void DecodeJPEG(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) throw EInvalidGraphic("Not a JPEG file");
    TJpegHeader header{0, 0};
    const TJpegHeader wanted{expected.Width, expected.Height};
    const int code = RunDecompress(data, size, &header, &wanted, target.Row0, target.Stride);
    if (code != kJpegOK) ThrowJpegError(code);
}

namespace {

// Compresses into a buffer the library allocates; *out and *outSize stay valid
// (and must be freed) also after a failure.
int RunCompress(const TDIB& image, int quality, unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct cinfo;
    TJpegErrorManager err;
    InstallErrorManager(err);
    cinfo.err = &err.Library;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        return err.Code == kJpegOK ? kJpegUnknown : err.Code;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(image.Width());
    cinfo.image_height = static_cast<JDIMENSION>(image.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(image.Row0() + int64_t(first + i) * image.Stride());
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return kJpegOK;
}

} // namespace

std::vector<uint8_t> EncodeJPEG(const TDIB& image, int32_t quality) {
    if (image.Empty()) throw EInvalidGraphic("The picture has no pixels");
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int code = RunCompress(image, std::clamp<int32_t>(quality, 0, 100), &buffer, &size);
    std::vector<uint8_t> bytes;
    if (code == kJpegOK && buffer) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    if (code != kJpegOK) ThrowJpegError(code);
    return bytes;
}

} // namespace korvane
