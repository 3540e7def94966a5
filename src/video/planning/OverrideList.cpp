/*
 * Reads, writes and keeps the per-frame override list. SplitFields, ReadLine and ReadKeyValue turn
 * each text line into an item. Store passes each item through NormalizeOverrideItem and keeps
 * items_ sorted by frame number with at most one item per frame, which the binary search in Find
 * relies on. OverrideItemLine and ToText write items in the same syntax, and ApplyOverrideItem
 * copies a stored item into a picture record. Numbers are parsed and printed with from_chars and
 * to_chars, which ignore the locale.
 */
#include "video/planning/OverrideList.h"

#include "base/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace korvane {

namespace {

// Upper-cases ASCII letters only, so key matching does not depend on the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Comma-separated fields; a field may be wrapped in double quotes (a doubled
// quote inside stands for one), so that a quoted field may hold commas.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes a doubled quote yields one quote, so the field "a,""b""" reads as
                // a,"b".
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    cur += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cur += c;
            }
        } else if (c == '"' && Trim(cur).empty()) {
            cur.clear();
            quoted = true;
        } else if (c == ',') {
            fields.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field is always pushed, so a trailing comma gives an empty last field.
    fields.push_back(Trim(cur));
    return fields;
}

// Whole-text number readers; "." is the decimal mark regardless of the locale.
bool ReadInt(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars takes no leading '+', so it is skipped here; the whole text must be consumed, so
    // "12a" fails.
    if (*b == '+') ++b;
    int64_t v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    out = v;
    return true;
}

bool ReadFloat(const std::string& s, double& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+') ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    // Infinities and NaN, which from_chars can produce, are rejected.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
    out = v;
    return true;
}

std::string FloatText(double v) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool TypeLetter(const std::string& s, uint8_t& type) {
    if (s.size() != 1) return false;
    switch (s[0]) {
    case 'I':
    case 'i':
        type = MPEGVideoEncoder_PictureType_I;
        return true;
    case 'P':
    case 'p':
        type = MPEGVideoEncoder_PictureType_P;
        return true;
    case 'B':
    case 'b':
        type = MPEGVideoEncoder_PictureType_B;
        return true;
    default:
        return false;
    }
}

const char* LetterOf(uint8_t type) {
    return type == MPEGVideoEncoder_PictureType_I ? "I" : type == MPEGVideoEncoder_PictureType_P ? "P" : "B";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ReadMatrixHex(const std::string& s, TQuantizeMatrix& m) {
    // 64 entries of two hex digits each, high digit first; any other length or any non-hex digit
    // fails.
    if (s.size() != 128) return false;
    for (size_t i = 0; i < 64; ++i) {
        const int hi = HexValue(s[2 * i]), lo = HexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        m[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

std::string MatrixHex(const TQuantizeMatrix& m) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(128);
    for (uint8_t v : m) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

int64_t RoundToInt(double v) {
    // Halves round away from zero, e.g. 2.5 gives 3.
    return static_cast<int64_t>(std::llround(v));
}

// Reads one key=value field into the item; values that do not parse leave the
// field unchanged.
void ReadKeyValue(const std::string& key, const std::string& value, int32_t lineNumber,
                  TVideoOverrideItem& item) {
    const std::string k = Upper(key);
    if (k == "PICTTYPE") {
        uint8_t t;
        if (TypeLetter(value, t)) item.PictType = t;
    } else if (k == "BITRATE") {
        // "CBR:6.5" gives 6500 bit/s, since the CBR figure is in thousands; "CQ:60" gives 60; any
        // other kind leaves the item unchanged.
        const size_t colon = value.find(':');
        if (colon == std::string::npos) return;
        const std::string kind = Upper(Trim(value.substr(0, colon)));
        double n;
        if (!ReadFloat(Trim(value.substr(colon + 1)), n)) return;
        if (kind == "CBR") {
            item.BitRate = RoundToInt(n * 1000);
            item.BitRateType = MPEGVideoEncoder_RateControlMode_CBR;
        } else if (kind == "CQ") {
            item.BitRate = RoundToInt(n);
            item.BitRateType = MPEGVideoEncoder_RateControlMode_CQ;
        }
    } else if (k == "STILLIMAGE") {
        double n;
        // Any nonzero number sets the flag, e.g. 0.5.
        if (ReadFloat(value, n)) item.IPStillImage = n != 0;
    } else if (k == "FRAMEQUALITY") {
        double n;
        if (ReadFloat(value, n)) item.FrameQuality = n;
    } else if (k == "NEWGROUP") {
        double n;
        if (ReadFloat(value, n)) item.NewGroup = n != 0;
    } else if (k == "QUANTIZEMATRIX") {
        const size_t colon = value.find(':');
        TQuantizeMatrix intra{}, nonIntra{};
        // The only value that raises an error rather than being ignored; the throw leaves FromText
        // before the list is replaced.
        if (colon == std::string::npos || !ReadMatrixHex(Trim(value.substr(0, colon)), intra) ||
            !ReadMatrixHex(Trim(value.substr(colon + 1)), nonIntra))
            throw EVideoOverrideFileError(lineNumber,
                                          "QuantizeMatrix needs two sets of exactly 128 hexadecimal "
                                          "digits (intra, then non-intra) separated by \":\"");
        item.ForceQuantizeMatrix = true;
        item.IntraMatrix = intra;
        item.NonIntraMatrix = nonIntra;
    } else if (k == "MOTIONSEARCHTYPE") {
        int64_t n;
        // The flag is set even when the value does not parse or lies outside 0..255; the speed
        // then falls back to Normal, not the item's default.
        item.MotionSearchType = ReadInt(value, n) && n >= 0 && n <= 255
                                    ? static_cast<uint8_t>(n)
                                    : static_cast<uint8_t>(MPEGVideoEncoder_MotionSearchSpeed_Normal);
        item.ForceMotionSearchType = true;
    }
}

// One line; false when it yields no item.
bool ReadLine(const std::string& rawLine, int32_t lineNumber, TVideoOverrideItem& item) {
    const std::string line = Trim(rawLine);
    if (line.empty()) return false;
    const std::vector<std::string> fields = SplitFields(line);
    int64_t frame;
    // A line whose first field is not an integer is skipped, though it still counts toward the
    // line numbering.
    if (!ReadInt(fields[0], frame)) return false;
    item = TVideoOverrideItem{};
    item.FrameNumber = frame;
    // A bare frame number forces an I picture; otherwise the type comes only from a letter.
    item.ForcePictType = fields.size() == 1;
    // Fields are read left to right, so a later field overwrites what an earlier one set.
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.empty()) continue;
        uint8_t type;
        double n;
        if (TypeLetter(f, type)) {
            item.ForcePictType = true;
            item.PictType = type;
        } else if (f[0] == '%') {
            // "%60" is a CQ change of 60.
            if (ReadFloat(Trim(f.substr(1)), n)) {
                item.BitRate = RoundToInt(n);
                item.BitRateType = MPEGVideoEncoder_RateControlMode_CQ;
            }
        } else if (const size_t eq = f.find('='); eq != std::string::npos) {
            ReadKeyValue(Trim(f.substr(0, eq)), Trim(f.substr(eq + 1)), lineNumber, item);
        } else if (ReadFloat(f, n)) {
            // A bare number is a CBR rate in thousands: "6.5" gives 6500.
            item.BitRate = RoundToInt(n * 1000);
            item.BitRateType = MPEGVideoEncoder_RateControlMode_CBR;
        }
    }
    // A negative frame number yields no item, but its fields have already been read, so a bad
    // matrix on that line still throws.
    return frame >= 0;
}

} // namespace

EVideoOverrideFileError::EVideoOverrideFileError(int32_t line, const std::string& what)
    : std::runtime_error("Override list, line " + std::to_string(line) + ": " + what), Line(line) {}

bool NormalizeOverrideItem(TVideoOverrideItem& item) {
    if (item.BitRate < 0) item.BitRate = 0;
    // The negated test also turns NaN into 0.
    if (!(item.FrameQuality >= 0)) item.FrameQuality = 0;
    // Without a forced type only FrameQuality and the motion-search setting survive.
    if (!item.ForcePictType) {
        item.BitRate = 0;
        item.IPStillImage = false;
        item.NewGroup = false;
        item.ForceQuantizeMatrix = false;
    }
    if (item.PictType == MPEGVideoEncoder_PictureType_I) {
        item.IPStillImage = false;
        item.NewGroup = item.NewGroup || item.BitRate > 0;
    } else {
        item.BitRate = 0;
        item.NewGroup = false;
        item.ForceQuantizeMatrix = false;
    }
    // The item is worth keeping only if at least one of these remains.
    return item.ForcePictType || item.BitRate > 0 || item.FrameQuality > 0 || item.ForceQuantizeMatrix ||
           item.ForceMotionSearchType;
}

void TVideoOverrideList::Store(TVideoOverrideItem item) {
    const bool keep = NormalizeOverrideItem(item);
    // lower_bound finds the slot that keeps items_ sorted, which also shows whether the frame
    // already has an item.
    auto it = std::lower_bound(items_.begin(), items_.end(), item.FrameNumber,
                               [](const TVideoOverrideItem& a, int64_t f) { return a.FrameNumber < f; });
    const bool present = it != items_.end() && it->FrameNumber == item.FrameNumber;
    if (!keep) {
        if (present) items_.erase(it);
    } else if (present) {
        *it = item;
    } else {
        items_.insert(it, item);
    }
}

void TVideoOverrideList::Remove(int64_t frameNumber) {
    std::erase_if(items_, [&](const TVideoOverrideItem& a) { return a.FrameNumber == frameNumber; });
}

const TVideoOverrideItem* TVideoOverrideList::Find(int64_t frameNumber) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), frameNumber,
                               [](const TVideoOverrideItem& a, int64_t f) { return a.FrameNumber < f; });
    return it != items_.end() && it->FrameNumber == frameNumber ? &*it : nullptr;
}

std::string OverrideItemLine(const TVideoOverrideItem& item) {
    // Always begins "N,", so an unforced item writes two fields and reads back as unforced.
    std::string s = std::to_string(item.FrameNumber) + ",";
    if (item.ForcePictType) s += LetterOf(item.PictType);
    if (item.BitRate > 0) {
        if (item.BitRateType == MPEGVideoEncoder_RateControlMode_CQ)
            s += ",%" + std::to_string(item.BitRate);
        else
            s += "," + std::to_string(item.BitRate / 1000);
    }
    if (item.IPStillImage) s += ",StillImage=1";
    if (item.FrameQuality > 0) s += ",FrameQuality=" + FloatText(item.FrameQuality);
    if (item.NewGroup) s += ",NewGroup=1";
    if (item.ForceQuantizeMatrix)
        s += ",QuantizeMatrix=" + MatrixHex(item.IntraMatrix) + ":" + MatrixHex(item.NonIntraMatrix);
    if (item.ForceMotionSearchType) s += ",MotionSearchType=" + std::to_string(item.MotionSearchType);
    return s;
}

std::string TVideoOverrideList::ToText() const {
    std::string text;
    for (const auto& item : items_)
        text += OverrideItemLine(item) + "\r\n";
    return text;
}

void TVideoOverrideList::FromText(const std::string& text) {
    // Filled separately, so an exception leaves this list as it was.
    TVideoOverrideList loaded;
    std::istringstream in(text);
    std::string line;
    // Line numbers in errors start at 1 and count every line, skipped ones included.
    int32_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        TVideoOverrideItem item;
        if (ReadLine(line, number, item)) loaded.Store(item);
    }
    items_ = std::move(loaded.items_);
}

void TVideoOverrideList::SaveToFile(const std::string& path) const {
    // Binary mode writes the "\r\n" line ends unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create the override list \"" + path + "\"");
    const std::string text = ToText();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // close flushes, so write failures only show after it.
    if (!out) throw std::runtime_error("Cannot write the override list \"" + path + "\"");
}

void TVideoOverrideList::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open the override list \"" + path + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    FromText(text.str());
}

void ApplyOverrideItem(const TVideoOverrideItem& item, uint8_t rateControlMode,
                       TMPEGVideoEncoder_Picture& record) {
    record.ForcePictType = item.ForcePictType;
    record.PictType = item.PictType;
    record.StillImage = item.IPStillImage;
    // Compared with the top bit of the mode masked off.
    record.ForceBitRate = (rateControlMode & 0x7F) == MPEGVideoEncoder_RateControlMode_VBR_Manual &&
                          item.ForcePictType && item.PictType == MPEGVideoEncoder_PictureType_I &&
                          item.BitRate > 0;
    if (record.ForceBitRate) {
        record.BitRateType = item.BitRateType;
        record.BitRate = static_cast<double>(item.BitRate);
    }
    record.FrameQuality = item.FrameQuality;
    record.NewGroup = item.NewGroup;
    record.ForceQuantizeMatrix = item.ForceQuantizeMatrix;
    // Without a forced matrix, the record keeps whatever matrices it already holds.
    if (item.ForceQuantizeMatrix) {
        record.IntraMatrix = item.IntraMatrix;
        record.NonIntraMatrix = item.NonIntraMatrix;
    }
    record.ForceMotionSearchType = item.ForceMotionSearchType;
    // Copied even when ForceMotionSearchType is false.
    record.MotionSearchType = item.MotionSearchType;
}

} // namespace korvane
