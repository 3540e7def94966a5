/*
 * Maps the four output kinds to and from their command-line words through one table, and stores an
 * output file name in the field that each kind of output reads.
 */
#include "job/outputs/OutputKind.h"

#include <strings.h>

namespace korvane {

namespace {

constexpr std::pair<const char*, jobenum::OutputFileType> kKinds[] = {
    {"mpeg", jobenum::OutputFileType::MPEG},
    {"avi", jobenum::OutputFileType::AVI},
    {"wave", jobenum::OutputFileType::WAVE},
    {"image", jobenum::OutputFileType::Graphic},
};

} // namespace

bool OutputKindFromText(const std::string& text, jobenum::OutputFileType& kind) {
    for (const auto& [name, k] : kKinds)
        if (strcasecmp(name, text.c_str()) == 0) {
            kind = k;
            return true;
        }
    return false;
}

const char* OutputKindText(jobenum::OutputFileType kind) {
    for (const auto& [name, k] : kKinds)
        if (k == kind) return name;
    // A kind missing from the table is shown as "mpeg".
    return "mpeg";
}

void SetOutputFileName(TMPEGEncodeJob& job, jobenum::OutputFileType kind, const std::string& name) {
    switch (kind) {
    case jobenum::OutputFileType::MPEG:
        job.OutputFileName = name;
        break;
    case jobenum::OutputFileType::AVI:
        job.OutputConfig_AVI.OutputFileName = name;
        break;
    case jobenum::OutputFileType::WAVE:
        job.OutputConfig_Wave.OutputFileName = name;
        break;
    case jobenum::OutputFileType::Graphic:
        job.OutputConfig_Graphic.OutputFileName = name;
        break;
    }
}

} // namespace korvane
