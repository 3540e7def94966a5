// The "WAVE" built-in source: RIFF WAVE files through the source interface, PCM
// passed through and anything else decoded by TACMDecoder. Nothing is thrown across
// the interface: every failure becomes ZR_FAIL.
#include "sources/ACMDecoder.h"
#include "sources/BuiltinSources.h"
#include "sources/WaveReader.h"
#include "sources/ZREntries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace korvane {

namespace {

// Copied into the plug-in info record by GetPluginInfo.
const char* const kDescription = "Wave File Reader";
// The filter uses the "description|pattern" form of TZRPluginInfoRecord::Filter.
const char* const kFilter = "Wave file(*.wav)|*.wav";

// The open-file state: the scanner, its decoder and the lock that serialises reads.
struct TZRData_Wave {
    // Declared before Decoder, so it is destroyed after it; the decoder's pull lambda holds a raw
    // pointer to this reader.
    std::unique_ptr<TWaveFileReader> Reader;
    std::unique_ptr<TACMDecoder> Decoder;
    // Decode and the reader's remembered stream position are both stateful, so concurrent
    // ReadDataEx calls on one handle take turns here.
    std::mutex Lock;
};

// The handle is the pointer OpenFile released; any other value is not checked.
TZRData_Wave* Data(TZRHandle handle) {
    return static_cast<TZRData_Wave*>(handle);
}

// Zeroes all 256 bytes and copies at most 255 characters, so the text stays zero-terminated even
// when it is longer.
void CopyText(char (&to)[256], const char* text) {
    std::memset(to, 0, sizeof to);
    std::strncpy(to, text, sizeof to - 1);
}

int32_t GetPluginInfo(TZRPluginInfoRecord* info) {
    // The size must match exactly, so a caller built for other record layouts is refused.
    if (!info || info->Size != static_cast<int32_t>(sizeof(TZRPluginInfoRecord))) return ZR_FAIL;
    info->InterfaceVersion = ZR_INTERFACE_VERSION;
    info->PluginVersion = ZR_PLUGIN_VERSION;
    info->StreamTypes = ZR_STREAM_AUDIO_BIT;
    CopyText(info->Description, kDescription);
    CopyText(info->Filter, kFilter);
    return ZR_OK;
}

int32_t OpenFile(const char* fileName, TZRHandle* handle) {
    if (!fileName || !handle) return ZR_FAIL;
    *handle = nullptr;
    try {
        // Held by unique_ptr until it is released, so a throw from the reader or decoder
        // constructor frees everything built so far.
        auto data = std::make_unique<TZRData_Wave>();
        data->Reader = std::make_unique<TWaveFileReader>(std::string(fileName));
        TWaveFileReader* reader = data->Reader.get();
        // Adapts the decoder's argument order (blocks, size, destination, first) to ReadBlocks'
        // order.
        auto pull = [reader](int32_t blocks, int32_t blockSize, void* destination, int64_t first) {
            return reader->ReadBlocks(destination, blocks, blockSize, first);
        };
        // The decoder gets the whole format block, codec extra bytes included, along with the byte
        // count it may pull.
        data->Decoder = std::make_unique<TACMDecoder>(reader->FormatBlock(), reader->DataSize(), pull);
        *handle = data.release();
        return ZR_OK;
    } catch (...) {
        // Any exception, EWaveFileError included, becomes ZR_FAIL, and *handle stays nullptr.
        return ZR_FAIL;
    }
}

int32_t CloseFile(TZRHandle handle) {
    if (!handle) return ZR_FAIL;
    // Taking ownership deletes the data at scope end: the decoder first, then the reader, which
    // closes the file it owns.
    std::unique_ptr<TZRData_Wave> data(Data(handle));
    return ZR_OK;
}

int32_t GetFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    if (!handle || !info || info->Size != static_cast<int32_t>(sizeof(TZRFileInfoRecord))) return ZR_FAIL;
    // The audio bit is set whenever a decoder exists, and OpenFile only hands out handles that
    // have one.
    info->Streams = Data(handle)->Decoder ? ZR_STREAM_AUDIO_BIT : 0;
    return ZR_OK;
}

int32_t GetStreamInfo(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record || streamType != ZR_STREAMTYPE_AUDIO) return ZR_FAIL;
    auto* info = static_cast<TZRAudioInfoRecord*>(record);
    if (info->Size != static_cast<int32_t>(sizeof(TZRAudioInfoRecord))) return ZR_FAIL;
    // The reported values come from the decoder's output format, so for compressed files they
    // describe the decoded PCM, not the file's format.
    const TACMDecoder& decoder = *Data(handle)->Decoder;
    const TWaveFormat& f = decoder.OutputFormat();
    ZRSplit64(decoder.OutputSampleCount(), info->SampleCountLow, info->SampleCountHigh);
    // Rate is clamped to fit int32; with Scale 1 it is the number of sample frames per second.
    info->Rate = static_cast<int32_t>(std::min<uint32_t>(f.SamplesPerSec, INT32_MAX));
    info->Scale = 1;
    info->Channels = f.Channels;
    info->BitsPerSample = f.BitsPerSample;
    info->BlockAlign = f.BlockAlign;
    return ZR_OK;
}

int32_t ReadDataEx(TZRHandle handle, int32_t streamType, void* record, TZRReadOptions* options) {
    if (!handle || !record || streamType != ZR_STREAMTYPE_AUDIO) return ZR_FAIL;
    // The options carry the quality flag, which means nothing to audio.
    if (options && options->Size != static_cast<int32_t>(sizeof(TZRReadOptions))) return ZR_FAIL;
    auto* request = static_cast<TZRAudioReadRequest*>(record);
    if (request->Size != static_cast<int32_t>(sizeof(TZRAudioReadRequest))) return ZR_FAIL;
    // Cleared before the remaining checks, so a failed request reports 0 delivered.
    request->Delivered = 0;
    if (!request->Destination || request->DestinationSize <= 0) return ZR_FAIL;
    try {
        TZRData_Wave& data = *Data(handle);
        // Held through the whole decode, so reads on one handle never overlap.
        std::lock_guard lock(data.Lock);
        bool success = false;
        // The first sample is rebuilt from its two 32-bit halves; Decode sets success itself, and
        // that alone decides the status.
        request->Delivered =
            data.Decoder->Decode(request->Destination, request->DestinationSize, request->Wanted,
                                 ZRJoin64(request->FirstSampleLow, request->FirstSampleHigh), success);
        return success ? ZR_OK : ZR_FAIL;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t ReadData(TZRHandle handle, int32_t streamType, void* record) {
    // The plain read is the extended read with no options.
    return ReadDataEx(handle, streamType, record, nullptr);
}

// Declared ahead because kEntries refers to it, while its body refers to kEntries.
int32_t GetPluginFunc(TZRFunctionTable* table);

// No planar YCbCr entries, so those codes of GetPluginFuncEx return nullptr.
const TZRSourceEntries kEntries = {GetPluginInfo, GetPluginFunc, OpenFile, CloseFile,
                                   GetFileInfo,   GetStreamInfo, ReadData, ReadDataEx};

int32_t GetPluginFunc(TZRFunctionTable* table) {
    return ZRFillFunctionTable(kEntries, table);
}

// Unknown codes return nullptr through ZRFuncExEntry.
void* GetPluginFuncEx(uint32_t code) {
    return ZRFuncExEntry(kEntries, code);
}

} // namespace

const TZR_PluginClass& ZRWavePluginClass() {
    // Built once on first use: enabled, priority 0, short name "WAVE", empty path.
    static const TZR_PluginClass record{GetPluginInfo, GetPluginFunc, GetPluginFuncEx, false, 0, "WAVE", ""};
    return record;
}

} // namespace korvane
