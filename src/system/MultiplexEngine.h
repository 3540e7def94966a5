#pragma once
// Multiplex engines: one per system stream type. They pick the elementary stream
// that fills the next pack, keep the decoder-buffer model of every stream, and
// write packs, system headers, packets and padding in each type's layout.
#include "system/MPEGPacketizer.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

class TMPEGSystemEncoder;

enum TMPEGSystemEncoder_StreamType : int32_t {
    MPEGSystemEncoder_StreamType_ElementaryStream = 0,
    MPEGSystemEncoder_StreamType_MPEG1 = 1,
    MPEGSystemEncoder_StreamType_MPEG1_VBR = 2,
    MPEGSystemEncoder_StreamType_MPEG1_VideoCD = 3,
    MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal = 4,
    MPEGSystemEncoder_StreamType_MPEG2_Program = 5,
    MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR = 6,
    // DVD-Video program stream (VOB content for disc-authoring tools).
    MPEGSystemEncoder_StreamType_DVD = 7,
};

class TMultiplexEngine {
public:
    TMultiplexEngine(TMPEGSystemEncoder& owner, TLargeStream& output, int32_t streamType);
    virtual ~TMultiplexEngine() = default;

    // Virtual operations, in their fixed order.
    virtual TLargeStream* CreateInput(const TMPEGStreamKindRecord& record, TLargeStream* existing) = 0;
    virtual void FinishAll() = 0;
    virtual int64_t GetOutputSize() = 0;

    // Frees an input handed out by CreateInput (an encoder on it failed to start).
    virtual void ReleaseInput(TLargeStream* input) = 0;
    virtual int32_t GetUnderflowCount() { return 0; }

    std::recursive_mutex& Lock() { return lock_; }

protected:
    // Raises "Current system stream format can not include %s stream." when the
    // kind is not allowed in this type.
    void CheckKindAllowed(int32_t kind) const;

    TMPEGSystemEncoder& owner_;
    TLargeStream& output_;
    int32_t streamType_;
    std::recursive_mutex lock_;
};

// The output stream of an elementary-stream output: counts the bytes under the
// engine's lock and frees the stream id when it goes away.
class TLockLargeStream : public TLargeStream {
public:
    TLockLargeStream(std::recursive_mutex& lock, TLargeStream& target) : lock_(lock), target_(target) {}
    int64_t GetSize() override;
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t, uint16_t) override { return -1; }
    int64_t BytesWritten();

private:
    std::recursive_mutex& lock_;
    TLargeStream& target_;
    int64_t written_ = 0;
};

class TMultiplexEngine_ElementaryStream : public TMultiplexEngine {
public:
    using TMultiplexEngine::TMultiplexEngine;
    TLargeStream* CreateInput(const TMPEGStreamKindRecord& record, TLargeStream* existing) override;
    void FinishAll() override;
    int64_t GetOutputSize() override;
    void ReleaseInput(TLargeStream* input) override;

private:
    std::unique_ptr<TLockLargeStream> lockStream_;
    TLargeStream* file_ = nullptr;
    bool used_ = false;
    int64_t copied_ = 0;
};

class TMultiplexEngine_MultiplexorBase : public TMultiplexEngine {
public:
    TMultiplexEngine_MultiplexorBase(TMPEGSystemEncoder& owner, TLargeStream& output, int32_t streamType,
                                     bool spillEverything);
    ~TMultiplexEngine_MultiplexorBase() override;

    TLargeStream* CreateInput(const TMPEGStreamKindRecord& record, TLargeStream* existing) override;
    void ReleaseInput(TLargeStream* input) override;

    virtual void MultiplexStep() = 0;
    virtual void FinishMultiplex() = 0;

    // Called by a packetizer after new input was parsed: multiplexes as far as
    // every stream allows.
    virtual void TryMultiplex() = 0;
    std::string TempFolder() const;
    void NotifyProgress();
    // The scan-information placeholder is inserted into video pictures.
    virtual bool InsertsScanInformation() const { return false; }

protected:
    std::vector<std::unique_ptr<TMPEGPacketizerStream>> streams_; // creation order
    std::vector<TMPEGPacketizerStream*> headerOrder_;             // system-header order
    std::bitset<256> usedIds_;
    std::bitset<256> usedSubIds_;
    bool spilling_ = false;
};

class TMultiplexEngine_MPEG : public TMultiplexEngine_MultiplexorBase {
public:
    TMultiplexEngine_MPEG(TMPEGSystemEncoder& owner, TLargeStream& output, int32_t streamType,
                          bool spillEverything, int32_t packSize, int32_t diskPackSize, int32_t scrEnd);

    int64_t GetOutputSize() override;
    int32_t GetUnderflowCount() override;
    void FinishAll() override;
    void MultiplexStep() override;
    void FinishMultiplex() override;
    void TryMultiplex() override;

    // Virtual operations added here, in their fixed order.
    virtual void SetupRates();
    virtual int32_t PacketPayload(TMPEGPacketizerStream& stream) = 0;
    virtual void WriteInitialPacks() = 0;
    // Writes one data pack with payload bytes of the stream; returns the payload written.
    virtual int32_t WriteDataPack(TMPEGPacketizerStream& stream, int64_t scr, int32_t timeStampKind,
                                  int64_t pts, int64_t dts, int32_t payload) = 0;
    virtual void WritePaddingPack(int64_t scr) = 0;
    virtual void WriteEndCodes() = 0;
    virtual void PatchMuxRate() = 0;
    // Largest payload of the next packet of the stream.
    virtual int32_t MaxPayload(TMPEGPacketizerStream& stream) = 0;
    // Fixed types overwrite the computed rates and flags here.
    virtual void AdjustRates() {}
    virtual int32_t StdBufferSizeFor(const TMPEGPacketizerStream& stream) const;

protected:
    int64_t Scr() const;
    void WritePack(const uint8_t* data, int32_t size); // one write per pack, counts clock and output
    // The rate written in pack and system headers: the average, or the peak while
    // the average is unknown (it is patched in at the end).
    int32_t HeaderMuxRate() const { return averageUnknown_ ? peakMuxRate_ : averageMuxRate_; }
    // Where the bytes a data packet leaves free in its pack go.
    struct TPackLeftover {
        int32_t stuffing; // packet-header stuffing, the minimum included
        int32_t padding;  // size of a padding packet after the payload (0: none)
        bool endCode;     // an end code follows (the stream's last packet in a layout that ends each stream)
    };
    // Splits left free bytes: first an end code when endCodes and this is the
    // stream's last packet, then header stuffing up to StuffingLimit(), else all of
    // them into a padding packet.
    TPackLeftover SplitLeftover(TMPEGPacketizerStream& stream, int32_t payload, int32_t left,
                                int32_t minimumStuffing, bool endCodes) const;
    // Writes the payload at b + p, then the padding packet, end code and zero tail
    // the leftover asks for, and the finished pack; returns the payload.
    int32_t FinishDataPack(TMPEGPacketizerStream& stream, uint8_t* b, int32_t p, int32_t payload,
                           const TPackLeftover& leftover, bool mpeg1, int32_t tail);
    void FinishStreams();
    // How many stuffing bytes a packet header may hold in this layout.
    virtual int32_t StuffingLimit() const = 0;
    // Called after a data pack of a video stream for each picture whose first
    // byte went into it (scan-information bookkeeping).
    virtual void OnPictureStart(TMPEGPacketizerStream&, const TMPEGAccessUnit&, int64_t /*payloadStart*/) {}
    virtual void FinishScanInformation() {}
    // System header (0xBB) listing the streams; flagsByte is the byte after the
    // bounds (MPEG-1: 0xFF; MPEG-2: 0x7F, no packet rate restriction).
    int32_t PutSystemHeader(uint8_t* out, const std::vector<TMPEGPacketizerStream*>& streams,
                            uint8_t flagsByte) const;
    // With perStream (the CD layouts) every stream whose last pack carried no end
    // code gets a final pack of its own; otherwise one end code follows the last pack.
    void PutEndCodes(bool perStream, const std::function<void(TMPEGPacketizerStream&)>& finalPack);
    // Rewrites mux_rate in every pack header (and system header) of the output.
    void PatchMuxRateField(bool mpeg2);

    int32_t P_;    // pack size that counts for the clock
    int32_t disk_; // pack size on disk
    int32_t K_;    // bytes of the pack up to the end of the SCR field
    int64_t clockBytes_ = 0;
    int64_t outputBytes_ = 0;
    int64_t outputPacks_ = 0;
    int64_t packStartPosition_ = 0; // output position of the pack being written
    int32_t averageMuxRate_ = 0;    // units of 50 bytes/s
    int32_t peakMuxRate_ = 0;
    int64_t peakByteRate_ = 0;
    bool variable_ = false;
    bool forceVariable_ = false;
    bool fixedFlag_ = false;
    bool cspsFlag_ = false;
    bool audioLock_ = true;
    bool videoLock_ = true;
    int32_t underflowCount_ = 0;
    int64_t finishPacks_ = 0;
    bool finishing_ = false;
    bool averageUnknown_ = false;
    bool ratesSet_ = false;
    bool inStep_ = false;
    bool replayed_ = false;
    std::vector<uint8_t> pack_;
};

// Shared pack writer for the MPEG-1 family (plain, forced variable, Video-CD).
class TMultiplexEngine_MPEG1 : public TMultiplexEngine_MPEG {
public:
    TMultiplexEngine_MPEG1(TMPEGSystemEncoder& owner, TLargeStream& output, int32_t streamType = 1,
                           bool spillEverything = false, int32_t packSize = 2048,
                           int32_t diskPackSize = 2048);
    int32_t PacketPayload(TMPEGPacketizerStream& stream) override;
    void WriteInitialPacks() override;
    int32_t WriteDataPack(TMPEGPacketizerStream& stream, int64_t scr, int32_t timeStampKind, int64_t pts,
                          int64_t dts, int32_t payload) override;
    void WritePaddingPack(int64_t scr) override;
    void WriteEndCodes() override;
    void PatchMuxRate() override;
    int32_t MaxPayload(TMPEGPacketizerStream& stream) override;

protected:
    int32_t StuffingLimit() const override { return 16; }
    int32_t PacketHeaderSize(const TMPEGPacketizerStream& stream, bool withStd) const;
    bool PacketHasStd(const TMPEGPacketizerStream& stream) const;
    int32_t AudioTail(const TMPEGPacketizerStream& stream) const;
    int32_t PackHeader(uint8_t* out, int64_t scr) const;
    // Padding pack with an optional system header, end code and zero tail.
    void WriteFramingPack(int64_t scr, const std::vector<TMPEGPacketizerStream*>& systemHeaderStreams,
                          bool endCode, int32_t tail);

    bool videoCD_ =
        false; // per-stream initial and final packs, audio tail, STD only in the first video packet
};

class TMultiplexEngine_MPEG1_ForceVBR : public TMultiplexEngine_MPEG1 {
public:
    TMultiplexEngine_MPEG1_ForceVBR(TMPEGSystemEncoder& owner, TLargeStream& output, bool spillEverything);
};

class TMultiplexEngine_MPEG1_VideoCD : public TMultiplexEngine_MPEG1 {
public:
    TMultiplexEngine_MPEG1_VideoCD(TMPEGSystemEncoder& owner, TLargeStream& output, bool spillEverything,
                                   int32_t streamType = 3);
    void AdjustRates() override;
    int32_t StdBufferSizeFor(const TMPEGPacketizerStream& stream) const override;
};

class TMultiplexEngine_MPEG1_VideoCD_Illegal : public TMultiplexEngine_MPEG1_VideoCD {
public:
    TMultiplexEngine_MPEG1_VideoCD_Illegal(TMPEGSystemEncoder& owner, TLargeStream& output,
                                           bool spillEverything);
    void AdjustRates() override;
    int32_t StdBufferSizeFor(const TMPEGPacketizerStream& stream) const override;
};

class TMultiplexEngine_MPEG2_Program : public TMultiplexEngine_MPEG {
public:
    TMultiplexEngine_MPEG2_Program(TMPEGSystemEncoder& owner, TLargeStream& output, bool spillEverything,
                                   int32_t streamType = 5, int32_t diskPackSize = 2048,
                                   int32_t packSize = 2048);
    int32_t PacketPayload(TMPEGPacketizerStream& stream) override;
    void WriteInitialPacks() override;
    int32_t WriteDataPack(TMPEGPacketizerStream& stream, int64_t scr, int32_t timeStampKind, int64_t pts,
                          int64_t dts, int32_t payload) override;
    void WritePaddingPack(int64_t scr) override;
    void WriteEndCodes() override;
    void PatchMuxRate() override;
    int32_t MaxPayload(TMPEGPacketizerStream& stream) override;

protected:
    int32_t StuffingLimit() const override { return 32; }
    int32_t PacketHeaderSize(const TMPEGPacketizerStream& stream) const;
    int32_t PackHeader(uint8_t* out, int64_t scr) const;
    void WriteFramingPack(int64_t scr, const std::vector<TMPEGPacketizerStream*>& systemHeaderStreams,
                          bool endCode);

    bool superVideoCD_ = false;
};

class TMultiplexEngine_MPEG2_SuperVideoCD : public TMultiplexEngine_MPEG2_Program {
public:
    TMultiplexEngine_MPEG2_SuperVideoCD(TMPEGSystemEncoder& owner, TLargeStream& output,
                                        bool spillEverything);
    ~TMultiplexEngine_MPEG2_SuperVideoCD() override;
    void AdjustRates() override;
    int32_t StdBufferSizeFor(const TMPEGPacketizerStream& stream) const override;
    bool InsertsScanInformation() const override { return true; }

protected:
    void OnPictureStart(TMPEGPacketizerStream& stream, const TMPEGAccessUnit& unit,
                        int64_t payloadStart) override;
    void FinishScanInformation() override;

private:
    struct ScanRecord {
        int64_t Pts;
        int64_t PackIndex;
        int64_t PackPosition;
        int64_t Offset;
    };
    struct ScanFile {
        uint8_t StreamId;
        std::unique_ptr<TLargeFileStream> File;
        int64_t Count = 0;
    };
    std::vector<ScanFile> scanFiles_;
};

// DVD-Video: the MPEG-2 program layout in 2048-byte packs at 10.08 Mbit/s, a
// navigation pack (system header, blank PCI and DSI) opening every group of
// pictures, DVD buffer sizes, LPCM audio, and the DVD rules checked on the streams.
class TMultiplexEngine_DVD : public TMultiplexEngine_MPEG2_Program {
public:
    TMultiplexEngine_DVD(TMPEGSystemEncoder& owner, TLargeStream& output, bool spillEverything);
    void SetupRates() override;
    int32_t PacketPayload(TMPEGPacketizerStream& stream) override;
    void WriteInitialPacks() override;
    int32_t WriteDataPack(TMPEGPacketizerStream& stream, int64_t scr, int32_t timeStampKind, int64_t pts,
                          int64_t dts, int32_t payload) override;
    void WriteEndCodes() override;
    int32_t MaxPayload(TMPEGPacketizerStream& stream) override;
    void AdjustRates() override;
    int32_t StdBufferSizeFor(const TMPEGPacketizerStream& stream) const override;

private:
    void WriteNavigationPack(int64_t scr);
    void CheckGroups();
    bool vobuHasVideo_ = false; // the current video object unit holds video already
};

std::unique_ptr<TMultiplexEngine> CreateMultiplexEngine(TMPEGSystemEncoder& owner, TLargeStream& output,
                                                        int32_t streamType, bool spillEverything);

// Walks the packs of a finished MPEG-1 or MPEG-2 system stream to its real end
// and rewrites mux_rate in every pack header and rate_bound in every system header.
void PatchSystemStreamMuxRate(TLargeStream& stream, int32_t muxRate, bool mpeg2,
                              const std::function<void()>& onFiftyPacks);

// mux_rate (units of 50 bytes/s) in its three header bytes with the marker bits:
// the MPEG-1 pack and system header form (also rate_bound in both layers), and the
// MPEG-2 pack header form. Both return 3.
int32_t PutMuxRate1(uint8_t* b, int32_t rate);
int32_t PutMuxRate2(uint8_t* b, int32_t rate);

} // namespace korvane
