#pragma once
// The fuzz body for settings, project and batch files, shared by the fuzz program
// and the corpus test. Anything the loader accepts must save in both forms and
// load again; a crash, a sanitizer report or an abort here is a finding.
#include "job/BatchEncodeList.h"
#include "job/JobFiles.h"
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"

#include <cstdlib>
#include <exception>

namespace korvane::fuzz {

template <class T> inline void LoadSaveLoad(TJobFileKind kind, const std::vector<uint8_t>& bytes) {
    T object;
    try {
        LoadObjectFromBytes(object, kind, bytes);
    } catch (const std::exception&) {
        return; // refused with a message: fine
    }
    for (bool text : {false, true}) {
        const auto saved = SaveObjectToBytes(object, kind, text);
        T again;
        try {
            LoadObjectFromBytes(again, kind, saved);
        } catch (const std::exception&) {
            std::abort(); // our own output must always load
        }
        if (SaveObjectToBytes(again, kind, text) != saved) std::abort();
    }
}

inline int RunJobFileInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    LoadSaveLoad<TMPEGConfig>(TJobFileKind::Settings, bytes);
    LoadSaveLoad<TMPEGEncodeJob>(TJobFileKind::Project, bytes);
    LoadSaveLoad<TBatchEncodeList>(TJobFileKind::BatchList, bytes);
    try {
        const TComponentRecord record = RecordFromFileBytes(bytes);
        (void)ComponentToText(record);
    } catch (const std::exception&) {
    }
    return 0;
}

} // namespace korvane::fuzz
