#pragma once
// Packetizers: the bridge between one elementary stream (MPEG video, MPEG audio
// or AC-3) and a multiplex engine. Bytes come in through Write (an encoder) or
// are pumped from an existing file; the packetizer cuts them into access units
// with 90 kHz time stamps, learns rates and buffer sizes, and hands the engine
// the bytes of the next packet on request.
#include "streams/LargeStream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class TMultiplexEngine_MultiplexorBase;

enum TMPEGStreamKind : int32_t {
    MPEGStreamKind_Video = 0,
    MPEGStreamKind_Audio = 1,
    MPEGStreamKind_DolbyAC3 = 2,
    // 16-bit linear PCM in private stream 1 (DVD-Video); the input is a WAVE file.
    MPEGStreamKind_LPCM = 3,
};

// How encoders and tools name one input of the multiplexer; ids of 0 are chosen
// by the multiplexer.
struct TMPEGStreamKindRecord {
    int32_t Kind = MPEGStreamKind_Video;
    uint8_t StreamId = 0;
    uint8_t SubStreamId = 0;
};

const char* StreamKindName(int32_t kind);

struct TMPEGAccessUnit {
    int64_t Start = 0; // position of its first byte in the packetized byte sequence
    int64_t Size = -1; // -1 while the unit is still open
    int64_t Pts = 0;
    int64_t Dts = 0;
    int32_t TimeStampKind = 0; // 0 none, 1 PTS only, 2 PTS and DTS
    int32_t PictureType = 0;   // video: 1 I, 2 P, 3 B
    int32_t TemporalReference = 0;
    bool Completed = false;
    bool TimeStampsFinal = false;
    bool Started = false;
    bool HasScanInfo = false;
    int64_t ScanOffset = -1; // offset of the scan-information user data inside the unit
    bool GopStart = false;   // video: a group-of-pictures header opens this picture
    int64_t End() const { return Start + Size; }
};

// One entry of a decoder buffer model: bytes delivered and their removal time.
struct TMPEGBufferEntry {
    int64_t Bytes;
    int64_t RemovalTime;
};

class TMPEGPacketizerStream : public TLargeStream {
public:
    static constexpr int32_t kChunkSize = 16384;

    TMPEGPacketizerStream(TMultiplexEngine_MultiplexorBase& engine, TLargeStream* source, int32_t kind,
                          uint8_t streamId, uint8_t subStreamId);
    ~TMPEGPacketizerStream() override;

    // TLargeStream: what an encoder sees.
    int64_t GetSize() override;
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t, uint16_t) override { return -1; }

    // Virtual operations of the packetizer family, in their fixed order.
    virtual void Reset();
    // Reads the whole input (source or spill file) for rates that the headers leave unknown.
    virtual void AnalyseStream(TLargeStream& input) = 0;
    // Consumes parsed input bytes into access units; final means no more input follows.
    virtual void ParseChunk(bool final) = 0;
    virtual int32_t PrivateHeaderLength() const { return 0; }
    // Writes PrivateHeaderLength bytes describing the payload [payloadStart, payloadStart + length).
    virtual void BuildPrivateHeader(uint8_t*, int64_t /*payloadStart*/, int32_t /*length*/) const {}

    // End of input: parses what remains and lets the engine multiplex.
    void Finish();

    // ---- engine side (all under the engine's lock) ----
    int32_t Kind() const { return kind_; }
    uint8_t StreamId() const { return streamId_; }
    uint8_t SubStreamId() const { return subStreamId_; }
    // Ready for a multiplex step: the next units are complete with final time
    // stamps and a full packet's worth of bytes is known; pumps a source stream.
    bool Ready(int32_t fullPayload);
    // Input finished and everything parsed into closed units.
    bool Ended() const { return ended_ && parsedAll_; }
    bool AllSent() const { return Ended() && sent_ == emitted_; }
    // Bytes the engine may take now (parsed bytes that belong to opened units).
    int64_t AvailableBytes() const;
    void TakeBytes(uint8_t* destination, int32_t count);
    std::deque<TMPEGAccessUnit>& Units() { return units_; }
    int64_t SentPosition() const { return sent_; }
    int64_t BytesParsed() const { return emitted_; }
    int64_t BytesWritten() const { return written_; }
    // Drops the units whose bytes have all been sent.
    void DropSentUnits();
    // Stream duration in seconds (video: pictures and repeated fields; audio: frames).
    virtual long double DurationSeconds() const = 0;

    void Spill();
    void Replay();

    int64_t AverageBitRate = 0; // bit/s, 0 unknown
    int64_t PeakBitRate = 0;
    bool VBR = false;
    int64_t DecoderBufferSize = 0; // bytes
    // What the headers say, for the layouts with rules about it (0: not known yet).
    int32_t SampleRate = 0;    // audio: Hz
    int32_t AudioLayer = 0;    // MPEG audio: 1, 2 or 3
    int32_t AudioChannels = 0; // LPCM
    int32_t SampleBits = 0;    // LPCM

    // Engine bookkeeping for this stream.
    int32_t Payload = 0;
    int32_t StdBufferSize = 0;
    int32_t StdScale = 0;
    int32_t StdSize = 0;
    int64_t TimeStampOffset = 0;
    std::deque<TMPEGBufferEntry> BufferModel;
    int64_t BufferBytes = 0;
    bool EndCodeWritten = false; // the stream's last pack carried an end code
    bool FirstPacketWritten = false;

protected:
    // Parser helpers for subclasses.
    size_t InputAvailable() const { return input_.size() - inputHead_; }
    const uint8_t* InputData() const { return input_.data() + inputHead_; }
    // Moves count input bytes to the packetized sequence.
    void EmitInput(size_t count);
    void EmitBytes(const uint8_t* bytes, size_t count);
    // Drops count input bytes that belong to no packet (file headers).
    void DiscardInput(size_t count) { inputHead_ += count; }
    int64_t Emitted() const { return emitted_; }
    TMPEGAccessUnit& OpenUnit(); // appends a unit starting at the current emit position
    void CloseUnitAt(int64_t end); // no-op when no unit is open
    // Closes the open unit at the current emit position (end of input).
    void CloseOpenUnit();
    bool HasOpenUnit() const { return openUnit_; }
    TMPEGAccessUnit& CurrentUnit() { return units_.back(); }
    // Start of the bytes that belong to no opened unit yet (after the last close).
    int64_t pendingStart_ = 0;
    int64_t lastDts_ = 0;          // decoding time of the last closed unit
    bool rateFromHeaders_ = false; // rates were preset (user data) before the first unit
    TMultiplexEngine_MultiplexorBase& engine_;

private:
    void Pump(); // loads one chunk from the source or spill file
    // Drops the consumed front [0, head) of an input or output byte queue.
    static void CompactFront(std::vector<uint8_t>& bytes, size_t& head);

    int32_t kind_;
    uint8_t streamId_;
    uint8_t subStreamId_;
    TLargeStream* source_;                // not owned
    std::unique_ptr<TLargeStream> spill_; // owned spill file
    TLargeStream* pumpFrom_ = nullptr;    // source or spill file while reading
    bool spilling_ = false;
    bool ended_ = false;
    bool parsedAll_ = false;
    bool openUnit_ = false;

    std::vector<uint8_t> input_;
    size_t inputHead_ = 0;
    std::vector<uint8_t> queue_;
    size_t queueHead_ = 0;
    std::deque<TMPEGAccessUnit> units_;
    int64_t written_ = 0;
    int64_t emitted_ = 0;
    int64_t sent_ = 0;
};

class TMPEGPacketizerStream_MPEGVideo : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_MPEGVideo(TMultiplexEngine_MultiplexorBase& engine, TLargeStream* source,
                                    uint8_t streamId, bool insertScanInformation);
    void Reset() override;
    void AnalyseStream(TLargeStream& input) override;
    void ParseChunk(bool final) override;
    long double DurationSeconds() const override;

private:
    // Returns false when more input is needed for the header at the start code.
    bool HandleStartCode(uint8_t code, const uint8_t* p, size_t avail, bool final);
    void AssignFinalTimeStamps(bool advanceGop);
    void CountGopPicture(TMPEGAccessUnit& unit);
    int64_t HalfPeriodsToTicks(int64_t halves, bool ceiling) const;

    bool insertScan_;
    bool sawSequenceHeader_ = false;
    bool sawPicture_ = false;
    bool firstSliceSeen_ = false;
    bool mpeg2_ = false;
    int64_t headerBitRate_ = 0;
    int64_t periodNum_ = 0, periodDen_ = 0; // one frame period = num/den seconds
    // Times in half frame periods.
    int64_t d_ = 0, a_ = 0;
    int64_t gopStart_ = 0;
    int64_t totalHalves_ = 0;
    struct GopEntry {
        int64_t unitIndex; // absolute unit number
        int64_t halves;
    };
    std::vector<GopEntry> gop_; // by temporal_reference; unitIndex -1 when missing
    int64_t unitsOpened_ = 0;   // absolute number of pictures so far
    int64_t unitsDropped_ = 0;  // pictures no longer in the unit list
    bool scanPending_ = false;  // current picture may receive scan information
    bool gopPending_ = false;   // a GOP header came since the last picture
    int32_t gopPictures_ = 0;   // pictures of the current group so far
    int32_t longestGop_ = 0;    // pictures of the longest finished group

public:
    // From the first sequence header (and its extension).
    int32_t Width = 0, Height = 0, AspectCode = 0, FrameRateCode = 0;
    bool IsMPEG2() const { return mpeg2_; }
    // Pictures of the longest group of pictures parsed so far, the open one included.
    int32_t LongestGop() const { return std::max(longestGop_, gopPictures_); }
};

class TMPEGPacketizerStream_MPEGAudio : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_MPEGAudio(TMultiplexEngine_MultiplexorBase& engine, TLargeStream* source,
                                    uint8_t streamId);
    void Reset() override;
    void AnalyseStream(TLargeStream& input) override;
    void ParseChunk(bool final) override;
    long double DurationSeconds() const override;

private:
    int64_t samples_ = 0; // samples of the frames so far
    int32_t rate_ = 0;
    bool first_ = true;
};

class TMPEGPacketizerStream_DolbyAC3 : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_DolbyAC3(TMultiplexEngine_MultiplexorBase& engine, TLargeStream* source,
                                   uint8_t streamId, uint8_t subStreamId);
    void Reset() override;
    void AnalyseStream(TLargeStream& input) override;
    void ParseChunk(bool final) override;
    int32_t PrivateHeaderLength() const override { return 3; }
    void BuildPrivateHeader(uint8_t* out, int64_t payloadStart, int32_t length) const override;
    long double DurationSeconds() const override;

private:
    int64_t frames_ = 0;
    int32_t rate_ = 0;
};

// Frame length in bytes of an AC-3 frame from fscod and frmsizecod; raises
// "Illegal Dolby AC-3 stream" for codes outside the table.
int32_t AC3FrameBytes(int32_t fscod, int32_t frmsizecod);
// Frame period of an MPEG video frame_rate_code as num/den seconds; raises
// "Illegal MPEG video stream" for the forbidden and reserved codes.
void VideoFramePeriod(int32_t frameRateCode, int64_t& num, int64_t& den);

// Sniffs the kind of an elementary stream from its first bytes; -1 when unknown.
int32_t DetectStreamKind(const uint8_t* data, size_t size);

} // namespace korvane
