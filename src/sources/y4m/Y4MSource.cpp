// The "Y4M" built-in source: YUV4MPEG2 files (4:2:0 or 4:2:2, 8 bits) as 24-bit
// pictures. Standard input ("-") and pipes are spooled to a file first, since the
// frame index needs a file that can seek. A damaged or cut tail counts as one
// more frame that cannot be read, so that the run reports it (a black picture
// in its log and summary, a failure with --strict) instead of ending quietly.
// Nothing is thrown across the interface: every failure becomes ZR_FAIL.
#include "sources/BuiltinSources.h"
#include "sources/DIB.h"
#include "sources/ZREntries.h"
#include "sources/y4m/Y4MSpool.h"
#include "sources/y4m/Y4MStream.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace korvane {

namespace {

// Both texts are copied with their terminating null into fixed-size record fields, and the two
// static_asserts below stop the build if either text would not fit.
constexpr char kDescription[] = "YUV4MPEG2 File Reader";
constexpr char kFilter[] = "YUV4MPEG2 file(*.y4m)|*.y4m";
static_assert(sizeof(kDescription) <= sizeof(TZRPluginInfoRecord::Description));
static_assert(sizeof(kFilter) <= sizeof(TZRPluginInfoRecord::Filter));

// State behind one handle: the indexed file (a spooled copy when the name was "-" or a pipe) and a
// mutex. Every read on a handle seeks and reads the one FILE and fills the one plane buffer in
// TY4MFile, so reads on the same handle must not overlap.
struct TZRData_Y4M {
    explicit TZRData_Y4M(const std::string& name) : File(Y4MSpooledFile(name)) {}
    TY4MFile File;
    std::mutex Lock;
};

// A handle is the raw pointer released by Y4MOpenFile; nothing here checks where a handle came
// from.
TZRData_Y4M* Data(TZRHandle handle) {
    return static_cast<TZRData_Y4M*>(handle);
}

// Size must equal this build's record size exactly, so a record of another layout is refused
// rather than written past its end. Both fields are zeroed first so every byte after the copied
// text is zero.
int32_t Y4MGetPluginInfo(TZRPluginInfoRecord* info) {
    if (!info || info->Size != static_cast<int32_t>(sizeof(TZRPluginInfoRecord))) return ZR_FAIL;
    info->InterfaceVersion = ZR_INTERFACE_VERSION;
    info->PluginVersion = ZR_PLUGIN_VERSION;
    info->StreamTypes = ZR_STREAM_VIDEO_BIT;
    std::memset(info->Description, 0, sizeof info->Description);
    std::memset(info->Filter, 0, sizeof info->Filter);
    std::memcpy(info->Description, kDescription, sizeof kDescription);
    std::memcpy(info->Filter, kFilter, sizeof kFilter);
    return ZR_OK;
}

// The handle is set to null before any work, so the caller sees null on every failure. Spooling,
// opening and indexing all happen in the TZRData_Y4M constructor. Any exception from them, an
// EY4MError for a bad header included, becomes ZR_FAIL here, and unique_ptr frees whatever was
// built. The caller owns the handle only after ZR_OK and gives it back through Y4MCloseFile.
int32_t Y4MOpenFile(const char* fileName, TZRHandle* handle) {
    if (!fileName || !handle) return ZR_FAIL;
    *handle = nullptr;
    try {
        auto data = std::make_unique<TZRData_Y4M>(fileName);
        // Width is widened to 64 bits before multiplying, so the byte check cannot overflow. For
        // 1920 x 1080 the 24-bit picture needs 1920 * 1080 * 3 = 6,220,800 bytes.
        const TY4MHeader& h = data->File.Header();
        // Pictures the frame image cannot hold, and files without a single frame, are not ours.
        if (h.Width > TDIB::MaxSide || h.Height > TDIB::MaxSide ||
            int64_t{h.Width} * h.Height * 3 > TDIB::MaxBytes || data->File.FrameCount() <= 0)
            return ZR_FAIL;
        *handle = data.release();
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

// Deleting the data closes the indexed file. A spooled copy stays in the spool registry, so
// opening the same pipe again finds it.
int32_t Y4MCloseFile(TZRHandle handle) {
    if (!handle) return ZR_FAIL;
    delete Data(handle);
    return ZR_OK;
}

// The source only ever offers a video stream.
int32_t Y4MGetFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    if (!handle || !info || info->Size != static_cast<int32_t>(sizeof(TZRFileInfoRecord))) return ZR_FAIL;
    info->Streams = ZR_STREAM_VIDEO_BIT;
    return ZR_OK;
}

int32_t Y4MGetStreamInfo(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record || streamType != ZR_STREAMTYPE_VIDEO) return ZR_FAIL;
    auto* info = static_cast<TZRVideoInfoRecord*>(record);
    if (info->Size != static_cast<int32_t>(sizeof(TZRVideoInfoRecord))) return ZR_FAIL;
    const TY4MFile& file = Data(handle)->File;
    // A damaged tail adds one frame that the index does not hold. For example, 100 whole frames
    // followed by a cut frame report 101. Reading frame 100 then fails the range check in
    // TY4MFile::ReadPlanes and returns ZR_FAIL, so the caller sees the failure.
    ZRSplit64(file.FrameCount() + (file.Damaged() ? 1 : 0), info->FrameCountLow, info->FrameCountHigh);
    // A stream without a rate is taken as 29.97 fps, as kvenc takes it.
    const bool rated = file.Header().RateNum > 0 && file.Header().RateDen > 0;
    // ParseY4MHeader rejects an F tag whose values are not positive, so "not rated" can only mean
    // the header had no F tag.
    info->Rate = rated ? file.Header().RateNum : 30000;
    info->Scale = rated ? file.Header().RateDen : 1001;
    info->Width = file.Header().Width;
    info->Height = file.Header().Height;
    // Matches ReadBGR, which writes three bytes per pixel.
    info->BitsPerPixel = 24;
    return ZR_OK;
}

// Options are only checked for size; their contents are not used. A non-zero stride of either sign
// is passed on as is: ReadBGR writes row r at Destination + r * stride.
int32_t Y4MReadDataEx(TZRHandle handle, int32_t streamType, void* record, TZRReadOptions* options) {
    if (!handle || !record || streamType != ZR_STREAMTYPE_VIDEO) return ZR_FAIL;
    if (options && options->Size != static_cast<int32_t>(sizeof(TZRReadOptions))) return ZR_FAIL;
    auto* request = static_cast<TZRVideoReadRequest*>(record);
    if (request->Size != static_cast<int32_t>(sizeof(TZRVideoReadRequest)) || !request->Destination ||
        request->Stride == 0)
        return ZR_FAIL;
    try {
        TZRData_Y4M& data = *Data(handle);
        // Held across the seek and the read, which share the FILE position and the plane buffer.
        std::lock_guard lock(data.Lock);
        // The frame number arrives as two 32-bit halves and is joined back into one 64-bit index.
        data.File.ReadBGR(ZRJoin64(request->FrameLow, request->FrameHigh),
                          static_cast<uint8_t*>(request->Destination), request->Stride);
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

// The parser only sets Chroma to 1 (4:2:0) or 2 (4:2:2). Studio range and BT.601 are reported
// because that is the conversion ReadBGR uses.
int32_t Y4MGetYUVInfo(TZRHandle handle, TZRYUVInfoRecord* info) {
    if (!handle || !info || info->Size != static_cast<int32_t>(sizeof(TZRYUVInfoRecord))) return ZR_FAIL;
    info->Chroma = Data(handle)->File.Header().Chroma == 1 ? ZR_YUV_420 : ZR_YUV_422;
    info->FullRange = 0;
    info->Matrix = ZR_YUV_MATRIX_BT601;
    return ZR_OK;
}

// Each stride must hold at least one row of its plane: Width bytes for Y and ChromaWidth bytes for
// Cb and Cr. For example, width 1921 needs 961 bytes per chroma row. The number of rows the
// buffers can hold is not checked here.
int32_t Y4MReadYUV(TZRHandle handle, TZRYUVReadRequest* request, TZRReadOptions* options) {
    if (!handle || !request || request->Size != static_cast<int32_t>(sizeof(TZRYUVReadRequest)))
        return ZR_FAIL;
    if (options && options->Size != static_cast<int32_t>(sizeof(TZRReadOptions))) return ZR_FAIL;
    TZRData_Y4M& data = *Data(handle);
    const TY4MHeader& h = data.File.Header();
    uint8_t* planes[3];
    for (int i = 0; i < 3; ++i) {
        planes[i] = static_cast<uint8_t*>(request->Planes[i]);
        if (!planes[i] || request->Strides[i] < (i ? h.ChromaWidth() : h.Width)) return ZR_FAIL;
    }
    try {
        std::lock_guard lock(data.Lock);
        data.File.ReadPlanes(ZRJoin64(request->FrameLow, request->FrameHigh), planes, request->Strides);
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

// Same as the extended read with no options.
int32_t Y4MReadData(TZRHandle handle, int32_t streamType, void* record) {
    return Y4MReadDataEx(handle, streamType, record, nullptr);
}

// Declared ahead because kEntries names this function and its body uses kEntries.
int32_t Y4MGetPluginFunc(TZRFunctionTable* table);

const TZRSourceEntries kEntries = {Y4MGetPluginInfo, Y4MGetPluginFunc, Y4MOpenFile, Y4MCloseFile,
                                   Y4MGetFileInfo,   Y4MGetStreamInfo, Y4MReadData, Y4MReadDataEx,
                                   Y4MGetYUVInfo,    Y4MReadYUV};

int32_t Y4MGetPluginFunc(TZRFunctionTable* table) {
    return ZRFillFunctionTable(kEntries, table);
}

// Looks the code up in the same table that Y4MGetPluginFunc fills.
void* Y4MGetPluginFuncEx(uint32_t code) {
    return ZRFuncExEntry(kEntries, code);
}

} // namespace

// A function-local static, so it is built once on first call, and C++ makes that first build
// thread-safe.
const TZR_PluginClass& ZRY4MPluginClass() {
    static const TZR_PluginClass record{
        Y4MGetPluginInfo, Y4MGetPluginFunc, Y4MGetPluginFuncEx, false, 0, "Y4M", ""};
    return record;
}

} // namespace korvane
