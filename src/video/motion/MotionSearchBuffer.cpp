// Per-picture search buffers: quarter-scale luma (frame and fields) and the RGB copy.
#include "video/kernels/ColorTables.h"
#include "video/motion/MotionSearch.h"

namespace korvane {

// The base kind keeps only the frame's picture and derives no plane from it, so the function set
// goes unused.
TMotionSearchBuffer::TMotionSearchBuffer(const TMotionSearchFrame& frame, const TMPEGVideoEncodeFuncSet&)
    : picture_(frame.Picture()) {}

TMotionSearchBuffer_FrameMode_ZoomSearch::TMotionSearchBuffer_FrameMode_ZoomSearch(const TMotionSearchFrame& frame,
                                                                                   const TMPEGVideoEncodeFuncSet& fs)
    : TMotionSearchBuffer(frame, fs) {
    // quarter_ holds one value per 4x4 luma block, row-major with row length qw. Entry i*qw+j is
    // what fs.Sum4x4 returns for the block whose top-left sample is at row 4i, column 4j.
    const int32_t qw = QWidth(), qh = QHeight();
    quarter_.resize(static_cast<size_t>(qw) * qh);
    for (int i = 0; i < qh; ++i) {
        const uint8_t* row = picture_.Y + static_cast<ptrdiff_t>(4 * i) * picture_.YStride;
        for (int j = 0; j < qw; ++j) quarter_[i * qw + j] = static_cast<int16_t>(fs.Sum4x4(row + 4 * j, picture_.YStride));
    }
}

TMotionSearchBuffer_FieldMode_ZoomSearch::TMotionSearchBuffer_FieldMode_ZoomSearch(const TMotionSearchFrame& frame,
                                                                                   const TMPEGVideoEncodeFuncSet& fs)
    : TMotionSearchBuffer_FrameMode_ZoomSearch(frame, fs) {
    const int32_t qw = QWidth(), qh = QHeight();
    top_.resize(static_cast<size_t>(qw) * qh);
    bottom_.resize(static_cast<size_t>(qw) * qh);
    for (int i = 0; i < qh; ++i) {
        const uint8_t* row = picture_.Y + static_cast<ptrdiff_t>(4 * i) * picture_.YStride;
        for (int j = 0; j < qw; ++j) {
            top_[i * qw + j] = static_cast<int16_t>(fs.Sum4x2(row + 4 * j, 2 * picture_.YStride));
            bottom_[i * qw + j] = static_cast<int16_t>(fs.Sum4x2(row + picture_.YStride + 4 * j, 2 * picture_.YStride));
        }
    }
}

namespace {
const TMPEGVideoEncoder_ColorTables& BasicTables() {
    // C++ runs a function-local static initialiser once, even when several threads call at once,
    // so every HighCQ buffer shares one set of tables.
    static const TMPEGVideoEncoder_ColorTables* tables = [] {
        static TMPEGVideoEncoder_ColorTables t;
        BuildColorTables(kColorCoefficientsBasic, t);
        return &t;
    }();
    return *tables;
}
} // namespace

TMotionSearchBuffer_FrameMode_HighCQ::TMotionSearchBuffer_FrameMode_HighCQ(const TMotionSearchFrame& frame,
                                                                           const TMPEGVideoEncodeFuncSet& fs)
    : TMotionSearchBuffer(frame, fs) {
    const TMotionSearchPicture& p = picture_;
    // The stride is three bytes per pixel rounded up to a multiple of 16. For example, width 714
    // needs 2142 bytes, which rounds up to 2144.
    rgbStride_ = (3 * p.Width + 15) / 16 * 16;
    rgb_.assign(static_cast<size_t>(rgbStride_) * p.Height, 0);
    // The converter's second index is 1 for ChromaFormat 2 and 0 for any other value.
    const int format = p.ChromaFormat == 2 ? 1 : 0;
    fs.FromYUV[ColorSource_RGB24][format](rgb_.data(), rgbStride_, p.Width, p.Height, p.Interlaced, &BasicTables(),
                                          p.Y, p.YStride, p.Cb, p.Cr, p.CStride);
    // Both sizes truncate, so columns and rows beyond the last full 4x4 block are left out. Each
    // block starts 4 rows down and 12 bytes (4 pixels of 3 bytes) across from the previous one,
    // and it yields three values.
    const int32_t qw = p.Width / 4, qh = p.Height / 4;
    quarterRGB_.resize(static_cast<size_t>(3) * qw * qh);
    for (int i = 0; i < qh; ++i)
        for (int j = 0; j < qw; ++j)
            fs.SumRGB4x4(&quarterRGB_[3 * (i * qw + j)], rgb_.data() + 4 * i * rgbStride_ + 12 * j, rgbStride_);
}

// Only the low two bits of kind choose the slot, so kind 5 uses slot 1. The buffer is built on
// first request with the lock held, so concurrent callers wait and all receive the same object;
// later calls ignore fs.
TMotionSearchBuffer& TMotionSearchFrame::Buffer(int kind, const TMPEGVideoEncodeFuncSet& fs) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = buffers_[kind & 3];
    if (!slot) {
        switch (kind & 3) {
        case 0: slot = std::make_unique<TMotionSearchBuffer>(*this, fs); break;
        case 1: slot = std::make_unique<TMotionSearchBuffer_FrameMode_ZoomSearch>(*this, fs); break;
        case 2: slot = std::make_unique<TMotionSearchBuffer_FrameMode_HighCQ>(*this, fs); break;
        default: slot = std::make_unique<TMotionSearchBuffer_FieldMode_ZoomSearch>(*this, fs); break;
        }
    }
    return *slot;
}

bool TMotionSearchFrame::HasBuffer(int kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    return buffers_[kind & 3] != nullptr;
}

} // namespace korvane
