#pragma once
// The planar YCbCr picture of the video encoder: a view onto a shared,
// reference-counted pixel store (Y plane, then Cb, then Cr).
#include "video/VideoTypes.h"

#include <cstdint>
#include <memory>

namespace korvane {

struct TMPEGVideoEncodeFuncSet;

// The picture format for a coded size and chroma format (sizes rounded up to 16).
TMPEGVideoEncoder_ImageFormat MakeImageFormat(int32_t yuvFormat, int32_t width, int32_t height,
                                              bool interlaced);

class TMPEGVideoEncoder_YUVImage {
public:
    // A new store of the format, reference count 1.
    explicit TMPEGVideoEncoder_YUVImage(const TMPEGVideoEncoder_ImageFormat& format);
    // A second view onto other's store (reference count + 1).
    static std::unique_ptr<TMPEGVideoEncoder_YUVImage> CreateShared(const TMPEGVideoEncoder_YUVImage& other);

    const TMPEGVideoEncoder_ImageFormat& Format() const { return format_; }
    uint8_t* Y() const { return planes_[0]; }
    uint8_t* Cb() const { return planes_[1]; }
    uint8_t* Cr() const { return planes_[2]; }
    uint8_t* Plane(int i) const { return planes_[i]; }
    int32_t Stride(int i) const { return strides_[i]; }
    int32_t Rows(int i) const { return rows_[i]; }
    uint8_t* YRow(int32_t n) const { return planes_[0] + static_cast<ptrdiff_t>(n) * strides_[0]; }
    uint8_t* CbRow(int32_t n) const { return planes_[1] + static_cast<ptrdiff_t>(n) * strides_[1]; }
    uint8_t* CrRow(int32_t n) const { return planes_[2] + static_cast<ptrdiff_t>(n) * strides_[2]; }
    // Number of images sharing the store.
    long ShareCount() const { return store_.use_count(); }
    size_t BufferSize() const;

    // Y := 0, Cb := Cr := 128 over the whole store.
    void Clear();
    // Loads a picture; raises EMPEGVideoEncoderYUVError 0xD0612029 for a wrong size
    // or format. funcs supplies the colour converters of the packed formats.
    void SetPicture(const TMPEGVideoEncoder_ImageDescriptor& d, const TMPEGVideoEncoder_ColorTables* tables,
                    const TMPEGVideoEncodeFuncSet& funcs);
    // The reverse, for previews: planar copies or RGB through the inverse tables.
    void GetPicture(const TMPEGVideoEncoder_ImageDescriptor& d, const TMPEGVideoEncoder_ColorTables* tables,
                    const TMPEGVideoEncodeFuncSet& funcs) const;

private:
    struct TStore;
    explicit TMPEGVideoEncoder_YUVImage(std::shared_ptr<TStore> store);
    void Attach();
    void CheckSize(const TMPEGVideoEncoder_ImageDescriptor& d) const;

    std::shared_ptr<TStore> store_;
    TMPEGVideoEncoder_ImageFormat format_;
    uint8_t* planes_[3] = {};
    int32_t strides_[3] = {};
    int32_t rows_[3] = {};
};

} // namespace korvane
