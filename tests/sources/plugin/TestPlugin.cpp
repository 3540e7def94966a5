// A source plug-in for the tests, built in several variants: the good one reads
// the made-up ".zrt" files of TestPluginFormat.h; the others misbehave in one way
// each (see the ZRTEST_* definitions in CMakeLists.txt).
#include "TestPluginFormat.h"
#include "sources/ZRAPI.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> g_openHandles{0};

struct File {
    zrtest::Header header;
    std::atomic<int> reading{0}; // reads in progress
};

// Marks a read of one file as in progress; with FaultOverlapFails, a second read
// entering meanwhile is detected (the reader side promises one read at a time).
class InFlight {
public:
    explicit InFlight(File& file) : file_(file), alone_(++file.reading == 1) {
        if (file_.header.faults & zrtest::FaultOverlapFails)
            for (int i = 0; i < 2000 && alone_; ++i) { // a window for others to collide in
                std::this_thread::yield();
                alone_ = file_.reading.load() == 1;
            }
    }
    ~InFlight() { --file_.reading; }
    bool Alone() const { return alone_ || !(file_.header.faults & zrtest::FaultOverlapFails); }

private:
    File& file_;
    bool alone_;
};

#if defined(ZRTEST_OLD_VERSION)
constexpr int32_t kVersion = 2;
#else
constexpr int32_t kVersion = ZR_INTERFACE_VERSION;
#endif

int32_t OpenFile(const char* name, TZRHandle* handle) {
    try {
        if (!name || !handle) return ZR_FAIL;
        std::FILE* f = std::fopen(name, "rb");
        if (!f) return ZR_FAIL;
        uint8_t bytes[zrtest::kHeaderSize];
        const size_t n = std::fread(bytes, 1, sizeof bytes, f);
        std::fclose(f);
        auto* file = new File;
        if (n != sizeof bytes || !zrtest::DecodeHeader(bytes, file->header)) {
            delete file;
            return ZR_FAIL;
        }
        *handle = file;
        ++g_openHandles;
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t CloseFile(TZRHandle handle) {
    if (!handle) return ZR_FAIL;
    delete static_cast<File*>(handle);
    --g_openHandles;
    return ZR_OK;
}

int32_t GetFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    if (!handle || !info || info->Size != sizeof *info) return ZR_FAIL;
    const auto& h = static_cast<File*>(handle)->header;
    if (h.faults & zrtest::FaultFileInfoFails) return ZR_FAIL;
    info->Streams = static_cast<int32_t>(h.streams);
    return ZR_OK;
}

int32_t GetStreamInfo(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record) return ZR_FAIL;
    const auto& h = static_cast<File*>(handle)->header;
    if (h.faults & zrtest::FaultStreamInfoFails) return ZR_FAIL;
    if (streamType == ZR_STREAMTYPE_VIDEO) {
        auto* v = static_cast<TZRVideoInfoRecord*>(record);
        if (v->Size != sizeof *v) return ZR_FAIL;
        v->FrameCountLow = static_cast<uint32_t>(h.frames);
        v->FrameCountHigh = static_cast<uint32_t>(h.frames >> 32);
        v->Rate = static_cast<int32_t>(h.rate);
        v->Scale = static_cast<int32_t>(h.scale);
        v->Width = static_cast<int32_t>(h.width);
        v->Height = static_cast<int32_t>(h.height);
        v->BitsPerPixel = static_cast<int32_t>(h.bitsPerPixel);
        return ZR_OK;
    }
    if (streamType == ZR_STREAMTYPE_AUDIO) {
        auto* a = static_cast<TZRAudioInfoRecord*>(record);
        if (a->Size != sizeof *a) return ZR_FAIL;
        a->SampleCountLow = static_cast<uint32_t>(h.samples);
        a->SampleCountHigh = static_cast<uint32_t>(h.samples >> 32);
        a->Rate = static_cast<int32_t>(h.sampleRate);
        a->Scale = (h.faults & zrtest::FaultAudioScaleZero) ? 0 : 1;
        a->Channels = static_cast<int32_t>(h.channels);
        a->BitsPerSample = static_cast<int32_t>(h.bits);
        a->BlockAlign =
            static_cast<int32_t>(h.channels * h.bits / 8 + ((h.faults & zrtest::FaultBlockAlign) ? 1 : 0));
        return ZR_OK;
    }
    return ZR_FAIL;
}

int32_t Read(TZRHandle handle, int32_t streamType, void* record, bool quality) {
    if (!handle || !record) return ZR_FAIL;
    File& file = *static_cast<File*>(handle);
    const InFlight inFlight(file);
    if (!inFlight.Alone()) return ZR_FAIL;
    const auto& h = file.header;
    if (h.faults & zrtest::FaultReadThrows) throw std::runtime_error("read failed inside the plug-in");
    if (streamType == ZR_STREAMTYPE_VIDEO) {
        auto* r = static_cast<TZRVideoReadRequest*>(record);
        if (r->Size != sizeof *r || !r->Destination) return ZR_FAIL;
        const int64_t n = korvane::ZRJoin64(r->FrameLow, r->FrameHigh);
        if (n < 0 || n >= static_cast<int64_t>(h.frames)) return ZR_FAIL;
        if ((h.faults & zrtest::FaultOddFramesFail) && (n & 1)) return ZR_FAIL;
        for (uint32_t y = 0; y < h.height; ++y) {
            uint8_t* row = static_cast<uint8_t*>(r->Destination) + int64_t(y) * r->Stride;
            for (uint32_t x = 0; x < h.width; ++x)
                zrtest::Pixel(n, int32_t(x), int32_t(y), quality, row + 3 * x);
        }
        return ZR_OK;
    }
    if (streamType == ZR_STREAMTYPE_AUDIO) {
        auto* r = static_cast<TZRAudioReadRequest*>(record);
        if (r->Size != sizeof *r || !r->Destination || r->Wanted < 0) return ZR_FAIL;
        const int64_t first = korvane::ZRJoin64(r->FirstSampleLow, r->FirstSampleHigh);
        const uint32_t bytes = h.bits / 8, block = h.channels * bytes;
        int64_t count = r->Wanted;
        if (first < 0 || first > static_cast<int64_t>(h.samples)) return ZR_FAIL;
        if (count > static_cast<int64_t>(h.samples) - first) count = static_cast<int64_t>(h.samples) - first;
        if (count * block > r->DestinationSize) count = r->DestinationSize / block;
        if ((h.faults & zrtest::FaultSmallPieces) && count > 100) count = 100;
        auto* out = static_cast<uint8_t*>(r->Destination);
        for (int64_t i = 0; i < count; ++i)
            for (uint32_t c = 0; c < h.channels; ++c)
                zrtest::SampleBytes(first + i, c, h.bits, out + i * block + c * bytes);
        r->Delivered = static_cast<int32_t>(count) + ((h.faults & zrtest::FaultOverDeliver) ? 1 : 0);
        return ZR_OK;
    }
    return ZR_FAIL;
}

int32_t ReadData(TZRHandle handle, int32_t streamType, void* record) {
    return Read(handle, streamType, record, true);
}

int32_t ReadDataEx(TZRHandle handle, int32_t streamType, void* record, TZRReadOptions* options) {
    if (!options || options->Size != sizeof *options) return ZR_FAIL;
    return Read(handle, streamType, record, options->Quality != 0);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t zrGetPluginInfo(TZRPluginInfoRecord* info) {
#if defined(ZRTEST_INFO_FAILS)
    (void)info;
    return ZR_FAIL;
#else
    if (!info || info->Size != sizeof *info) return ZR_FAIL;
    info->InterfaceVersion = kVersion;
    info->PluginVersion = 1;
    info->StreamTypes = ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT;
#if defined(ZRTEST_UNTERMINATED)
    std::memset(info->Description, 'A', sizeof info->Description);
#else
    std::snprintf(info->Description, sizeof info->Description, "Korvane test source");
#endif
    std::snprintf(info->Filter, sizeof info->Filter,
                  "Test file(*.zrt)|*.zrt|Other test file(*.zrt2)| *.zrt2 ; *.zrtx ");
    return ZR_OK;
#endif
}

#if defined(ZRTEST_MISSING_FUNC)
// The function table under a wrong name: the expected export is missing.
__attribute__((visibility("default"))) int32_t zrGetPluginFunction(TZRFunctionTable* table) {
#else
__attribute__((visibility("default"))) int32_t zrGetPluginFunc(TZRFunctionTable* table) {
#endif
#if defined(ZRTEST_OLD_TABLE)
    // A plug-in written for the 32-bit layout expects its own table size.
    if (!table || table->Size != 24) return ZR_FAIL;
#else
    if (!table || table->Size != sizeof *table) return ZR_FAIL;
#endif
    table->OpenFile = OpenFile;
    table->CloseFile = CloseFile;
    table->GetFileInfo = GetFileInfo;
    table->GetStreamInfo = GetStreamInfo;
    table->ReadData = ReadData;
    return ZR_OK;
}

__attribute__((visibility("default"))) void* zrGetPluginFuncEx(uint32_t code) {
    if (code == ZR_FUNCEX_READDATA_WITH_OPTIONS) return reinterpret_cast<void*>(&ReadDataEx);
    return nullptr;
}

// For the tests: how many files are open right now.
__attribute__((visibility("default"))) int32_t zrTestOpenHandles() {
    return g_openHandles.load();
}

} // extern "C"
