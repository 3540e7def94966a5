#pragma once
// The extended entry ("zrGetPluginFuncEx") of a built-in source, shared by the
// sources that offer it: one table of the source's functions answers every code.
#include "sources/ZRAPI.h"

namespace korvane {

struct TZRSourceEntries {
    TZRGetPluginInfo GetPluginInfo;
    TZRGetPluginFunc GetPluginFunc;
    TZROpenFile OpenFile;
    TZRCloseFile CloseFile;
    TZRGetFileInfo GetFileInfo;
    TZRGetStreamInfo GetStreamInfo;
    TZRReadData ReadData;
    TZRReadDataEx ReadDataEx;
    TZRGetYUVInfo GetYUVInfo = nullptr; // optional planar reads
    TZRReadYUV ReadYUV = nullptr;
};

// The function for an extended-entry code (7, 0x80000000..0x80000006), or nullptr.
inline void* ZRFuncExEntry(const TZRSourceEntries& e, uint32_t code) {
    switch (code) {
    case ZR_FUNCEX_READDATA_WITH_OPTIONS:
        return reinterpret_cast<void*>(e.ReadDataEx);
    case ZR_FUNCEX_GETPLUGININFO:
        return reinterpret_cast<void*>(e.GetPluginInfo);
    case ZR_FUNCEX_GETPLUGINFUNC:
        return reinterpret_cast<void*>(e.GetPluginFunc);
    case ZR_FUNCEX_OPENFILE:
        return reinterpret_cast<void*>(e.OpenFile);
    case ZR_FUNCEX_CLOSEFILE:
        return reinterpret_cast<void*>(e.CloseFile);
    case ZR_FUNCEX_GETFILEINFO:
        return reinterpret_cast<void*>(e.GetFileInfo);
    case ZR_FUNCEX_GETSTREAMINFO:
        return reinterpret_cast<void*>(e.GetStreamInfo);
    case ZR_FUNCEX_READDATA:
        return reinterpret_cast<void*>(e.ReadData);
    case ZR_FUNCEX_GETYUVINFO:
        return reinterpret_cast<void*>(e.GetYUVInfo);
    case ZR_FUNCEX_READYUV:
        return reinterpret_cast<void*>(e.ReadYUV);
    default:
        return nullptr;
    }
}

// Fills a function table (its size field checked for equality).
inline int32_t ZRFillFunctionTable(const TZRSourceEntries& e, TZRFunctionTable* table) {
    if (!table || table->Size != static_cast<int32_t>(sizeof(TZRFunctionTable))) return ZR_FAIL;
    table->Reserved = 0;
    table->OpenFile = e.OpenFile;
    table->CloseFile = e.CloseFile;
    table->GetFileInfo = e.GetFileInfo;
    table->GetStreamInfo = e.GetStreamInfo;
    table->ReadData = e.ReadData;
    return ZR_OK;
}

} // namespace korvane
