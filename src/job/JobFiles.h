#pragma once
// The three kinds of file (settings templates, projects, batch lists): their root
// classes, header check, loading with the binary-then-text fallback, and saving
// without ever destroying the previous file on failure.
#include "job/ComponentStream.h"
#include "job/Persistent.h"
#include "streams/FileReplacing.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane {

class TLargeStream;

enum class TJobFileKind { Settings, Project, BatchList };

struct TJobFileKindInfo {
    TJobFileKind kind;
    const char* resourceName; // "MPEG" or "JOB"
    const char* rootClass;    // "TMPEGConfigFile", "TMPEGEncodeJobFile", "TKorvaneBatchEncodeList"
    const char* rootProperty; // "MPEG", "Job", "List"
    const char* extension;    // ".mcf", ".kvp", ".kvb"
    const char* description;  // for messages and describe
};
const TJobFileKindInfo& JobFileKindInfo(TJobFileKind kind);

struct TDetectedJobFile {
    TJobFileKind kind;
    bool binary;
};
// Which of our files bytes hold, judged by the header alone (as the loader's check).
std::optional<TDetectedJobFile> DetectJobFile(const std::vector<uint8_t>& bytes);

// The header check of the loader; raises "Illegal stream format".
void CheckJobFileHeader(const std::vector<uint8_t>& bytes, TJobFileKind kind);

// Object <-> component record of the root of a file kind.
TComponentRecord ObjectToRecord(const TPersistent& object, TJobFileKind kind);
void ApplyRecord(TPersistent& object, const TComponentRecord& record, TJobFileKind kind);

// Whole-file forms.
std::vector<uint8_t> SaveObjectToBytes(const TPersistent& object, TJobFileKind kind, bool textForm);
// Header check, reset (projects and batch lists), binary attempt, text fallback.
void LoadObjectFromBytes(TPersistent& object, TJobFileKind kind, const std::vector<uint8_t>& bytes);

// Record <-> file bytes without an object (used by the converter and the tests).
std::vector<uint8_t> RecordToBinaryFile(const TComponentRecord& record, const std::string& resourceName);
// Reads either form; raises EComponentStreamError with the parser's message.
TComponentRecord RecordFromFileBytes(const std::vector<uint8_t>& bytes);

// Files larger than this are refused before reading.
constexpr int64_t kMaxJobFileSize = 256ll * 1024 * 1024;
std::vector<uint8_t> ReadJobFile(const std::string& fileName);
std::vector<uint8_t> ReadRemainingStream(TLargeStream& stream);

} // namespace korvane
