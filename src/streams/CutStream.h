#pragma once
// A stream assembled from literal bytes and references to pieces of other streams,
// recorded in a temporary file while writing and replayed on reading.
#include "streams/FilterStreams.h"
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class TLargeCutStream : public TLargeRandomStream {
public:
    static constexpr int32_t kLiteralRecordMax = 16384;

    // The record file is a new "cutstrm" temporary file in folder (the system's
    // temporary folder when folder is not an existing directory).
    explicit TLargeCutStream(const std::string& folder);
    ~TLargeCutStream() override;

    int64_t GetSize() override { return size_; }
    int32_t Read(void* buffer, int32_t count) override;
    // Appends literal bytes; raises "Stream writing error" once reading has begun
    // or when the record file cannot be written.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // Ends writing and pushes the records to the record file; raises "Stream writing
    // error" when that fails. Reading works afterwards.
    void Close() override;

    // Appends length bytes of stream (not owned; it must outlive the replay) from
    // offset on. length <= 0 adds nothing.
    void AddReference(TLargeStream* stream, int64_t offset, int64_t length);

    const std::string& FileName() const { return fileName_; }

private:
    enum RecordType : uint8_t { kNone = 0, kLiteral = 1, kReference = 2, kEnd = 3 };

    void EmitPending();
    void FinishWriting();
    bool NextRecord();
    // Moves forward by count bytes, copying them to out when it is not null.
    int32_t Advance(uint8_t* out, int32_t count);
    void Rewind();

    std::unique_ptr<TLargeFileStream> file_;
    std::unique_ptr<TLargeCasheFilterStream> cache_;
    std::string fileName_;
    // Streams handed to AddReference; records name them by index.
    std::vector<TLargeStream*> streams_;

    // Writing side: the pending record.
    RecordType pendingType_ = kNone;
    int64_t pendingLength_ = 0;
    uint32_t pendingStream_ = 0;
    int64_t pendingOffset_ = 0;
    std::vector<uint8_t> literal_;

    // Replay side: the record being read.
    RecordType replayType_ = kNone;
    int64_t replayRemaining_ = 0;
    int64_t replayDone_ = 0;
    TLargeStream* replayStream_ = nullptr;
    int64_t replayOffset_ = 0;
    bool endReached_ = false;
    bool corrupt_ = false;

    bool writingFinished_ = false;
    bool writeFailed_ = false;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

} // namespace korvane
