#pragma once
// The batch list's data: copies of jobs with their run state, persisted as a batch
// list file (".kvb"). Running the list belongs to the application.
#include "job/MPEGEncodeJob.h"

namespace korvane {

class TBatchEncodeItem : public TPersistent {
public:
    TBatchEncodeItem() = default;
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;

    TMPEGEncodeJob Job;
    bool Encoded = false;
    std::string InformationText;

    // Run state, not persisted.
    bool Tried = false;
    bool Working = false;
};

class TBatchEncodeList : public TOwnedCollection<TBatchEncodeItem> {
public:
    const TClassInfo& ClassInfo() const override;

    // Batch list files: loading empties the list first.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TLargeStream& stream);
    void SaveToFile(const std::string& fileName, bool textForm = false) const;
    void SaveToStream(TLargeStream& stream, bool textForm = false) const;
};

} // namespace korvane
