/*
 * Implements the "AVI" plugin source. OpenFile builds a TZRData_AVI per file and stores it in
 * gHandles, keyed by its own address. Every other entry point finds the file by handle and runs
 * under Guarded, which holds the file's Lock and turns exceptions into ZR_FAIL plus LastError.
 * Video is either an own uncompressed format converted by ConvertPicture, or a TAVIVideoCodec that
 * pulls chunks back through ReadPacket; for CDVC and IPDV DV, ReadPacket swaps reference records
 * for frames read from another file. Audio goes through a TACMDecoder that pulls stream bytes
 * through a lambda.
 */
#include "sources/avi/AVISource.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "sources/ACMDecoder.h"
#include "sources/BuiltinSources.h"
#include "sources/ZREntries.h"
#include "sources/avi/AVICodec.h"
#include "sources/avi/AVIFileReader.h"
#include "sources/avi/AVIPixels.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace korvane {

namespace {

// gOptionsLock guards gOptions. Each file copies the options when it opens, so a later
// SetAVIDVOptions call affects only files opened afterwards.
std::mutex gOptionsLock;
TAVIDVOptions gOptions;

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    // An empty name is refused without calling stat.
    return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Folder(const std::string& path) {
    // Keeps the trailing slash: "/m/clip.avi" gives "/m/". Without a slash the result is empty, so
    // a joined name stays relative.
    const auto p = path.find_last_of('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}
// File name part of a name written on either kind of system.
std::string BaseName(const std::string& path) {
    // Any of '/', '\\' or ':' ends the folder part, so "D:\cap\clip.dv" gives "clip.dv" on any
    // system.
    const auto p = path.find_last_of("/\\:");
    return p == std::string::npos ? path : path.substr(p + 1);
}
std::string Extension(const std::string& name) {
    // Looks only at the base name, so "dir.v/file" has no extension; the result keeps its dot.
    const std::string base = BaseName(name);
    const auto p = base.find_last_of('.');
    return p == std::string::npos ? std::string() : base.substr(p);
}

// DV handlers whose chunks may hold reference records that ResolveReference follows.
enum class TDVKind { None, CDVC, IPDV };

std::string AudioFormatName(uint16_t tag) {
    switch (tag) {
    case 0x0002:
        return "adpcm_ms";
    case 0x0003:
        return "pcm_float";
    case 0x0006:
        return "pcm_alaw";
    case 0x0007:
        return "pcm_mulaw";
    case 0x0011:
        return "adpcm_ima_wav";
    case 0x0050:
        return "mp2";
    case 0x0055:
        return "mp3";
    case 0x00FF:
        return "aac";
    case 0x2000:
        return "ac3";
    default:
        // Unknown tags are shown in hex, for example 0x1234 becomes "0x1234".
        return Format("0x%04x", tag);
    }
}

// Caps on a reference record's name length, and on a referenced frame at 1u << 20 = 1048576 bytes.
constexpr uint32_t kMaxReferenceName = 4096;
constexpr uint32_t kMaxReferencedFrame = 1u << 20;

} // namespace

TAVIDVOptions AVIDVOptions() {
    std::lock_guard<std::mutex> g(gOptionsLock);
    // Returns a copy taken under the lock.
    return gOptions;
}

void SetAVIDVOptions(const TAVIDVOptions& options) {
    std::lock_guard<std::mutex> g(gOptionsLock);
    gOptions = options;
}

// The open-file state of the "AVI" source.
class TZRData_AVI : public TAVIPacketSource {
public:
    explicit TZRData_AVI(const std::string& fileName);

    // A bit mask with the video bit and/or the audio bit, one for each stream that opened.
    int32_t Streams() const {
        return (videoStream_ >= 0 ? ZR_STREAM_VIDEO_BIT : 0) | (audioStream_ >= 0 ? ZR_STREAM_AUDIO_BIT : 0);
    }
    void VideoInfo(TZRVideoInfoRecord& r) const;
    void AudioInfo(TZRAudioInfoRecord& r) const;
    void ReadVideo(const TZRVideoReadRequest& r, bool quality);
    // The planar form of decoded pictures (learnt from the first picture); false
    // for uncompressed and DV files (DV has its own colour options).
    bool YUVInfo(TZRYUVInfoRecord& info);
    void ReadYUV(const TZRYUVReadRequest& r);
    void ReadAudio(TZRAudioReadRequest& r);
    void Describe(TAVISourceDescription& d) const;

    // The codec pulls compressed chunks through here while decoding.
    void ReadPacket(int64_t n, std::vector<uint8_t>& data) override;
    int64_t NextNonEmpty(int64_t n) override { return reader_->NextNonEmptyFrame(videoStream_, n); }

    // Guarded holds Lock for each call on the file; LastError is written and read only under it.
    std::mutex Lock;
    std::string LastError;

private:
    void OpenVideo();
    void OpenAudio();
    void ResolveReference(std::vector<uint8_t>& data);
    void ReadReferenced(const std::string& name, int64_t offset, bool sizedRecord, uint32_t size,
                        std::vector<uint8_t>& data);

    std::string fileName_;
    std::unique_ptr<TAVIFileReader> reader_;
    int32_t videoStream_ = -1, audioStream_ = -1;
    int32_t width_ = 0, height_ = 0;
    int64_t frameCount_ = 0;
    // True when picture_ describes the stream; codec_ then stays null.
    bool ownFormat_ = false;
    TAVIPictureFormat picture_;
    std::unique_ptr<TAVIVideoCodec> codec_;
    TDVKind dvKind_ = TDVKind::None;
    TAVIDVOptions dvOptions_;
    // Reused between reads so that each uncompressed frame does not allocate anew.
    std::vector<uint8_t> chunk_;
    int32_t yuvChroma_ = -1; // -1: not learnt yet; 0: none
    bool yuvFull_ = false, yuv709_ = false;
    // Audio, decoded to PCM.
    std::unique_ptr<TACMDecoder> audio_;
    int32_t channels_ = 0, bits_ = 0, blockAlign_ = 0, samplesPerSec_ = 0;
    int64_t sampleCount_ = 0;
    // The referenced file of DV reference records, kept open while the name stays.
    std::string refName_;
    std::unique_ptr<TLargeFileStream> refFile_;
};

// Order matters: the reader must exist before the streams are probed, and the options are captured
// before any decode can use them. If neither stream opens, the file fails to open.
TZRData_AVI::TZRData_AVI(const std::string& fileName) : fileName_(fileName) {
    // Only regular files: a pipe or a device would block or never end.
    if (!IsRegularFile(fileName)) throw EFOpenError(fileName);
    reader_ = std::make_unique<TAVIFileReader>(fileName);
    dvOptions_ = AVIDVOptions();
    OpenVideo();
    OpenAudio();
    if (videoStream_ < 0 && audioStream_ < 0) throw EAVIFileError("no usable stream");
}

void TZRData_AVI::OpenVideo() {
    // Every early return leaves videoStream_ at -1, so the file opens without video.
    const int32_t vs = reader_->FindStream(AVIFourCC("vids"));
    if (vs < 0) return;
    const TAVIStream& s = reader_->Stream(vs);
    bool bottomUp = true;
    // ReadBitmapSize also checks that the format holds 40 bytes before offsets 14 and 16 are read.
    if (!ReadBitmapSize(s.Format, width_, height_, bottomUp)) return;
    const int32_t bitCount = GetLE<uint16_t>(&s.Format[14]);
    const uint32_t compression = GetLE<uint32_t>(&s.Format[16]);
    const uint32_t handler = s.Header.Handler;
    if (IsOwnPictureFormat(compression, bitCount)) {
        std::string why;
        if (!ParsePictureFormat(s.Format, picture_, why)) return;
        ownFormat_ = true;
    } else {
        if (handler == AVIFourCC("CDVC")) dvKind_ = TDVKind::CDVC;
        if (handler == AVIFourCC("IPDV")) dvKind_ = TDVKind::IPDV;
        // The handler names the decompressor when one knows it, else the compression code.
        uint32_t code = TAVIVideoCodec::Known(handler) ? handler : compression;
        // Both DV handler kinds are decoded by the "dvsd" decompressor.
        if (dvKind_ != TDVKind::None) code = AVIFourCC("dvsd");
        try {
            codec_ = std::make_unique<TAVIVideoCodec>(code, s.Format, width_, height_);
        } catch (const EAVICodecError&) {
            // Without a decompressor the file opens without video, except DV.
            if (handler == AVIFourCC("dvsd") || compression == AVIFourCC("dvsd")) throw;
            return;
        }
    }
    videoStream_ = vs;
    // A header length of 0 falls back to the number of chunks in the stream.
    frameCount_ = s.Header.Length ? int64_t(s.Header.Length) : reader_->ChunkCount(vs);
}

void TZRData_AVI::OpenAudio() {
    const int32_t as = reader_->FindStream(AVIFourCC("auds"));
    if (as < 0) return;
    const TAVIStream& s = reader_->Stream(as);
    // The decoder pulls whole blocks (or bytes, for formats whose frames do not keep
    // to the block alignment) of the stream's chunks joined end to end; a VBR stream
    // whose chunks are one frame each is then read like any other byte stream.
    TAVIFileReader* reader = reader_.get();
    // The bound on first keeps first * blockSize from overflowing. Only whole blocks are reported:
    // 4 blocks of 1024 with 3000 bytes read return 2.
    auto pull = [reader, as](int32_t blocks, int32_t blockSize, void* destination, int64_t first) -> int32_t {
        if (blocks <= 0 || blockSize <= 0 || first < 0 || first > INT64_MAX / blockSize / 2) return 0;
        const int64_t got =
            reader->ReadAudioBytes(as, first * blockSize, destination, int64_t(blocks) * blockSize);
        return static_cast<int32_t>(got / blockSize);
    };
    // A copy, so that patching the byte rate leaves the stream's stored format as it is.
    std::vector<uint8_t> format = s.Format;
    const int64_t bytes = reader_->AudioByteCount(as), chunks = reader_->ChunkCount(as);
    // Offset 8 of the wave format holds the average bytes per second and offset 4 the sample rate.
    if (GetLE<uint32_t>(&format[8]) == 0 && s.Header.SampleSize == 0 && bytes > 0 && chunks > 0) {
        // VBR audio (sample size 0) gives no byte rate: every chunk is one frame of
        // Scale / Rate seconds (or of block-alignment samples), so take the mean.
        const uint32_t samplesPerSec = GetLE<uint32_t>(&format[4]);
        long double seconds = 0;
        if (s.Header.Scale > 0 && s.Header.Rate > 0)
            seconds = static_cast<long double>(chunks) * s.Header.Scale / s.Header.Rate;
        else if (samplesPerSec > 0)
            seconds = static_cast<long double>(chunks) * s.BlockAlign / samplesPerSec;
        // Example: 1000 chunks with Scale 1152 and Rate 44100 last about 26.12 s, so 417960 bytes
        // give a byte rate of 16000. The clamp keeps it between 1 and INT32_MAX.
        if (seconds > 0)
            PutLE<uint32_t>(&format[8],
                            static_cast<uint32_t>(std::clamp<long double>(
                                std::round(bytes / seconds), 1, static_cast<long double>(INT32_MAX))));
    }
    try {
        // Any decoder failure drops the audio without failing the open.
        audio_ = std::make_unique<TACMDecoder>(format, bytes, pull);
    } catch (const std::exception&) {
        audio_.reset();
        return; // the file opens without audio
    }
    const TWaveFormatEx& f = audio_->OutputFormat();
    channels_ = f.Channels;
    // The sample rate is clamped so it fits a signed 32-bit field.
    samplesPerSec_ = static_cast<int32_t>(std::min<uint32_t>(f.SamplesPerSec, INT32_MAX));
    bits_ = f.BitsPerSample;
    blockAlign_ = f.BlockAlign;
    sampleCount_ = audio_->OutputSampleCount();
    audioStream_ = as;
}

void TZRData_AVI::VideoInfo(TZRVideoInfoRecord& r) const {
    const TAVIStream& s = reader_->Stream(videoStream_);
    ZRSplit64(frameCount_, r.FrameCountLow, r.FrameCountHigh);
    r.Rate = static_cast<int32_t>(std::min<uint32_t>(s.Header.Rate, INT32_MAX));
    r.Scale = static_cast<int32_t>(std::min<uint32_t>(s.Header.Scale, INT32_MAX));
    r.Width = width_;
    r.Height = height_;
    // Every video read delivers 24-bit BGR, so 24 is reported whatever the source depth.
    r.BitsPerPixel = 24;
}

void TZRData_AVI::AudioInfo(TZRAudioInfoRecord& r) const {
    ZRSplit64(sampleCount_, r.SampleCountLow, r.SampleCountHigh);
    r.Rate = samplesPerSec_;
    r.Scale = 1;
    r.Channels = channels_;
    r.BitsPerSample = bits_;
    r.BlockAlign = blockAlign_;
}

void TZRData_AVI::Describe(TAVISourceDescription& d) const {
    d.IndexKind = AVIIndexKindName(reader_->IndexKind());
    // Reports an empty codec name when there is no video.
    d.VideoCodec = videoStream_ < 0 ? "" : ownFormat_ ? "uncompressed" : codec_->CodecName();
    d.AudioCodec = !audio_ ? "" : audio_->IsPCM() ? "pcm" : AudioFormatName(audio_->SourceFormat().FormatTag);
    d.PacketsDecoded = codec_ ? codec_->PacketsDecoded() : 0;
}

void TZRData_AVI::ReadReferenced(const std::string& name, int64_t offset, bool sizedRecord, uint32_t size,
                                 std::vector<uint8_t>& data) {
    // The referenced name as written, beside the AVI, or the AVI's own name with its
    // extension; only regular files are opened.
    const std::string candidates[] = {name, Folder(fileName_) + BaseName(name),
                                      fileName_.substr(0, fileName_.size() - Extension(fileName_).size()) +
                                          Extension(name)};
    std::string found;
    for (const auto& c : candidates)
        if (!BaseName(c).empty() && IsRegularFile(c)) {
            found = c;
            break;
        }
    if (found.empty()) throw EAVIFileError("the referenced DV file does not exist");
    // Reopens only when another file is found or none is open. Resetting first means that a failed
    // open leaves no stale name, and the next call tries again.
    if (found != refName_ || !refFile_) {
        refFile_.reset();
        refName_.clear();
        refFile_ = CreatePlainFileStream(found, 0, fmOpenRead | fmShareDenyNone);
        refName_ = found;
    }
    const int64_t fileSize = refFile_->GetSize();
    // A sized record points at an 8-byte header whose bytes 4..7 give the frame size; the frame
    // follows the header.
    if (sizedRecord) {
        uint8_t h[8];
        if (offset < 0 || offset > fileSize - 8 || refFile_->Seek(offset, soFromBeginning) != offset ||
            refFile_->Read(h, 8) != 8)
            throw EAVIFileError("the referenced DV frame lies outside its file");
        size = GetLE<uint32_t>(h + 4);
        offset += 8;
    }
    // The frame must be 1 byte to 1 MiB long and lie wholly inside the file.
    if (size == 0 || size > kMaxReferencedFrame || offset < 0 || offset > fileSize - int64_t(size))
        throw EAVIFileError("the referenced DV frame lies outside its file");
    data.resize(size);
    if (refFile_->Seek(offset, soFromBeginning) != offset ||
        refFile_->Read(data.data(), int32_t(size)) != int32_t(size))
        throw EAVIFileError("the referenced DV frame cannot be read");
}

void TZRData_AVI::ResolveReference(std::vector<uint8_t>& data) {
    // CDVC record: "REF " tag, file offset at byte 4, name length at byte 12, name from byte 16.
    // The size check guarantees the fields at 4..15 and at least one name byte.
    if (dvKind_ == TDVKind::CDVC && data.size() > 17 && std::memcmp(data.data(), "REF ", 4) == 0) {
        const uint32_t offset = GetLE<uint32_t>(&data[4]);
        const uint32_t nameLength = GetLE<uint32_t>(&data[12]);
        // The name must fit inside the chunk after the 16-byte head.
        if (nameLength == 0 || nameLength > kMaxReferenceName || nameLength > data.size() - 16)
            throw EAVIFileError("bad DV reference record");
        std::string name(reinterpret_cast<const char*>(&data[16]), nameLength);
        // Cuts the name at its first NUL.
        name = name.c_str();
        ReadReferenced(name, offset, true, 0, data);
    } else if (dvKind_ == TDVKind::IPDV && data.size() > 13 && GetLE<uint32_t>(&data[0]) == 62 &&
               GetLE<uint32_t>(&data[8]) != 0) {
        const uint32_t offset = GetLE<uint32_t>(&data[4]), size = GetLE<uint32_t>(&data[8]);
        const size_t nameLength = std::min<size_t>(data.size() - 12, kMaxReferenceName);
        std::string name(reinterpret_cast<const char*>(&data[12]), nameLength);
        name = name.c_str();
        ReadReferenced(name, offset, false, size, data);
    }
}

void TZRData_AVI::ReadPacket(int64_t n, std::vector<uint8_t>& data) {
    reader_->ReadChunk(reader_->Chunk(videoStream_, n), data);
    // When the chunk is a reference record, data is replaced by the frame it points to.
    if (dvKind_ != TDVKind::None) ResolveReference(data);
}

void TZRData_AVI::ReadVideo(const TZRVideoReadRequest& r, bool quality) {
    if (videoStream_ < 0) throw EAVIFileError("no video stream");
    const int64_t frame = ZRJoin64(r.FrameLow, r.FrameHigh);
    if (frame < 0 || frame >= frameCount_)
        throw std::out_of_range(Format("List index is out of range(%d)", frame));
    // The stride may be negative (the rows are then written upward), but its size must hold a full
    // BGR row.
    if (!r.Destination || std::abs(int64_t(r.Stride)) < int64_t(width_) * 3)
        throw EAVIFileError("bad destination");
    if (frame >= reader_->ChunkCount(videoStream_))
        throw EAVIFileError(Format("Frame %d is missing from the file.", frame));
    // Empty chunks repeat the previous picture.
    const int64_t n = reader_->LastNonEmptyFrame(videoStream_, frame);
    if (n < 0) throw EAVIFileError(Format("Frame %d has no picture.", frame));
    auto* row0 = static_cast<uint8_t*>(r.Destination);
    if (ownFormat_) {
        reader_->ReadChunk(reader_->Chunk(videoStream_, n), chunk_);
        if (static_cast<int64_t>(chunk_.size()) < picture_.NeededBytes)
            throw EAVIFileError(Format("The chunk of frame %d is shorter than its picture.", n));
        ConvertPicture(picture_, chunk_.data(), row0, r.Stride);
        return;
    }
    int64_t key = codec_->IntraOnly() ? n : reader_->KeyFrameAtOrBefore(videoStream_, n);
    // Without a key frame at or before it, decoding starts at the first picture.
    if (key < 0) key = reader_->NextNonEmptyFrame(videoStream_, -1);
    codec_->Decode(*this, n, key);
    // The colour space from the options applies only when it is enabled; otherwise 0 is used.
    const int32_t cs = dvOptions_.EnableDVCodecColorSpace ? dvOptions_.DVCodecColorSpace : 0;
    // The own conversion runs only for quality reads of DV, with colour space 1 or 2 or 4:1:1
    // interpolation. With colour space 0 and no interpolation, the codec's own conversion is used.
    const bool own = quality && codec_->IsDV() && (cs == 1 || cs == 2 || dvOptions_.EnableDVCodec411to444);
    // ConvertOwn may decline by returning false; the picture then goes through ConvertToBGR.
    if (own && codec_->ConvertOwn(row0, r.Stride, YUVToRGBTables(cs), dvOptions_.EnableDVCodec411to444))
        return;
    codec_->ConvertToBGR(row0, r.Stride);
}

bool TZRData_AVI::YUVInfo(TZRYUVInfoRecord& info) {
    if (yuvChroma_ < 0) {
        // Set before decoding, so the probe runs at most once: if it throws, later calls report no
        // planar form.
        yuvChroma_ = 0;
        if (videoStream_ >= 0 && !ownFormat_ && codec_ && !codec_->IsDV()) {
            const int64_t first = reader_->NextNonEmptyFrame(videoStream_, -1);
            if (first >= 0) {
                const int64_t key =
                    codec_->IntraOnly() ? first : reader_->KeyFrameAtOrBefore(videoStream_, first);
                // Decodes the first non-empty picture only to learn its planar form; it is not
                // delivered.
                codec_->Decode(*this, first, key < 0 ? first : key);
                codec_->PlanarFormat(yuvChroma_, yuvFull_, yuv709_);
            }
        }
    }
    if (yuvChroma_ <= 0) return false;
    info.Chroma = yuvChroma_;
    info.FullRange = yuvFull_ ? 1 : 0;
    info.Matrix = yuv709_ ? ZR_YUV_MATRIX_BT709 : ZR_YUV_MATRIX_BT601;
    return true;
}

void TZRData_AVI::ReadYUV(const TZRYUVReadRequest& r) {
    TZRYUVInfoRecord info{};
    if (!YUVInfo(info)) throw EAVIFileError("no planar pictures");
    const int64_t frame = ZRJoin64(r.FrameLow, r.FrameHigh);
    if (frame < 0 || frame >= frameCount_)
        throw std::out_of_range(Format("List index is out of range(%d)", frame));
    uint8_t* planes[3];
    // Chroma planes are full width for 4:4:4, else half width rounded up: width 719 gives 360.
    const int32_t cw = yuvChroma_ == ZR_YUV_444 ? width_ : (width_ + 1) / 2;
    for (int i = 0; i < 3; ++i) {
        planes[i] = static_cast<uint8_t*>(r.Planes[i]);
        // Plane 0 needs a stride of at least the width, planes 1 and 2 at least the chroma width.
        if (!planes[i] || r.Strides[i] < (i ? cw : width_)) throw EAVIFileError("bad destination");
    }
    if (frame >= reader_->ChunkCount(videoStream_))
        throw EAVIFileError(Format("Frame %d is missing from the file.", frame));
    const int64_t n = reader_->LastNonEmptyFrame(videoStream_, frame);
    if (n < 0) throw EAVIFileError(Format("Frame %d has no picture.", frame));
    int64_t key = codec_->IntraOnly() ? n : reader_->KeyFrameAtOrBefore(videoStream_, n);
    if (key < 0) key = reader_->NextNonEmptyFrame(videoStream_, -1);
    codec_->Decode(*this, n, key);
    codec_->ConvertToPlanes(yuvChroma_, planes, r.Strides);
}

void TZRData_AVI::ReadAudio(TZRAudioReadRequest& r) {
    if (audioStream_ < 0 || !audio_) throw EAVIFileError("no audio stream");
    // Reset first, so a failed or empty request reports no samples.
    r.Delivered = 0;
    const int64_t first = ZRJoin64(r.FirstSampleLow, r.FirstSampleHigh);
    if (first < 0 || r.Wanted < 0 || r.DestinationSize < 0 || (r.Wanted > 0 && !r.Destination))
        throw EAVIFileError("bad audio request");
    // Reads at or past the end return nothing without an error.
    if (r.Wanted == 0 || first >= sampleCount_) return;
    bool success = false;
    r.Delivered = audio_->Decode(r.Destination, r.DestinationSize, r.Wanted, first, success);
    if (!success) throw EAVIFileError(Format("Audio from sample %d could not be decoded.", first));
}

namespace {

// Open files by handle. Calls hold a reference so a close from another thread
// cannot free a file in use.
std::mutex gHandlesLock;
// Keyed by the object's own address, so a handle is unique for as long as its file stays in the
// map.
std::map<TZRHandle, std::shared_ptr<TZRData_AVI>> gHandles;

std::shared_ptr<TZRData_AVI> Find(TZRHandle handle) {
    std::lock_guard<std::mutex> g(gHandlesLock);
    const auto it = gHandles.find(handle);
    // Returns a shared copy; the file stays alive while the caller holds it, even if it is closed
    // meanwhile.
    return it == gHandles.end() ? nullptr : it->second;
}

// Runs a call on an open file under its lock; nothing is thrown across the boundary.
template <typename F> int32_t Guarded(TZRHandle handle, F&& f) {
    const auto file = Find(handle);
    if (!file) return ZR_FAIL;
    std::lock_guard<std::mutex> g(file->Lock);
    try {
        f(*file);
        return ZR_OK;
    } catch (const EAVIFileError& e) {
        // EAVIFileError's Detail is preferred when set; otherwise its what() text is kept.
        file->LastError = e.Detail.empty() ? e.what() : e.Detail;
    } catch (const std::exception& e) {
        file->LastError = e.what();
    } catch (...) {
        file->LastError = "unknown failure";
    }
    return ZR_FAIL;
}

int32_t OpenFile(const char* fileName, TZRHandle* handle) {
    if (!fileName || !handle) return ZR_FAIL;
    *handle = nullptr;
    try {
        // The file is opened outside gHandlesLock, so a slow open does not block calls on other
        // files.
        auto file = std::make_shared<TZRData_AVI>(fileName);
        std::lock_guard<std::mutex> g(gHandlesLock);
        *handle = file.get();
        gHandles.emplace(*handle, std::move(file));
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t CloseFile(TZRHandle handle) {
    std::shared_ptr<TZRData_AVI> file;
    {
        std::lock_guard<std::mutex> g(gHandlesLock);
        const auto it = gHandles.find(handle);
        if (it == gHandles.end()) return ZR_FAIL;
        // Removing the entry first makes new calls on the handle fail at once.
        file = std::move(it->second);
        gHandles.erase(it);
    }
    try {
        // Taking the lock waits for a running call to finish. The file is freed when the last
        // shared_ptr, this one or the running call's, goes away.
        std::lock_guard<std::mutex> g(file->Lock); // let a running call finish
    } catch (...) {
    }
    return ZR_OK;
}

int32_t GetFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    // Every record starts with its own size, which must match exactly.
    if (!info || info->Size != int32_t(sizeof(TZRFileInfoRecord))) return ZR_FAIL;
    return Guarded(handle, [&](TZRData_AVI& f) { info->Streams = f.Streams(); });
}

int32_t GetStreamInfo(TZRHandle handle, int32_t streamType, void* info) {
    if (!info) return ZR_FAIL;
    int32_t size;
    // The first int32 of the record is its size, copied out with memcpy rather than read through a
    // cast pointer.
    std::memcpy(&size, info, sizeof size);
    return Guarded(handle, [&](TZRData_AVI& f) {
        if (streamType == ZR_STREAMTYPE_VIDEO && size == int32_t(sizeof(TZRVideoInfoRecord)) &&
            (f.Streams() & ZR_STREAM_VIDEO_BIT))
            f.VideoInfo(*static_cast<TZRVideoInfoRecord*>(info));
        else if (streamType == ZR_STREAMTYPE_AUDIO && size == int32_t(sizeof(TZRAudioInfoRecord)) &&
                 (f.Streams() & ZR_STREAM_AUDIO_BIT))
            f.AudioInfo(*static_cast<TZRAudioInfoRecord*>(info));
        else
            throw EAVIFileError("bad stream information request");
    });
}

int32_t ReadDataEx(TZRHandle handle, int32_t streamType, void* request, TZRReadOptions* options) {
    if (!request) return ZR_FAIL;
    if (options && options->Size != int32_t(sizeof(TZRReadOptions))) return ZR_FAIL;
    // Without options, reads default to quality.
    const bool quality = !options || options->Quality != 0;
    int32_t size;
    std::memcpy(&size, request, sizeof size);
    return Guarded(handle, [&](TZRData_AVI& f) {
        if (streamType == ZR_STREAMTYPE_VIDEO && size == int32_t(sizeof(TZRVideoReadRequest)))
            f.ReadVideo(*static_cast<TZRVideoReadRequest*>(request), quality);
        else if (streamType == ZR_STREAMTYPE_AUDIO && size == int32_t(sizeof(TZRAudioReadRequest)))
            f.ReadAudio(*static_cast<TZRAudioReadRequest*>(request));
        else
            throw EAVIFileError("bad read request");
    });
}

int32_t ReadData(TZRHandle handle, int32_t streamType, void* request) {
    return ReadDataEx(handle, streamType, request, nullptr);
}

void CopyText(char (&out)[256], const char* text) {
    std::memset(out, 0, sizeof out);
    // Truncates to 255 characters; the zero fill keeps the result NUL-terminated.
    std::strncpy(out, text, sizeof out - 1);
}

int32_t GetPluginInfo(TZRPluginInfoRecord* info) {
    if (!info || info->Size != int32_t(sizeof(TZRPluginInfoRecord))) return ZR_FAIL;
    info->InterfaceVersion = ZR_INTERFACE_VERSION;
    info->PluginVersion = ZR_PLUGIN_VERSION;
    info->StreamTypes = ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT;
    CopyText(info->Description, "AVI2(OpenDML) File Reader");
    CopyText(info->Filter, "AVI file(*.avi)|*.avi");
    return ZR_OK;
}

int32_t GetYUVInfo(TZRHandle handle, TZRYUVInfoRecord* info) {
    if (!info || info->Size != int32_t(sizeof(TZRYUVInfoRecord))) return ZR_FAIL;
    return Guarded(handle, [&](TZRData_AVI& f) {
        if (!f.YUVInfo(*info)) throw EAVIFileError("no planar pictures");
    });
}

int32_t ReadYUV(TZRHandle handle, TZRYUVReadRequest* request, TZRReadOptions* options) {
    if (!request || request->Size != int32_t(sizeof(TZRYUVReadRequest))) return ZR_FAIL;
    if (options && options->Size != int32_t(sizeof(TZRReadOptions))) return ZR_FAIL;
    return Guarded(handle, [&](TZRData_AVI& f) { f.ReadYUV(*request); });
}

// Declared ahead because kEntries needs it before its definition.
int32_t GetPluginFunc(TZRFunctionTable* table);

// The table that ZRFillFunctionTable and ZRFuncExEntry serve entries from.
const TZRSourceEntries kEntries = {GetPluginInfo, GetPluginFunc, OpenFile,   CloseFile,  GetFileInfo,
                                   GetStreamInfo, ReadData,      ReadDataEx, GetYUVInfo, ReadYUV};

int32_t GetPluginFunc(TZRFunctionTable* table) {
    return ZRFillFunctionTable(kEntries, table);
}

void* GetPluginFuncEx(uint32_t code) {
    return ZRFuncExEntry(kEntries, code);
}

} // namespace

bool DescribeAVISource(TZRHandle handle, TAVISourceDescription& description) {
    // False for an unknown handle, or when Describe throws.
    return Guarded(handle, [&](TZRData_AVI& f) { f.Describe(description); }) == ZR_OK;
}

// Empty for an unknown handle. Reading under Lock means a running call cannot change LastError
// midway.
std::string AVISourceLastError(TZRHandle handle) {
    const auto file = Find(handle);
    if (!file) return {};
    std::lock_guard<std::mutex> g(file->Lock);
    return file->LastError;
}

const TZR_PluginClass& ZRAVIPluginClass() {
    // A function-local static, built once on the first call.
    static const TZR_PluginClass record = [] {
        TZR_PluginClass r;
        r.GetPluginInfo = GetPluginInfo;
        r.GetPluginFunc = GetPluginFunc;
        r.GetPluginFuncEx = GetPluginFuncEx;
        r.Disabled = false;
        r.Priority = 0;
        r.ShortName = "AVI";
        return r;
    }();
    return record;
}

} // namespace korvane
