#pragma once
// Our own RIFF AVI and OpenDML parser: the main and stream headers, the formats,
// and per stream the list of its chunks, found through "idx1", through the OpenDML
// super and standard indexes, or by walking the "movi" lists. Every size, count and
// offset read from the file is checked against its parent list and the file before
// use; nothing read from the file decides an allocation without a cap.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EAVIFileError : public std::runtime_error {
public:
    // The message users see is always "Illegal AVI file"; detail says why.
    explicit EAVIFileError(std::string detail = {})
        : std::runtime_error("Illegal AVI file"), Detail(std::move(detail)) {}
    std::string Detail;
};

// Four-character codes as stored (first character in the low byte).
constexpr uint32_t AVIFourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
std::string AVIFourCCText(uint32_t code);

enum : uint32_t { AVIF_HASINDEX = 0x10, AVIIF_KEYFRAME = 0x10, AVIIF_NO_TIME = 0x100 };

struct TAVIMainHeader {
    uint32_t MicroSecPerFrame = 0, MaxBytesPerSec = 0, PaddingGranularity = 0, Flags = 0;
    uint32_t TotalFrames = 0, InitialFrames = 0, Streams = 0, SuggestedBufferSize = 0;
    uint32_t Width = 0, Height = 0;
};

struct TAVIStreamHeader {
    uint32_t Type = 0, Handler = 0, Flags = 0;
    uint16_t Priority = 0, Language = 0;
    uint32_t InitialFrames = 0, Scale = 0, Rate = 0, Start = 0, Length = 0;
    uint32_t SuggestedBufferSize = 0, Quality = 0, SampleSize = 0;
    int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// One chunk of a stream: where its data lies and how big it is.
struct TAVIChunk {
    int64_t Offset = 0; // of the data, past the 8-byte chunk header
    uint32_t Size = 0;
    bool Key = false;
};

struct TAVISuperIndexEntry {
    int64_t Offset = 0; // of the "ix##" chunk
    uint32_t Size = 0;
    uint32_t Duration = 0;
    // From the standard index's own header.
    int64_t BaseOffset = 0;
    uint32_t EntriesInUse = 0;
    uint32_t EntryBytes = 0;
};

struct TAVIStream {
    TAVIStreamHeader Header;
    std::vector<uint8_t> Format; // the "strf" body
    uint16_t BlockAlign = 0;     // audio
    std::string Name;            // "strn"
    uint32_t ChunkId = 0;        // "##db" / "##wb", or the "indx" chunk id
    std::vector<TAVISuperIndexEntry> SuperIndex;
    bool TwoField = false;
    bool Dropped = false; // unusable format: the stream is ignored
    // Filled by the index pass.
    std::vector<TAVIChunk> Chunks;
    // Audio: first sample (block) of each chunk; one more entry than Chunks.
    std::vector<int64_t> ChunkStart;

    bool IsVideo() const;
    bool IsAudio() const;
};

enum class TAVIIndexKind { None, Idx1, OpenDML, Scanned };
const char* AVIIndexKindName(TAVIIndexKind kind); // "idx1", "OpenDML", "scanned"

class TAVIFileReader {
public:
    // Parses a stream it does not own.
    explicit TAVIFileReader(TLargeStream* stream);
    // Opens the file read-only and owns the stream.
    explicit TAVIFileReader(const std::string& fileName);
    ~TAVIFileReader();
    TAVIFileReader(const TAVIFileReader&) = delete;
    TAVIFileReader& operator=(const TAVIFileReader&) = delete;

    const TAVIMainHeader& MainHeader() const { return main_; }
    int32_t StreamCount() const { return static_cast<int32_t>(streams_.size()); }
    // Raises std::out_of_range "List index is out of range(%d)".
    const TAVIStream& Stream(int32_t number) const;
    // First usable stream of the type ("vids", "auds"); -1 when none.
    int32_t FindStream(uint32_t type) const;
    bool Extended() const { return extended_; }
    bool HasIdx1() const { return hasIdx1_; }
    TAVIIndexKind IndexKind() const { return indexKind_; }
    int64_t FileSize() const { return fileSize_; }

    // Video: the chunk of frame n; audio: chunk number n. Raises EAVIFileError when
    // n is not in the index.
    const TAVIChunk& Chunk(int32_t stream, int64_t n) const;
    int64_t ChunkCount(int32_t stream) const;
    // The last frame at or before n whose chunk is not empty, or -1.
    int64_t LastNonEmptyFrame(int32_t stream, int64_t n) const;
    // The last key frame at or before n, or -1.
    int64_t KeyFrameAtOrBefore(int32_t stream, int64_t n) const;
    // The first non-empty frame after n, or -1.
    int64_t NextNonEmptyFrame(int32_t stream, int64_t n) const;

    // Reads the whole data of a chunk (capped at MaxChunkSize; a chunk that does not
    // lie wholly inside the file raises EAVIFileError).
    void ReadChunk(const TAVIChunk& chunk, std::vector<uint8_t>& out);
    // Reads bytes at a file position; returns bytes read.
    int32_t ReadAt(int64_t position, void* buffer, int32_t count);

    // Audio: reads `count` whole blocks starting at block `first` (blocks of the
    // stream's block alignment, or whole chunks for VBR streams) into destination;
    // returns the bytes written.
    int64_t ReadAudioBytes(int32_t stream, int64_t firstByte, void* destination, int64_t count);
    // Audio bytes in the index.
    int64_t AudioByteCount(int32_t stream) const;

    static constexpr uint32_t MaxChunkSize = 256u << 20;
    static constexpr int MaxDepth = 100;

private:
    void Parse();
    void ParseList(int64_t start, int64_t end, int depth);
    void ReadIndexOfIndexes(TAVIStream& s, int64_t start, int64_t size);
    void BuildIndex();
    bool BuildFromIdx1();
    void BuildFromOpenDML();
    void BuildFromScan();
    void ScanList(int64_t start, int64_t end, int depth);
    void AddChunk(uint32_t id, int64_t offset, uint32_t size, bool key, bool noTime);
    void FinishStreams();
    int32_t StreamOfChunkId(uint32_t id) const;

    std::unique_ptr<TLargeStream> owned_;
    TLargeStream* stream_;
    int64_t fileSize_ = 0;
    TAVIMainHeader main_;
    bool haveMain_ = false;
    uint32_t declaredStreams_ = 0;
    int32_t strlSeen_ = 0;
    std::vector<TAVIStream> streams_;
    TAVIStream* current_ = nullptr;
    bool extended_ = false;
    bool hasIdx1_ = false;
    int64_t idx1Position_ = 0, idx1Size_ = 0;
    bool hasStandardIndexChunks_ = false;
    int64_t moviPosition_ = -1;                          // of the first "movi" type code
    std::vector<std::pair<int64_t, int64_t>> moviLists_; // data start, end
    TAVIIndexKind indexKind_ = TAVIIndexKind::None;
};

} // namespace korvane
