/*
 * Keeps padded planar YUV pictures for the encoder in recycled memory and moves pixels between
 * them and caller images. TPixelBufferPool hands out buffers by exact byte size under one mutex. A
 * TStore owns one such buffer along with its format, and gives the buffer back when the last image
 * sharing it through shared_ptr is destroyed. Attach derives the three plane pointers from the
 * store: Y followed directly by Cb and then Cr, with strides equal to the plane widths. SetPicture
 * and GetPicture either copy planar data row by row or call a converter kernel, chosen from the
 * function set by source format and chroma format.
 */
#include "video/YUVImage.h"

#include "base/MPEGError.h"
#include "video/kernels/FuncSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace korvane {

namespace {

// Pixel buffers are recycled: an encode frees and allocates pictures of one size
// all the time, and fresh pages from the system cost a page fault every 4 KiB,
// serialised between threads. Pictures of a few hundred KiB and more are carved
// from 2 MiB-aligned slabs marked for transparent huge pages, so the pictures an
// encode holds in flight at its start fault once per 2 MiB instead of once per
// 4 KiB. Bounded: past the limit a slab whose buffers are all back is released.
class TPixelBufferPool {
public:
    // Reuse needs an exact size match. The free list is searched from its end, so the most
    // recently returned buffer of that size is handed out first.
    uint8_t* Take(size_t bytes) {
        std::lock_guard guard(lock_);
        for (size_t i = free_.size(); i-- > 0;) {
            if (free_[i].bytes != bytes) continue;
            const TFree f = free_[i];
            free_.erase(free_.begin() + static_cast<ptrdiff_t>(i));
            // held_ counts only the bytes sitting in the free list, not the bytes handed out.
            held_ -= bytes;
            ++slabs_[f.slab].out;
            return f.buffer;
        }
        // No match, so a new slab is made: large requests share a slab sized in multiples of 2
        // MiB, and small ones get a slab of their own holding one buffer.
        const bool carve = bytes >= kCarveFrom;
        const size_t count = carve ? std::max<size_t>(1, kSlabBytes / bytes) : 1;
        // Example: 600 KiB requests give count = 2 MiB / 600 KiB = 3 and a slab of 1800 KiB,
        // rounded up to 2 MiB; a 3 MiB request gives count 1 and a 4 MiB slab. Small sizes are
        // rounded up to 32, since aligned_alloc wants a size that is a multiple of the alignment.
        const size_t slabBytes =
            carve ? (count * bytes + kSlabBytes - 1) / kSlabBytes * kSlabBytes : (bytes + 31) / 32 * 32;
        auto* base = static_cast<uint8_t*>(std::aligned_alloc(carve ? kSlabBytes : 32, slabBytes));
        if (!base) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
        if (carve) madvise(base, slabBytes, MADV_HUGEPAGE); // advice only: failure changes nothing
#endif
        // The first buffer is returned at once, so out starts at 1 and the remaining count-1
        // buffers go to the free list.
        slabs_[base] = TSlab{count, 1};
        for (size_t k = 1; k < count; ++k) {
            free_.push_back({base + k * bytes, bytes, base});
            held_ += bytes;
        }
        return base;
    }
    // buffer must come from Take, and bytes should be the size it was taken with, because reuse
    // matches that exact size. A null buffer is ignored.
    void Give(uint8_t* buffer, size_t bytes) {
        if (!buffer) return;
        std::lock_guard guard(lock_);
        uint8_t* slab = SlabOf(buffer);
        free_.push_back({buffer, bytes, slab});
        held_ += bytes;
        // Lowering out lets ReleaseIdleSlabs tell when every buffer of this slab is back.
        --slabs_[slab].out;
        // Trimming starts only once free bytes exceed 96 MiB, and a slab with any buffer still out
        // is kept.
        if (held_ > kLimit) ReleaseIdleSlabs();
    }

private:
    // A free buffer, its size, and the slab it was carved from.
    struct TFree {
        uint8_t* buffer;
        size_t bytes;
        uint8_t* slab;
    };
    // count buffers were carved from the slab, and out of them are with callers.
    struct TSlab {
        size_t count = 0, out = 0;
    };
    static constexpr size_t kLimit = size_t{96} << 20;
    static constexpr size_t kSlabBytes = size_t{2} << 20;
    static constexpr size_t kCarveFrom = size_t{256} << 10;

    // The slab holding buffer: the last slab starting at or before it.
    uint8_t* SlabOf(uint8_t* buffer) const {
        // Slabs are keyed by their start address, and upper_bound finds the first key above
        // buffer, so the entry before it is the slab holding buffer. A buffer that did not come
        // from Take breaks this lookup.
        auto it = slabs_.upper_bound(buffer);
        return std::prev(it)->first;
    }
    // Walks the slabs in address order and stops as soon as held_ is back under the limit, so some
    // idle slabs may stay allocated.
    void ReleaseIdleSlabs() {
        for (auto it = slabs_.begin(); it != slabs_.end() && held_ > kLimit;) {
            if (it->second.out != 0) {
                ++it;
                continue;
            }
            uint8_t* slab = it->first;
            // Iterates backwards so that erasing does not shift entries still to be visited.
            for (size_t i = free_.size(); i-- > 0;)
                if (free_[i].slab == slab) {
                    held_ -= free_[i].bytes;
                    free_.erase(free_.begin() + static_cast<ptrdiff_t>(i));
                }
            // Every buffer of this slab was free and has just been dropped from the list, so none
            // of them can be handed out after the slab is freed.
            std::free(slab);
            it = slabs_.erase(it);
        }
    }

    std::mutex lock_;
    std::vector<TFree> free_;
    // An ordered map keyed by slab start, which SlabOf's address lookup needs.
    std::map<uint8_t*, TSlab> slabs_;
    size_t held_ = 0;
};

// Never destroyed: stores may be released during static destruction.
TPixelBufferPool& PixelBuffers() {
    static auto* pool = new TPixelBufferPool;
    return *pool;
}

} // namespace

// size is the picture's bytes; allocated is the padded size taken from the pool, and it is given
// back unchanged so that reuse finds an exact match.
struct TMPEGVideoEncoder_YUVImage::TStore {
    TMPEGVideoEncoder_ImageFormat format;
    uint8_t* buffer = nullptr;
    size_t size = 0, allocated = 0;
    ~TStore() { PixelBuffers().Give(buffer, allocated); }
};

// Pads both dimensions up to multiples of 16 and keeps the requested size as EncodeWidth and
// EncodeHeight. Example: 1920x1080 becomes 1920x1088, with chroma 960x544 for 4:2:0 and 960x1088
// otherwise.
TMPEGVideoEncoder_ImageFormat MakeImageFormat(int32_t yuvFormat, int32_t width, int32_t height,
                                              bool interlaced) {
    TMPEGVideoEncoder_ImageFormat f;
    f.YUVFormat = yuvFormat;
    f.Width = (width + 15) / 16 * 16;
    f.Height = (height + 15) / 16 * 16;
    f.ChromaWidth = f.Width / 2;
    f.ChromaHeight = yuvFormat == MPEGVideoEncoder_YUVFormat_420 ? f.Height / 2 : f.Height;
    f.EncodeWidth = width;
    f.EncodeHeight = height;
    f.Interlaced = interlaced;
    return f;
}

TMPEGVideoEncoder_YUVImage::TMPEGVideoEncoder_YUVImage(const TMPEGVideoEncoder_ImageFormat& format) {
    auto store = std::make_shared<TStore>();
    store->format = format;
    // Example for 1920x1088 4:2:0: 2088960 luma bytes plus 2 × 960 × 544 = 1044480 chroma bytes
    // gives 3133440 in all; allocated then becomes 3133568.
    store->size = static_cast<size_t>(format.Width) * format.Height +
                  2 * static_cast<size_t>(format.ChromaWidth) * format.ChromaHeight;
    // 32-byte aligned with spare bytes: kernels may read a little past a block.
    const size_t allocated = (store->size + 128 + 31) / 32 * 32;
    store->buffer = PixelBuffers().Take(allocated);
    store->allocated = allocated;
    // Only the spare tail is zeroed; the picture bytes keep whatever the pooled buffer held until
    // a caller writes or clears them.
    std::memset(store->buffer + store->size, 0, allocated - store->size);
    // store_ must be set before Attach, which reads the format and buffer from it.
    store_ = std::move(store);
    Attach();
}

// Shares an existing store: both images see the same pixels, and the buffer goes back to the pool
// only when the last of them is destroyed.
TMPEGVideoEncoder_YUVImage::TMPEGVideoEncoder_YUVImage(std::shared_ptr<TStore> store)
    : store_(std::move(store)) {
    Attach();
}

std::unique_ptr<TMPEGVideoEncoder_YUVImage>
TMPEGVideoEncoder_YUVImage::CreateShared(const TMPEGVideoEncoder_YUVImage& other) {
    return std::unique_ptr<TMPEGVideoEncoder_YUVImage>(new TMPEGVideoEncoder_YUVImage(other.store_));
}

// Planes are packed with no row padding, so the whole picture is one contiguous block of
// store_->size bytes; SetPicture relies on this for its single memcpy.
void TMPEGVideoEncoder_YUVImage::Attach() {
    format_ = store_->format;
    strides_[0] = format_.Width;
    rows_[0] = format_.Height;
    strides_[1] = strides_[2] = format_.ChromaWidth;
    rows_[1] = rows_[2] = format_.ChromaHeight;
    planes_[0] = store_->buffer;
    planes_[1] = planes_[0] + static_cast<size_t>(strides_[0]) * rows_[0];
    planes_[2] = planes_[1] + static_cast<size_t>(strides_[1]) * rows_[1];
}

size_t TMPEGVideoEncoder_YUVImage::BufferSize() const {
    return store_->size;
}

void TMPEGVideoEncoder_YUVImage::Clear() {
    std::memset(planes_[0], 0, static_cast<size_t>(strides_[0]) * rows_[0]);
    // One memset covers Cb and Cr because Cr starts right after Cb.
    std::memset(planes_[1], 128, 2 * static_cast<size_t>(strides_[1]) * rows_[1]);
}

// Either the requested size or the padded size is accepted; any other size, or null pixels,
// throws.
void TMPEGVideoEncoder_YUVImage::CheckSize(const TMPEGVideoEncoder_ImageDescriptor& d) const {
    const bool widthOk = d.Width == format_.EncodeWidth || d.Width == format_.Width;
    const bool heightOk = d.Height == format_.EncodeHeight || d.Height == format_.Height;
    if (!widthOk || !heightOk || !d.Pixels) throw EMPEGVideoEncoderYUVError(0xD0612029);
}

namespace {
// Converter slot of a packed source format; -1 for the others.
int ConverterIndex(int32_t format) {
    switch (format) {
    case MPEGVideoEncoder_ImageFormat_BGR24:
        return ColorSource_RGB24;
    case MPEGVideoEncoder_ImageFormat_BGRX32:
        return ColorSource_RGB32;
    case MPEGVideoEncoder_ImageFormat_UYVY:
        return ColorSource_CbYCrY;
    case MPEGVideoEncoder_ImageFormat_YUYV:
        return ColorSource_YCbYCr;
    default:
        return -1;
    }
}
// Bytes per row when the descriptor gives no stride. BGR24 rows are rounded up to a multiple of 4
// bytes (width 101 gives 303, which becomes 304). BGRX32 uses 4 bytes per pixel, and every other
// format 2.
int32_t DefaultStride(int32_t format, int32_t width) {
    switch (format) {
    case MPEGVideoEncoder_ImageFormat_BGR24:
        return (width * 3 + 3) & ~3;
    case MPEGVideoEncoder_ImageFormat_BGRX32:
        return width * 4;
    default:
        return width * 2;
    }
}
} // namespace

void TMPEGVideoEncoder_YUVImage::SetPicture(const TMPEGVideoEncoder_ImageDescriptor& d,
                                            const TMPEGVideoEncoder_ColorTables* tables,
                                            const TMPEGVideoEncodeFuncSet& funcs) {
    // A descriptor of format None only clears the picture.
    if (d.Format == MPEGVideoEncoder_ImageFormat_None) {
        Clear();
        return;
    }
    CheckSize(d);
    // rounded means the source covers the whole padded picture, so no margin is left needing a
    // clear.
    const bool rounded = d.Width == format_.Width && d.Height == format_.Height;
    // Selects the converter column: 0 for 4:2:0 and 1 for any other chroma format.
    const int chromaSlot = format_.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 0 : 1;

    if (d.Format == MPEGVideoEncoder_ImageFormat_YUV420Planar ||
        d.Format == MPEGVideoEncoder_ImageFormat_YUV422Planar) {
        const int32_t wanted = d.Format == MPEGVideoEncoder_ImageFormat_YUV420Planar
                                   ? MPEGVideoEncoder_YUVFormat_420
                                   : MPEGVideoEncoder_YUVFormat_422;
        if (format_.YUVFormat != wanted) throw EMPEGVideoEncoderYUVError(0xD0612029);
        const uint8_t* src = static_cast<const uint8_t*>(d.Pixels);
        // A planar source of the padded size has exactly this image's layout, so one copy fills
        // all three planes.
        if (rounded) {
            std::memcpy(planes_[0], src, store_->size);
            return;
        }
        // Clearing first leaves the right and bottom padding at luma 0 and chroma 128.
        Clear();
        const int32_t vf = format_.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 2 : 1;
        // Planar sources are read tightly packed, with luma rows of d.Width and chroma rows of
        // d.Width/2, one plane after another; d.Stride is not used here. Example: 1920x1080 into a
        // 1920x1088 4:2:0 image copies 1080 luma rows and 540 rows per chroma plane, leaving 8
        // luma rows cleared.
        for (int32_t r = 0; r < d.Height; ++r, src += d.Width)
            std::memcpy(YRow(r), src, d.Width);
        const int32_t cw = d.Width / 2, ch = d.Height / vf;
        for (int plane = 1; plane <= 2; ++plane)
            for (int32_t r = 0; r < ch; ++r, src += cw)
                std::memcpy(planes_[plane] + static_cast<size_t>(r) * strides_[plane], src, cw);
        return;
    }

    const int slot = ConverterIndex(d.Format);
    // A format with no converter slot, or no kernel in funcs for this chroma format, throws before
    // any pixel is written.
    if (slot < 0 || !funcs.ToYUV[slot][chromaSlot]) throw EMPEGVideoEncoderYUVError(0xD0612029);
    if (!rounded) Clear();
    // A zero stride means the rows are packed as DefaultStride computes.
    const int32_t stride = d.Stride ? d.Stride : DefaultStride(d.Format, d.Width);
    funcs.ToYUV[slot][chromaSlot](static_cast<const uint8_t*>(d.Pixels), stride, d.Width, d.Height,
                                  format_.Interlaced, tables, planes_[0], strides_[0], planes_[1], planes_[2],
                                  strides_[1]);
}

// Mirrors SetPicture: only d.Width × d.Height pixels are written out, so the padding is dropped,
// and the caller's buffer is not cleared first.
void TMPEGVideoEncoder_YUVImage::GetPicture(const TMPEGVideoEncoder_ImageDescriptor& d,
                                            const TMPEGVideoEncoder_ColorTables* tables,
                                            const TMPEGVideoEncodeFuncSet& funcs) const {
    CheckSize(d);
    const int chromaSlot = format_.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 0 : 1;
    if (d.Format == MPEGVideoEncoder_ImageFormat_YUV420Planar ||
        d.Format == MPEGVideoEncoder_ImageFormat_YUV422Planar) {
        const int32_t wanted = d.Format == MPEGVideoEncoder_ImageFormat_YUV420Planar
                                   ? MPEGVideoEncoder_YUVFormat_420
                                   : MPEGVideoEncoder_YUVFormat_422;
        if (format_.YUVFormat != wanted) throw EMPEGVideoEncoderYUVError(0xD0612029);
        uint8_t* dst = static_cast<uint8_t*>(d.Pixels);
        const int32_t vf = format_.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 2 : 1;
        // The destination gets the same packed planar layout that SetPicture reads: Y rows, then
        // Cb, then Cr.
        for (int32_t r = 0; r < d.Height; ++r, dst += d.Width)
            std::memcpy(dst, YRow(r), d.Width);
        const int32_t cw = d.Width / 2, ch = d.Height / vf;
        for (int plane = 1; plane <= 2; ++plane)
            for (int32_t r = 0; r < ch; ++r, dst += cw)
                std::memcpy(dst, planes_[plane] + static_cast<size_t>(r) * strides_[plane], cw);
        return;
    }
    const int slot = ConverterIndex(d.Format);
    if (slot < 0 || !funcs.FromYUV[slot][chromaSlot]) throw EMPEGVideoEncoderYUVError(0xD0612029);
    const int32_t stride = d.Stride ? d.Stride : DefaultStride(d.Format, d.Width);
    funcs.FromYUV[slot][chromaSlot](static_cast<uint8_t*>(d.Pixels), stride, d.Width, d.Height,
                                    format_.Interlaced, tables, planes_[0], strides_[0], planes_[1],
                                    planes_[2], strides_[1]);
}

} // namespace korvane
