#pragma once
// The AVI codec layer: compressed AVI video decoded by FFmpeg's libavcodec. The
// decoder is chosen from the four-character code; pictures are produced from the
// nearest preceding key frame and matched to frame numbers in presentation order
// (decoders with B frames deliver late), and sequential reads carry on from the
// last picture instead of restarting.
#include "sources/avi/AVIPixels.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EAVICodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the decoder gets its compressed pictures: chunk n's data and the frame
// numbers that carry a picture (empty chunks repeat the previous one).
class TAVIPacketSource {
public:
    virtual ~TAVIPacketSource() = default;
    virtual void ReadPacket(int64_t n, std::vector<uint8_t>& data) = 0;
    // The first non-empty frame after n, or -1.
    virtual int64_t NextNonEmpty(int64_t n) = 0;
};

class TAVIVideoCodec {
public:
    // Raises EAVICodecError when no decoder knows the code or the decoder refuses.
    // strf: the whole bitmap format (its bytes past the first 40 are the decoder's
    // extra data); width and height: the size every picture is delivered in.
    TAVIVideoCodec(uint32_t fourCC, const std::vector<uint8_t>& strf, int32_t width, int32_t height);
    ~TAVIVideoCodec();
    TAVIVideoCodec(const TAVIVideoCodec&) = delete;
    TAVIVideoCodec& operator=(const TAVIVideoCodec&) = delete;

    // Whether a decoder exists for the code.
    static bool Known(uint32_t fourCC);
    const std::string& CodecName() const;
    // Every picture decodes on its own (each frame is a key frame).
    bool IntraOnly() const;
    bool IsDV() const;
    // Packets handed to the decoder so far (for the probe command and tests).
    int64_t PacketsDecoded() const;

    // Makes frame `target` (a non-empty chunk) the current picture, decoding from
    // key frame `key` when the decoder cannot carry on. Raises EAVICodecError.
    void Decode(TAVIPacketSource& source, int64_t target, int64_t key);
    // Forgets the decoder's state: the next Decode starts at its key frame.
    void Reset();
    // The current picture as 24-bit BGR through libswscale.
    void ConvertToBGR(uint8_t* row0, int64_t stride);
    // The current picture through our own YUV conversion (DV): planar chroma is
    // repeated into packed 4:2:2 rows and converted with the tables, optionally
    // with 4:1:1 interpolation. False when the picture is not planar YUV.
    bool ConvertOwn(uint8_t* row0, int64_t stride, const TYUVToRGBTables& tables, bool interpolate411);

    // The planar form of the current picture: ZR_YUV_* chroma (0 when the decoder
    // does not give planar 8-bit YCbCr), full range and BT.709 matrix.
    void PlanarFormat(int32_t& chroma, bool& fullRange, bool& bt709) const;
    // The current picture as planes of chroma layout `chroma` at the delivery size:
    // copied when the decoder made it so, otherwise through libswscale.
    void ConvertToPlanes(int32_t chroma, uint8_t* const planes[3], const int32_t strides[3]);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane
