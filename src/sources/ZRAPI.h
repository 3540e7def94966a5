#pragma once
// The source interface every video and audio reader speaks, built-in or loaded
// from a shared object. Records cross a C boundary: natural alignment, handles and
// pointers pointer-sized, 64-bit counts as two 32-bit halves (low first), and the
// callee checks each record's size field for equality. Interface version 3 marks the
// 64-bit layout, so a plug-in built for the 32-bit records is refused by its sizes.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* TZRHandle;

enum : int32_t {
    ZR_OK = 0,
    ZR_FAIL = static_cast<int32_t>(0x80004005u), // the generic failure status
};
enum : int32_t { ZR_INTERFACE_VERSION = 3, ZR_PLUGIN_VERSION = 1 };
// Stream masks (info records) and stream type values (calls).
enum : int32_t { ZR_STREAM_VIDEO_BIT = 1, ZR_STREAM_AUDIO_BIT = 2 };
enum : int32_t { ZR_STREAMTYPE_VIDEO = 1, ZR_STREAMTYPE_AUDIO = 2 };
// Codes of zrGetPluginFuncEx.
enum : uint32_t {
    ZR_FUNCEX_READDATA_WITH_OPTIONS = 7,
    ZR_FUNCEX_GETPLUGININFO = 0x80000000u,
    ZR_FUNCEX_GETPLUGINFUNC = 0x80000001u,
    ZR_FUNCEX_OPENFILE = 0x80000002u,
    ZR_FUNCEX_CLOSEFILE = 0x80000003u,
    ZR_FUNCEX_GETFILEINFO = 0x80000004u,
    ZR_FUNCEX_GETSTREAMINFO = 0x80000005u,
    ZR_FUNCEX_READDATA = 0x80000006u,
    // Optional: planar YCbCr pictures straight from the source (TZRGetYUVInfo,
    // TZRReadYUV). A source without them is read as 24-bit pictures only.
    ZR_FUNCEX_GETYUVINFO = 0x80000010u,
    ZR_FUNCEX_READYUV = 0x80000011u,
};
// Chroma layouts and matrices of TZRYUVInfoRecord.
enum : int32_t { ZR_YUV_NONE = 0, ZR_YUV_420 = 1, ZR_YUV_422 = 2, ZR_YUV_444 = 3 };
enum : int32_t { ZR_YUV_MATRIX_BT601 = 0, ZR_YUV_MATRIX_BT709 = 1 };

struct TZRPluginInfoRecord {
    int32_t Size;             // sizeof(TZRPluginInfoRecord)
    int32_t InterfaceVersion; // ZR_INTERFACE_VERSION
    int32_t PluginVersion;
    int32_t StreamTypes;   // ZR_STREAM_*_BIT
    char Description[256]; // zero-terminated
    char Filter[256];      // "description|pattern;pattern|description|pattern..."
};

struct TZRFileInfoRecord {
    int32_t Size;
    int32_t Streams; // ZR_STREAM_*_BIT
};

struct TZRVideoInfoRecord {
    int32_t Size;
    uint32_t FrameCountLow;
    uint32_t FrameCountHigh;
    int32_t Rate;
    int32_t Scale; // frames per second = Rate / Scale
    int32_t Width;
    int32_t Height;
    int32_t BitsPerPixel; // must be 24
};

struct TZRAudioInfoRecord {
    int32_t Size;
    uint32_t SampleCountLow; // sample frames
    uint32_t SampleCountHigh;
    int32_t Rate;
    int32_t Scale; // samples per second = Rate / Scale (integer division)
    int32_t Channels;
    int32_t BitsPerSample;
    int32_t BlockAlign; // bytes per sample frame
};

struct TZRVideoReadRequest {
    int32_t Size;
    uint32_t FrameLow; // 0-based frame number
    uint32_t FrameHigh;
    int32_t Reserved0;
    void* Destination; // row 0 (the top row) of a 24-bit BGR image
    int32_t Stride;    // signed distance in bytes from one row to the next
    int32_t Reserved1;
};

struct TZRAudioReadRequest {
    int32_t Size;
    uint32_t FirstSampleLow; // sample frames
    uint32_t FirstSampleHigh;
    int32_t Wanted;
    int32_t Delivered;       // written by the source
    int32_t DestinationSize; // bytes
    void* Destination;
};

struct TZRReadOptions {
    int32_t Size;
    int32_t Quality; // 0 or all ones
};

// The planar form of the video stream: 8-bit planes of the stream's width and
// height; chroma is (Width + 1) / 2 wide for 4:2:0 and 4:2:2 and (Height + 1) / 2
// high for 4:2:0. Fixed for the file while it is open.
struct TZRYUVInfoRecord {
    int32_t Size;
    int32_t Chroma;    // ZR_YUV_*
    int32_t FullRange; // 0: luma 16-235, chroma 16-240; 1: 0-255 throughout
    int32_t Matrix;    // ZR_YUV_MATRIX_*
};

// Reads frame into three caller-owned planes (Y, Cb, Cr) with their strides in bytes.
struct TZRYUVReadRequest {
    int32_t Size;
    uint32_t FrameLow;
    uint32_t FrameHigh;
    int32_t Reserved0;
    void* Planes[3];
    int32_t Strides[3];
    int32_t Reserved1;
};

typedef int32_t (*TZROpenFile)(const char* fileName, TZRHandle* handle);
typedef int32_t (*TZRCloseFile)(TZRHandle handle);
typedef int32_t (*TZRGetFileInfo)(TZRHandle handle, TZRFileInfoRecord* info);
typedef int32_t (*TZRGetStreamInfo)(TZRHandle handle, int32_t streamType, void* info);
typedef int32_t (*TZRReadData)(TZRHandle handle, int32_t streamType, void* request);
typedef int32_t (*TZRReadDataEx)(TZRHandle handle, int32_t streamType, void* request,
                                 TZRReadOptions* options);

struct TZRFunctionTable {
    int32_t Size;
    int32_t Reserved;
    TZROpenFile OpenFile;
    TZRCloseFile CloseFile;
    TZRGetFileInfo GetFileInfo;
    TZRGetStreamInfo GetStreamInfo;
    TZRReadData ReadData;
};

// The exports of a plug-in ("zrGetPluginInfo", "zrGetPluginFunc", "zrGetPluginFuncEx").
typedef int32_t (*TZRGetPluginInfo)(TZRPluginInfoRecord* info);
typedef int32_t (*TZRGetPluginFunc)(TZRFunctionTable* table);
typedef void* (*TZRGetPluginFuncEx)(uint32_t code);
typedef int32_t (*TZRGetYUVInfo)(TZRHandle handle, TZRYUVInfoRecord* info);
typedef int32_t (*TZRReadYUV)(TZRHandle handle, TZRYUVReadRequest* request, TZRReadOptions* options);

} // extern "C"

static_assert(sizeof(TZRPluginInfoRecord) == 528);
static_assert(sizeof(TZRFileInfoRecord) == 8);
static_assert(sizeof(TZRVideoInfoRecord) == 32);
static_assert(sizeof(TZRAudioInfoRecord) == 32);
static_assert(sizeof(TZRReadOptions) == 8);
static_assert(sizeof(TZRYUVInfoRecord) == 16);
static_assert(sizeof(void*) != 8 || sizeof(TZRYUVReadRequest) == 56);
static_assert(sizeof(void*) != 8 || sizeof(TZRFunctionTable) == 48);
static_assert(sizeof(void*) != 8 || sizeof(TZRVideoReadRequest) == 32);
static_assert(sizeof(void*) != 8 || sizeof(TZRAudioReadRequest) == 32);

#include <string>

namespace korvane {

inline int64_t ZRJoin64(uint32_t low, uint32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}
inline void ZRSplit64(int64_t value, uint32_t& low, uint32_t& high) {
    low = static_cast<uint32_t>(static_cast<uint64_t>(value));
    high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
}

// A built-in source's registration record. Each built-in source provides one
// through its own accessor (ZRAVIPluginClass() and so on, declared in
// BuiltinSources.h) and the plug-in list registers them at start-up.
struct TZR_PluginClass {
    TZRGetPluginInfo GetPluginInfo = nullptr;
    TZRGetPluginFunc GetPluginFunc = nullptr;
    TZRGetPluginFuncEx GetPluginFuncEx = nullptr; // may be nullptr
    bool Disabled = false;
    int32_t Priority = 0;
    std::string ShortName; // keys "<ShortName>.Priority" / ".Enabled" in [ZRAPI]
    std::string Path;
};

} // namespace korvane
