// The ZRAPI face of the "GRAPHIC" source. Every entry checks its records' size
// fields and turns any failure, including an exception, into ZR_FAIL: nothing is
// thrown across the plug-in boundary.
#include "sources/graphic/GraphicSource.h"

#include "sources/BuiltinSources.h"

#include <cstring>
#include <memory>

namespace korvane {

// Reads and detects the opened file once. Its format and size then hold for every frame, and the
// frame count is fixed by probing the files that follow.
TZRData_Graphic::TZRData_Graphic(const std::string& fileName) : name_(ParseGraphicSeriesName(fileName)) {
    ReadGraphicFile(fileName, buffer_);
    const TGraphicDetection found = DetectGraphic(buffer_.data(), buffer_.size());
    format_ = found.Format;
    size_ = found.Size;
    frameCount_ = CountGraphicSeries(name_);
}

void TZRData_Graphic::ReadFrame(int64_t index, const TGraphicTarget& target) {
    if (index < 0 || index >= frameCount_) throw EInvalidGraphic("Frame number out of range");
    // Each frame file is read into the one shared buffer_, so the lock serialises whole reads and
    // decodes. A frame of another format or size fails in DecodeGraphic.
    std::lock_guard guard(lock_);
    ReadGraphicFile(name_.Name(index), buffer_);
    DecodeGraphic(format_, buffer_.data(), buffer_.size(), size_, target);
}

namespace {

constexpr char kDescription[] = "BMP/PPM/TGA/JPG File Reader";
constexpr char kFilter[] = "Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm|TGA file(*.tga)|*.tga|JPEG "
                           "file(*.jpg;*.jpeg)|*.jpg;*.jpeg";
// The strings, terminator included, must fit the record's fixed fields, because they are copied
// whole below.
static_assert(sizeof(kDescription) <= sizeof(TZRPluginInfoRecord::Description));
static_assert(sizeof(kFilter) <= sizeof(TZRPluginInfoRecord::Filter));

TZRData_Graphic* FromHandle(TZRHandle handle) {
    return static_cast<TZRData_Graphic*>(handle);
}

// The handle is cleared before the attempt, so any failure leaves it null. The object is built
// under unique_ptr and released only once the constructor has succeeded.
int32_t GraphicOpenFile(const char* fileName, TZRHandle* handle) {
    if (!fileName || !handle) return ZR_FAIL;
    *handle = nullptr;
    try {
        *handle = std::make_unique<TZRData_Graphic>(fileName).release();
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t GraphicCloseFile(TZRHandle handle) {
    if (!handle) return ZR_FAIL;
    // The handle must come from GraphicOpenFile. It is deleted here, so it must not be used again.
    delete FromHandle(handle);
    return ZR_OK;
}

int32_t GraphicGetFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    // Each record's Size must exactly equal this build's record size; a mismatch is refused rather
    // than read.
    if (!handle || !info || info->Size != sizeof(TZRFileInfoRecord)) return ZR_FAIL;
    info->Streams = ZR_STREAM_VIDEO_BIT;
    return ZR_OK;
}

int32_t GraphicGetStreamInfo(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record || streamType != ZR_STREAMTYPE_VIDEO) return ZR_FAIL;
    auto* info = static_cast<TZRVideoInfoRecord*>(record);
    if (info->Size != sizeof(TZRVideoInfoRecord)) return ZR_FAIL;
    const TZRData_Graphic* data = FromHandle(handle);
    // The 64-bit frame count goes out as two 32-bit halves.
    ZRSplit64(data->FrameCount(), info->FrameCountLow, info->FrameCountHigh);
    info->Rate = 0; // no frame rate of its own: the job's applies
    info->Scale = 0;
    info->Width = data->Size().Width;
    info->Height = data->Size().Height;
    info->BitsPerPixel = 24;
    return ZR_OK;
}

int32_t GraphicReadData(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record || streamType != ZR_STREAMTYPE_VIDEO) return ZR_FAIL;
    auto* request = static_cast<TZRVideoReadRequest*>(record);
    // A negative stride passes through as the signed target stride. One shorter than Width * 3
    // bytes is refused later, in DecodeGraphic.
    if (request->Size != sizeof(TZRVideoReadRequest) || !request->Destination || request->Stride == 0)
        return ZR_FAIL;
    try {
        FromHandle(handle)->ReadFrame(ZRJoin64(request->FrameLow, request->FrameHigh),
                                      {static_cast<uint8_t*>(request->Destination), request->Stride});
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t GraphicGetPluginInfo(TZRPluginInfoRecord* info) {
    if (!info || info->Size != sizeof(TZRPluginInfoRecord)) return ZR_FAIL;
    info->InterfaceVersion = ZR_INTERFACE_VERSION;
    info->PluginVersion = ZR_PLUGIN_VERSION;
    info->StreamTypes = ZR_STREAM_VIDEO_BIT;
    // Zeroing first leaves every byte after each string zero.
    std::memset(info->Description, 0, sizeof info->Description);
    std::memset(info->Filter, 0, sizeof info->Filter);
    std::memcpy(info->Description, kDescription, sizeof kDescription);
    std::memcpy(info->Filter, kFilter, sizeof kFilter);
    return ZR_OK;
}

int32_t GraphicGetPluginFunc(TZRFunctionTable* table) {
    if (!table || table->Size != sizeof(TZRFunctionTable)) return ZR_FAIL;
    table->Reserved = 0;
    table->OpenFile = GraphicOpenFile;
    table->CloseFile = GraphicCloseFile;
    table->GetFileInfo = GraphicGetFileInfo;
    table->GetStreamInfo = GraphicGetStreamInfo;
    table->ReadData = GraphicReadData;
    return ZR_OK;
}

} // namespace

const TZR_PluginClass& ZRGraphicPluginClass() {
    // Built once, on the first call. The initialisation of a static local is thread-safe in C++,
    // and every caller gets the same record.
    static const TZR_PluginClass record = [] {
        TZR_PluginClass r;
        r.GetPluginInfo = GraphicGetPluginInfo;
        r.GetPluginFunc = GraphicGetPluginFunc;
        r.GetPluginFuncEx = nullptr; // no extended entry
        r.Disabled = false;
        r.Priority = 0;
        r.ShortName = "GRAPHIC";
        return r;
    }();
    return record;
}

} // namespace korvane
