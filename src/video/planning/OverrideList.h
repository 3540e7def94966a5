#pragma once
// The per-frame override list: items keyed by source frame number (forced
// picture type, bit-rate change, copy picture, frame quality, new group,
// quantiser matrices, motion-search speed), its storage rules, and its text
// file, one item per line.
//
// Numbers in the file always use "." as the decimal mark, whatever the locale,
// so a list saved on one machine reads back identically on another.
#include "video/VideoTypes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

struct TVideoOverrideItem {
    int64_t FrameNumber = 0;
    bool ForcePictType = true;
    uint8_t PictType = MPEGVideoEncoder_PictureType_I;
    int64_t BitRate = 0; // bit/s, or the quality of a CQ change; 0 = no change
    uint8_t BitRateType = MPEGVideoEncoder_RateControlMode_CBR;
    bool IPStillImage = false;
    double FrameQuality = 0; // used when above 0
    bool NewGroup = false;
    bool ForceQuantizeMatrix = false;
    TQuantizeMatrix IntraMatrix = kDefaultIntraQuantizeMatrix;
    TQuantizeMatrix NonIntraMatrix = kDefaultNonIntraQuantizeMatrix;
    bool ForceMotionSearchType = false;
    uint8_t MotionSearchType = MPEGVideoEncoder_MotionSearchSpeed_Fast;

    bool operator==(const TVideoOverrideItem&) const = default;
};

// A malformed line the reader refuses (a matrix field that is not two sets of
// exactly 128 hexadecimal digits); the message names the line.
class EVideoOverrideFileError : public std::runtime_error {
public:
    EVideoOverrideFileError(int32_t line, const std::string& what);
    int32_t Line;
};

// Applies the storage rules: bit-rate changes, new groups and matrices only on
// forced I pictures, copies only on forced P or B pictures. False when nothing
// is left worth storing.
bool NormalizeOverrideItem(TVideoOverrideItem& item);

class TVideoOverrideList {
public:
    const std::vector<TVideoOverrideItem>& Items() const { return items_; }
    size_t Size() const { return items_.size(); }
    void Clear() { items_.clear(); }
    // Normalises and stores the item at its place by frame number, replacing the
    // item the frame had; an item normalised away removes the frame's item.
    void Store(TVideoOverrideItem item);
    void Remove(int64_t frameNumber);
    // The item of a frame, or nullptr.
    const TVideoOverrideItem* Find(int64_t frameNumber) const;

    // The text file form (lines joined with "\r\n").
    std::string ToText() const;
    // Replaces the list with the items of a text; raises EVideoOverrideFileError.
    void FromText(const std::string& text);
    void SaveToFile(const std::string& path) const;
    void LoadFromFile(const std::string& path);

private:
    std::vector<TVideoOverrideItem> items_;
};

// One line of the file for an item.
std::string OverrideItemLine(const TVideoOverrideItem& item);

// Copies an item into a picture record. The bit-rate change is passed only in
// VBR_Manual and only with a forced I picture, where the encoder acts on it.
void ApplyOverrideItem(const TVideoOverrideItem& item, uint8_t rateControlMode,
                       TMPEGVideoEncoder_Picture& record);

} // namespace korvane
