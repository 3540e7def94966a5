/*
 * Inverse telecine in two stages: TProcess24fpsAnalyzeData measures, for every position of the
 * source (even positions are stored frames, odd ones two neighbouring frames woven), a comb
 * measure called flicker and a motion measure, keeping them in project and folder caches keyed by
 * the file's identity. TProcess24fpsData then fits a cadence of kept positions to a range of those
 * measures, refines it and picks a deinterlace method per kept position. RunInverseTelecine ties
 * both to job settings, PrepareInverseTelecine runs it on a job copy, and
 * ReadInverseTelecinePicture reads the picture a finished list entry names.
 */
#include "filters/Ivtc.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "base/MPEGError.h"
#include "base/Rounding.h"
#include "filters/kernels/IvtcKernels.h"
#include "job/MPEGEncodeJob.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"
#include "sources/DIB.h"
#include "sources/VideoReader.h"
#include "streams/FileReplacing.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace korvane {

namespace {

// Reflected CRC-32 table with polynomial 0xEDB88320, built on first use; the function-local static
// is initialised once even with concurrent callers.
const uint32_t* CrcTable() {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table.data();
}

// Scales a raw sum by 1/128 and caps it at kIvtcMeasureCap, so every stored measure fits int32 and
// stays non-negative.
int32_t CapMeasure(uint64_t total) {
    const uint64_t v = total / 128;
    return v > uint64_t(kIvtcMeasureCap) ? kIvtcMeasureCap : int32_t(v);
}

// Rows of parity q of both pictures: max(|x - y| - 16, 0)^2 summed, scaled by 1/128.
int32_t FieldDifference(const TDIB& x, const TDIB& y, int32_t q) {
    // Pictures that are empty or differ in size give 0, the same as no change.
    if (x.Empty() || y.Empty() || x.Width() != y.Width() || x.Height() != y.Height()) return 0;
    const int32_t n = x.Width() * 3;
    uint64_t sum = 0;
    for (int32_t r = q; r < x.Height(); r += 2)
        sum += ivtckernels::FieldDifferenceRow_c(x.ScanLine(r), y.ScanLine(r), n);
    return CapMeasure(sum);
}

// The comb measure of the picture whose row r comes from rowOf(r).
template <class RowOf> int32_t CombMeasure(int32_t width, int32_t height, RowOf rowOf) {
    // Only rows 1..height - 2 have a row above and below; fewer than three rows give 0.
    if (height < 3 || width <= 0) return 0;
    const int32_t n = width * 3;
    uint64_t sum = 0;
    for (int32_t r = 1; r <= height - 2; ++r)
        sum += ivtckernels::CombRow_c(rowOf(r - 1), rowOf(r), rowOf(r + 1), n);
    return CapMeasure(sum);
}

// Days since 30 December 1899 with the time of day as the fraction (local time).
double ModificationDate(const struct stat& st) {
    const time_t t = st.st_mtime;
    struct tm local {};
    localtime_r(&t, &local);
    // The local calendar time taken as if it were UTC gives the local day count.
    struct tm copy = local;
    const time_t asUtc = timegm(&copy);
    // A modification time 43200 seconds past the epoch in local time gives 0.5 + 25569 = 25569.5.
    return double(asUtc) / 86400.0 + 25569.0;
}

// Folds only ASCII letters; other bytes, including those of multi-byte UTF-8 characters, stay as
// they are.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Byte 1 takes the length, capped at 255, and bytes 2..256 the text; byte 0 is the version
// BuildKeys sets, and unused bytes keep BuildKeys' zero fill, so the fields from byte 257 on never
// overlap the name.
template <size_t N> void PutShortString(std::array<uint8_t, N>& key, const std::string& s) {
    const size_t len = std::min<size_t>(s.size(), 255);
    key[1] = uint8_t(len);
    std::memcpy(key.data() + 2, s.data(), len);
}

// Reads at most limit bytes from offset 0; false when the file cannot be opened, its size is
// unknown or the read comes up short, while an empty file succeeds with an empty vector.
bool ReadWholeFile(const std::string& name, size_t limit, std::vector<uint8_t>& out) {
    const int fd = platform::OpenFile(name, {});
    if (fd < 0) return false;
    const int64_t size = platform::FileSize(fd);
    bool ok = size >= 0;
    if (ok) {
        out.resize(size_t(std::min<int64_t>(size, int64_t(limit))));
        ok = out.empty() || platform::ReadAt(fd, out.data(), int32_t(out.size()), 0) == int32_t(out.size());
    }
    platform::CloseFile(fd);
    return ok;
}

// Copies every stored value >= 0; true when at least one was taken.
bool TakeValues(const TIvtcCacheContent& c, std::vector<int32_t>& flicker, std::vector<int32_t>& motion) {
    bool any = false;
    // Only the prefix both arrays share is looked at.
    for (size_t i = 0; i < flicker.size() && i < c.Flicker.size(); ++i)
        if (c.Flicker[i] >= 0) flicker[i] = c.Flicker[i], any = true;
    for (size_t i = 0; i < motion.size() && i < c.Motion.size(); ++i)
        if (c.Motion[i] >= 0) motion[i] = c.Motion[i], any = true;
    return any;
}

} // namespace

// Updates a running CRC without the usual inversions: BuildKeys starts from 0xFFFFFFFF and stores
// the result uninverted.
uint32_t IvtcCrc32(const uint8_t* data, size_t size, uint32_t crc) {
    const uint32_t* t = CrcTable();
    for (size_t i = 0; i < size; ++i)
        crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

int32_t IvtcKeyFieldCount(const uint8_t* key) {
    // Offset 289 holds the field count BuildKeys stores; a negative count reads as -1.
    const int32_t f = GetLE<int32_t>(key + 289);
    return f < 0 ? -1 : f;
}

// A block matches only when its leading bytes equal one of the two keys in full, so name, size,
// date, last frame, field count and parity, and for the new key the sample CRC, must all agree.
// After the key come f flicker values and then f motion values, each int32 little-endian; bytes
// beyond them are ignored.
bool ParseIvtcCache(const uint8_t* data, size_t size, const TIvtcOldKey& oldKey, const TIvtcNewKey& newKey,
                    TIvtcCacheContent& out) {
    size_t keySize = 0;
    if (size >= oldKey.size() && std::memcmp(data, oldKey.data(), oldKey.size()) == 0)
        keySize = oldKey.size();
    else if (size >= newKey.size() && std::memcmp(data, newKey.data(), newKey.size()) == 0)
        keySize = newKey.size();
    else
        return false;
    const int32_t f = IvtcKeyFieldCount(data);
    if (f < 0) return false;
    // Both arrays must be there in full; a short block is another source's or damaged.
    const uint64_t need = uint64_t(keySize) + uint64_t(f) * 8;
    if (need > size) return false;
    out.Flicker.resize(size_t(f));
    out.Motion.resize(size_t(f));
    const uint8_t* at = data + keySize;
    for (int32_t i = 0; i < f; ++i)
        out.Flicker[size_t(i)] = GetLE<int32_t>(at + size_t(i) * 4);
    at += size_t(f) * 4;
    for (int32_t i = 0; i < f; ++i)
        out.Motion[size_t(i)] = GetLE<int32_t>(at + size_t(i) * 4);
    return true;
}

// ---------------------------------------------------------------------------
// Measures and cache

TProcess24fpsAnalyzeData::TProcess24fpsAnalyzeData(TVideoReader& reader, std::vector<uint8_t>* projectCache,
                                                   const std::string& cacheFolder)
    : reader_(reader), topFieldFirst_(reader.TopFieldFirst), projectCache_(projectCache) {
    // Positions number 2 * last + 1: 10 frames (last 9) give 19, the even ones frame i / 2 alone
    // and the odd ones frames i / 2 and i / 2 + 1 woven, as Measure reads them.
    const int64_t last = reader.LastFrame();
    // A source without frames has no positions (not -1 of them).
    const int64_t f = last >= 0 ? 2 * last + 1 : 0;
    if (f > int64_t(1) << 28) throw std::length_error("The source has too many frames for inverse telecine");
    fieldCount_ = int32_t(f);
    // -1 marks a position not yet measured; LoadCaches and Measure fill in the rest.
    flicker_.assign(size_t(fieldCount_), -1);
    motion_.assign(size_t(fieldCount_), -1);
    // BuildKeys needs fieldCount_ already set, since both keys store it, and LoadCaches needs the
    // keys and the file names.
    BuildKeys();
    if (!cacheFolder.empty()) {
        const std::filesystem::path src(reader.FileName());
        const std::string stem = src.stem().string();
        char crc[16];
        // The first name carries the new key's CRC as eight hex digits; the second, without it, is
        // an older name that LoadCaches reads and then deletes.
        std::snprintf(crc, sizeof crc, "%.8x", IvtcCrc32(newKey_.data(), newKey_.size()));
        const std::string range = "-0-" + std::to_string(std::max<int64_t>(last, 0));
        // cacheFolder is prepended as it stands, so it has to end with a separator, as
        // IvtcCacheFolder's result does.
        cacheFileNames_.push_back(cacheFolder + "24fps-" + stem + range + "-x" + crc + ".dat");
        cacheFileNames_.push_back(cacheFolder + "24fps-" + stem + range + ".dat");
    }
    LoadCaches();
}

TProcess24fpsAnalyzeData::~TProcess24fpsAnalyzeData() {
    // measured_ is set by each Measure pass that reaches its reading loop and cleared by Save, so
    // measures not yet saved are written here.
    if (measured_) Save();
}

// Both keys share the layout from byte 257: file size, the modification date as double bits, a
// zero, the last frame, the field count and the parity byte at 293. They differ in the version
// byte (4 or 5) and the name (upper-cased absolute path against upper-cased file name only), and
// only the new key takes the sample CRC at 294. A failed stat leaves size and date at 0.
void TProcess24fpsAnalyzeData::BuildKeys() {
    oldKey_.fill(0);
    newKey_.fill(0);
    oldKey_[0] = 4;
    newKey_[0] = 5;
    const std::string& name = reader_.FileName();
    std::string full = name;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(name, ec);
    if (!ec) full = absolute.string();
    PutShortString(oldKey_, Upper(full));
    PutShortString(newKey_, Upper(std::filesystem::path(name).filename().string()));
    struct stat st {};
    int64_t size = 0;
    double date = 0;
    if (::stat(name.c_str(), &st) == 0) {
        size = st.st_size;
        date = ModificationDate(st);
    }
    const int64_t last = std::max<int64_t>(reader_.LastFrame(), 0);
    for (uint8_t* k : {oldKey_.data(), newKey_.data()}) {
        PutLE<int64_t>(k + 257, size);
        uint64_t bits;
        std::memcpy(&bits, &date, 8);
        PutLE<uint64_t>(k + 265, bits);
        PutLE<int64_t>(k + 273, 0);
        PutLE<int64_t>(k + 281, last);
        PutLE<int32_t>(k + 289, fieldCount_);
        k[293] = topFieldFirst_ ? 1 : 0;
    }
    // Seven samples spread over the file tell apart files with equal name, size and date.
    uint32_t crc = 0xFFFFFFFFu;
    const int fd = platform::OpenFile(name, {});
    if (fd >= 0) {
        std::vector<uint8_t> sample(4096);
        for (int i = 0; i < 7; ++i) {
            // Samples start at multiples of size / 8, so an 8 MiB file is sampled at 0, 1 MiB up
            // to 6 MiB; files under 8 bytes are read from 0 seven times, a short read hashes only
            // what came back, and an unopenable file leaves 0xFFFFFFFF.
            const int32_t got = platform::ReadAt(fd, sample.data(), 4096, (size / 8) * i);
            if (got > 0) crc = IvtcCrc32(sample.data(), size_t(got), crc);
        }
        platform::CloseFile(fd);
    }
    PutLE<uint32_t>(newKey_.data() + 294, crc);
}

// Always written under the new key, whichever key the values came from, followed by all flicker
// and then all motion values.
std::vector<uint8_t> TProcess24fpsAnalyzeData::CacheContent() const {
    std::vector<uint8_t> out(newKey_.begin(), newKey_.end());
    out.reserve(out.size() + flicker_.size() * 8);
    for (int32_t v : flicker_)
        AppendLE(out, v);
    for (int32_t v : motion_)
        AppendLE(out, v);
    return out;
}

// Sources are taken in the order project cache, new-named file, old-named file, each overwriting
// the values >= 0 it holds, and a source counts as a match only when it parsed and gave at least
// one value.
void TProcess24fpsAnalyzeData::LoadCaches() {
    try {
        const size_t expected = newKey_.size() + size_t(fieldCount_) * 8;
        int matches = 0;
        bool streamMatched = false, newFileMatched = false;
        TIvtcCacheContent content;
        if (projectCache_ &&
            ParseIvtcCache(projectCache_->data(), projectCache_->size(), oldKey_, newKey_, content) &&
            TakeValues(content, flicker_, motion_)) {
            ++matches;
            streamMatched = true;
        }
        for (size_t i = 0; i < cacheFileNames_.size(); ++i) {
            std::vector<uint8_t> bytes;
            // A file is read only up to the size of one full block.
            if (!ReadWholeFile(cacheFileNames_[i], expected, bytes)) continue;
            if (ParseIvtcCache(bytes.data(), bytes.size(), oldKey_, newKey_, content) &&
                TakeValues(content, flicker_, motion_)) {
                ++matches;
                if (i == 0) newFileMatched = true;
            }
        }
        // The folder copy is rewritten from the merged values unless the new-named file was the
        // only match: two or more matches, or one from the project cache or the old-named file.
        // With a cache folder the old-named file is deleted in every case.
        const bool rewrite = matches >= 2 || (matches == 1 && !newFileMatched);
        if (cacheFileNames_.size() == 2) {
            if (rewrite) platform::DeleteFile(cacheFileNames_[0]);
            platform::DeleteFile(cacheFileNames_[1]);
            if (rewrite) {
                std::filesystem::create_directories(std::filesystem::path(cacheFileNames_[0]).parent_path());
                WriteFileReplacing(cacheFileNames_[0], CacheContent());
            }
        }
        // The project cache is replaced when the files added values or were the only source; when
        // it matched alone it already holds them.
        if (projectCache_ && matches > 0 && (matches > 1 || !streamMatched)) *projectCache_ = CacheContent();
    } catch (const std::exception&) {
        // A cache is only a shortcut: any trouble means measuring again.
    }
}

// measured_ is cleared first, so the destructor does not save again even when a write throws; the
// file write and the project copy fail independently, so one failing leaves the other done.
void TProcess24fpsAnalyzeData::Save() {
    measured_ = false;
    const std::vector<uint8_t> content = CacheContent();
    try {
        if (!cacheFileNames_.empty()) {
            std::filesystem::create_directories(std::filesystem::path(cacheFileNames_[0]).parent_path());
            WriteFileReplacing(cacheFileNames_[0], content);
        }
    } catch (const std::exception&) {
    }
    try {
        if (projectCache_) *projectCache_ = content;
    } catch (const std::exception&) {
    }
}

// first and count are positions of the whole source, clipped to 0..fieldCount_; the pass returns
// at once when no position anywhere in the source is unknown, even outside the range.
void TProcess24fpsAnalyzeData::Measure(int64_t first, int64_t count) {
    const int64_t s = std::max<int64_t>(first, 0);
    const int64_t end = std::min<int64_t>(first + count, fieldCount_);
    if (s >= end) return;
    const bool anyUnknown = std::any_of(flicker_.begin(), flicker_.end(), [](int32_t v) { return v < 0; }) ||
                            std::any_of(motion_.begin(), motion_.end(), [](int32_t v) { return v < 0; });
    if (!anyUnknown) return;

    // The pass addresses the whole source; the caller's range comes back on every path.
    struct RangeGuard {
        TVideoReader& r;
        int64_t start, end;
        ~RangeGuard() {
            try {
                r.SetRange(start, end);
            } catch (...) {
            }
        }
    } guard{reader_, reader_.RangeStart(), reader_.RangeEnd()};
    reader_.SetRange(0, -1);

    // Three frames around the current position, read once each on a sequential pass.
    struct Slot {
        int64_t frame = -1;
        TDIB image;
    };
    // Each position needs frames b - 1 and b (even) or b and b + 1 (odd), so three slots cover
    // consecutive positions and each frame is read once on a forward pass; slots are reused in
    // turn.
    Slot slots[3];
    int next = 0;
    bool seek = true;
    int64_t lastFrameRead = -2;
    auto frame = [&](int64_t b) -> const TDIB& {
        for (auto& sl : slots)
            if (sl.frame == b) return sl.image;
        Slot& sl = slots[next];
        next = (next + 1) % 3;
        // The slot loses its tag before the read, so a read that throws leaves no picture filed
        // under the wrong frame.
        sl.frame = -1;
        // seek is set when the read is not of the frame after the last one; the next progress call
        // reports it and clears it.
        if (b != lastFrameRead + 1) seek = true;
        // A failed read still leaves a picture of the reader's size, so the measures run on.
        if (!reader_.ReadFrame(sl.image, b)) sl.image.SetSize(reader_.Width(), reader_.Height());
        sl.frame = b;
        lastFrameRead = b;
        return sl.image;
    };

    // Set even when a read throws, so the measures taken before the failure get saved.
    struct Finish {
        bool& flag;
        ~Finish() { flag = true; }
    } finish{measured_};
    const int32_t tff = topFieldFirst_ ? 1 : 0;
    for (int64_t i = s; i < end; ++i) {
        const size_t ui = size_t(i);
        if (motion_[ui] >= 0 && flicker_[ui] >= 0) continue;
        const int64_t b = i / 2;
        if (i % 2 == 0) {
            // An even position brings in the top-field-first parity rows of frame b, compared with
            // the same rows of b - 1; position 0 has no predecessor and gets 0.
            if (motion_[ui] < 0) motion_[ui] = i == 0 ? 0 : FieldDifference(frame(b), frame(b - 1), tff);
            if (flicker_[ui] < 0) {
                const TDIB& x = frame(b);
                flicker_[ui] = CombMeasure(x.Width(), x.Height(), [&](int32_t r) { return x.ScanLine(r); });
            }
        } else {
            const TDIB& x = frame(b);
            const TDIB& y = frame(b + 1);
            // An odd position brings in the other parity from frame b + 1, compared with the same
            // rows of b; position 1 gets 0.
            if (motion_[ui] < 0) motion_[ui] = i == 1 ? 0 : FieldDifference(y, x, 1 - tff);
            if (flicker_[ui] < 0) {
                // Rows of the top-field-first parity come from frame b, the others from b + 1.
                if (x.Width() == y.Width() && x.Height() == y.Height())
                    flicker_[ui] = CombMeasure(x.Width(), x.Height(), [&](int32_t r) {
                        return (r % 2 == tff) ? x.ScanLine(r) : y.ScanLine(r);
                    });
                else
                    flicker_[ui] = 0;
            }
        }
        // Counts positions measured in this pass, not those taken from a cache; RunInverseTelecine
        // returns this total.
        ++positionsMeasured_;
        // Progress gets the 0-based index within the clipped range and the range's length.
        if (OnProgress) OnProgress(std::max<int64_t>(i - s, 0), seek, end - s);
        seek = false;
    }
}

// ---------------------------------------------------------------------------
// Pattern fit

const TIvtcKind& IvtcKind(int32_t autoType) {
    // Rates, period, gap bounds, switch penalty, patterns, look-ahead, pair mode,
    // fix-up, fill, keep video.
    // clang-format off
    static const TIvtcKind kinds[6] = {
        {4, 5, 10, 1, 3, 1.1f, {{"1010010100", 1.0f}, {"1010100100", 1.2f}, {"1010101000", 1.2f}},
         2, false, true, false, false},
        {4, 5, 10, 1, 3, 1.1f, {{"1010010100", 1.0f}}, 2, false, false, false, false},
        {4, 5, 10, 1, 5, 1.0f, {{"1010101000", 1.0f}}, 2, true, false, false, false},
        {1, 1, 10, 1, 2, 1.1f, {{"1010101010", 1.0f}, {"1010010110", 1.2f}, {"1010100110", 1.2f}},
         2, false, true, false, true},
        {2, 1, 1, 0, 0, 1.1f, {{"1", 1.0f}}, 0, false, false, false, false},
        {2, 1, 10, 1, 3, 1.1f,
         {{"1010101010", 0.8f}, {"1010010100", 1.0f}, {"1010100100", 1.2f}, {"1010101000", 1.2f}},
         2, false, true, true, true},
    };
    // clang-format on
    if (autoType < 0 || autoType > 5) throw std::out_of_range("Unknown inverse-telecine kind");
    return kinds[autoType];
}

// j counts positions from the start of the fit range and base_ + j is the source position; outside
// the range flicker is 0.
int32_t TProcess24fpsData::FlickerAt(int64_t j) const {
    if (j < 0 || j >= p_.Count) return 0;
    return analysis_->Flicker(base_ + j);
}

int32_t TProcess24fpsData::MotionAt(int64_t j) const {
    // The range's first position has no predecessor inside it and counts as motionless; -1 marks
    // positions past either end, which Cost treats as free.
    if (j == 0) return 0;
    if (j < 0 || j >= p_.Count) return -1;
    return analysis_->Motion(base_ + j);
}

// Outside pair mode a position costs its combing minus a sixteenth of its motion, so flicker 500
// and motion 1600 give 400; in pair mode the cost is minus the motion at j and j - 1, never above
// 0.
int64_t TProcess24fpsData::Cost(int64_t j) const {
    if (pairMode_) return -int64_t(std::max(MotionAt(j), 0)) - int64_t(std::max(MotionAt(j - 1), 0));
    const int32_t m = MotionAt(j);
    if (m == -1) return 0;
    return int64_t(FlickerAt(j)) - m / 16;
}

namespace {

// One rotation of a pattern over one period: bits marks the kept offsets, leading and trailing
// count the dropped offsets at its start and end, and keepsOdd tells whether any odd offset is
// kept.
struct Variant {
    std::vector<uint8_t> bits;
    float weight;
    int32_t leading, trailing;
    bool keepsOdd;
};

} // namespace

void TProcess24fpsData::Search(const TIvtcKind& kind) {
    const int32_t P = kind.Period;
    std::vector<Variant> variants;
    for (const auto& [pattern, weight] : kind.Patterns)
        for (int32_t r0 = 0; r0 < P; ++r0) {
            // In pair mode only even rotations are made, each twice: with P = 10, r0 = 2 and r0 =
            // 3 both give r = 2, so kept offsets never start on an odd one.
            const int32_t r = kind.PairMode ? (r0 / 2) * 2 % P : r0;
            Variant v;
            v.weight = weight;
            for (int32_t t = 0; t < P; ++t)
                v.bits.push_back(pattern[size_t((t + r) % P)] == '1');
            v.leading = 0;
            while (v.leading < P && !v.bits[size_t(v.leading)])
                ++v.leading;
            v.trailing = 0;
            while (v.trailing < P && !v.bits[size_t(P - 1 - v.trailing)])
                ++v.trailing;
            v.keepsOdd = false;
            for (int32_t t = 1; t < P; t += 2)
                v.keepsOdd = v.keepsOdd || v.bits[size_t(t)];
            variants.push_back(std::move(v));
        }
    const int32_t V = int32_t(variants.size());
    // Variant b may follow a when the dropped positions across the block boundary, a's trailing
    // plus b's leading, number GapMin..GapMax; in pair mode neither may keep an odd offset, and no
    // predecessor (a < 0) accepts any variant.
    auto follows = [&](int32_t a, int32_t b) {
        if (a < 0) return true;
        const int32_t gap = variants[size_t(a)].trailing + variants[size_t(b)].leading;
        if (gap < kind.GapMin || gap > kind.GapMax) return false;
        return !kind.PairMode || (!variants[size_t(a)].keepsOdd && !variants[size_t(b)].keepsOdd);
    };

    // Block costs are weighted by multiplication, so no position may count below zero.
    // A negative cost (much motion, no combing) is clipped to zero rather than lifting
    // every cost by the lowest one: one scene cut would otherwise add the same large
    // amount to every kept position of the whole source, and the pattern weights would
    // then outweigh what the measures say.
    constexpr int64_t kInvalid = std::numeric_limits<int64_t>::max();
    // A block's cost is the clipped cost of each position it keeps, times the pattern weight and,
    // when the variant changes, the switch penalty; the first block must keep position 0 or 1.
    auto blockCost = [&](int32_t b, int64_t q, int32_t a) -> int64_t {
        const Variant& v = variants[size_t(b)];
        if (q == 0 && !v.bits[0] && !(P > 1 && v.bits[1])) return kInvalid;
        if (a >= 0 && !follows(a, b)) return kInvalid;
        int64_t S = 0;
        for (int32_t t = 0; t < P; ++t)
            if (v.bits[size_t(t)]) S += std::max<int64_t>(Cost(q + t), 0);
        double w = v.weight;
        if (b != a) w *= kind.SwitchPenalty;
        const double c = S > 0 ? double(S) * w : double(S) / w;
        return int64_t(c);
    };

    const int64_t count = p_.Count;
    const int64_t startPosition = position_;
    int32_t previous = -1;
    auto lastReport = std::chrono::steady_clock::now();
    // Blocks start every P positions while q < count - 1: with count 21 and P 10 they start at 0
    // and 10, and position 20 keeps its reset decision.
    for (int64_t q = 0; q < count - 1; q += P) {
        int32_t best = -1;
        long double bestTotal = 0;
        for (int32_t b = 0; b < V; ++b) {
            const int64_t c0 = blockCost(b, q, previous);
            if (c0 == kInvalid) continue;
            long double total = c0;
            int32_t last = b;
            // Each candidate is scored with up to LookAhead further blocks, each picked greedily
            // as the cheapest follower of the one before; the lowest total wins and ties go to the
            // lower index.
            for (int32_t h = 1; h <= kind.LookAhead; ++h) {
                const int64_t q2 = q + int64_t(h) * P;
                if (q2 >= count - 1) break;
                int32_t pick = -1;
                int64_t pickCost = kInvalid;
                for (int32_t c = 0; c < V; ++c) {
                    const int64_t cc = blockCost(c, q2, last);
                    if (cc < pickCost) pickCost = cc, pick = c;
                }
                if (pick < 0) break;
                total += pickCost;
                last = pick;
            }
            if (best < 0 || total < bestTotal) best = b, bestTotal = total;
        }
        // When no variant can follow the previous one the block keeps its reset decisions, and
        // best = -1 leaves the next block unconstrained.
        if (best >= 0) {
            for (int32_t t = 0; t < P && q + t < count; ++t)
                decisions_[size_t(p_.First + q + t)].Kept = variants[size_t(best)].bits[size_t(t)];
        }
        previous = best;
        // Progress counts in units of 64 positions past where the measuring pass left position_,
        // and is sent at the first and last block and otherwise at most every 300 ms.
        position_ = q / 64 + startPosition + 1;
        highest_ = std::max(highest_, position_);
        const auto now = std::chrono::steady_clock::now();
        if (OnProgress &&
            (q == 0 || q + P >= count - 1 || now - lastReport > std::chrono::milliseconds(300))) {
            lastReport = now;
            OnProgress(position_, false, total_, highest_, total_);
        }
    }
}

// Walks the kept positions in order, j counting them, and moves a kept mark to an unkept neighbour
// that is on schedule and has another unkept position beyond it, when that neighbour's flicker is
// under a quarter of the current one's. On schedule means (y - R) * 0.4, truncated, lies within 1
// of j. After a move the walk resumes two past k.
void TProcess24fpsData::FixUp() {
    const int64_t count = p_.Count;
    auto kept = [&](int64_t x) { return x >= 0 && x < count && decisions_[size_t(p_.First + x)].Kept != 0; };
    int64_t R = 0;
    bool first = true;
    int64_t j = -1;
    for (int64_t x = 0; x < count;) {
        if (!kept(x)) {
            ++x;
            continue;
        }
        ++j;
        const int64_t k = x;
        if (first) R = k;
        auto onSchedule = [&](int64_t y) {
            return y >= 0 && y < count && std::llabs(int64_t(double(y - R) * 0.4) - j) <= 1;
        };
        int64_t candidate = -1;
        const bool before = k > 1 && onSchedule(k - 1) && !kept(k - 1) && !kept(k - 2);
        const bool after = k < count - 2 && onSchedule(k + 1) && !kept(k + 1) && !kept(k + 2);
        if (before && after)
            candidate = FlickerAt(k + 1) < FlickerAt(k - 1) ? k + 1 : k - 1;
        else if (before)
            candidate = k - 1;
        else if (after)
            candidate = k + 1;
        int64_t nextX = k + 1;
        if (candidate >= 0 && 4 * int64_t(FlickerAt(candidate)) < int64_t(FlickerAt(k))) {
            decisions_[size_t(p_.First + k)].Kept = 0;
            decisions_[size_t(p_.First + candidate)].Kept = 1;
            nextX = k + 2;
        }
        // R is the first kept position for that position's own test and then becomes the position
        // after it, or two after when its mark moved.
        if (first) {
            R = nextX;
            first = false;
        }
        x = nextX;
    }
}

bool TProcess24fpsData::InVideo(int64_t j) const {
    // Telecined film repeats one field in every five positions, and there the motion
    // (the change of the field that position brings in) drops to noise. Video brings
    // a new field at every position. Positions 0 and 1 carry no motion and never count.
    auto windowIsVideo = [&](int64_t s) {
        if (s < 2 || s + 4 >= p_.Count) return false;
        std::array<int32_t, 5> m{};
        for (int64_t i = 0; i < 5; ++i) {
            m[size_t(i)] = MotionAt(s + i);
            if (m[size_t(i)] < 0) return false;
        }
        std::sort(m.begin(), m.end());
        // Video when the smallest motion of the window is above 0 and more than an eighth of the
        // median: 90, 95, 100, 110, 120 gives 720 > 100, while a repeated field with motion 2
        // gives 16 and fails.
        return m[0] > 0 && int64_t(m[0]) * 8 > int64_t(m[2]);
    };
    // j counts as video when the window ending at it or the one starting at it does.
    return windowIsVideo(j - 4) || windowIsVideo(j);
}

void TProcess24fpsData::KeepVideoFrames() {
    // The pattern costs cannot tell a video stretch from film (every position there is
    // combed alike), so a film cadence would run on through it and drop fields that
    // carry new pictures. There every stored frame is kept as it is.
    std::vector<uint8_t> video(size_t(p_.Count), 0);
    for (int64_t j = 0; j < p_.Count; ++j)
        video[size_t(j)] = InVideo(j);
    for (int64_t j = 0; j < p_.Count; ++j)
        if (video[size_t(j)]) decisions_[size_t(p_.First + j)].Kept = uint8_t(((base_ + j) % 2) == 0);
}

// Kept positions whose flicker reaches width * height * threshold / 100 get a method; all others
// keep the one they have.
void TProcess24fpsData::DecideDeinterlace() {
    const double limit = double(analysis_->Reader().Width()) * double(analysis_->Reader().Height()) *
                         double(p_.AutoDeinterlaceThreshold) / 100.0;
    static const TVideoFilter_DeinterlaceType pairs[5][2] = {
        {VideoFilter_Deinterlace_None, VideoFilter_Deinterlace_None},
        {VideoFilter_Deinterlace_TopField, VideoFilter_Deinterlace_BottomField},
        {VideoFilter_Deinterlace_TopFieldEx, VideoFilter_Deinterlace_BottomFieldEx},
        {VideoFilter_Deinterlace_TopFieldEx_Anime, VideoFilter_Deinterlace_BottomFieldEx_Anime},
        {VideoFilter_Deinterlace_TopFieldEx_Anime2, VideoFilter_Deinterlace_BottomFieldEx_Anime2},
    };
    for (int64_t p = 0; p < p_.Count; ++p) {
        TDecision& d = decisions_[size_t(p_.First + p)];
        if (!d.Kept || !(double(FlickerAt(p)) >= limit)) continue;
        const int32_t mode = p_.AutoDeinterlaceType;
        // Without an automatic mode in 1..4 the forced method is used, clamped to the seventeen
        // stored methods.
        if (mode <= 0 || mode > 4) {
            d.Type = uint8_t(std::clamp(p_.AutoForceDeinterlaceType, 0, 16));
            continue;
        }
        // Within the pair of positions holding p, counted from the range start, lower motion at
        // the even one picks the top-field method, otherwise the bottom-field one.
        const int64_t a = p % 2 ? p - 1 : p;
        const int64_t c = p % 2 ? p : p + 1;
        d.Type = uint8_t(MotionAt(a) < MotionAt(c) ? pairs[mode][0] : pairs[mode][1]);
    }
}

// Steps run in a fixed order, measuring the range, fitting, two fix-up passes, video keeping,
// deinterlace choice and fill, the optional ones guarded by the kind's flags; decisions_ grows to
// First + Count but never shrinks, and only the range is reset.
void TProcess24fpsData::Run(const TIvtcParameters& parameters, TProcess24fpsAnalyzeData& analysis) {
    p_ = parameters;
    analysis_ = &analysis;
    p_.First = std::max(p_.First, 0);
    p_.Count = std::max(p_.Count, 0);
    const TIvtcKind& kind = IvtcKind(p_.AutoType);
    pairMode_ = kind.PairMode;
    // Fit index 0 is source position 2 * RangeStart + First, the even position of the range's
    // first frame when First is 0.
    base_ = 2 * analysis.Reader().RangeStart() + p_.First;
    const size_t size = size_t(p_.First) + size_t(p_.Count);
    if (decisions_.size() < size) decisions_.resize(size);
    for (int64_t j = 0; j < p_.Count; ++j)
        decisions_[size_t(p_.First + j)] = TDecision{};
    FrameRate1 = kind.FrameRate1;
    FrameRate2 = kind.FrameRate2;
    if (p_.Count == 0) return; // an empty source: nothing to measure or fit

    // The progress total starts as the search's 64-position units and gains the measuring pass's
    // length on its first report.
    total_ = p_.Count / 64;
    position_ = 0;
    highest_ = 0;
    bool firstReport = true;
    auto measureProgress = std::move(analysis.OnProgress);
    // The analysis's listener is swapped for one that also updates this object's progress, and is
    // put back whether Measure returns or throws.
    analysis.OnProgress = [&](int64_t position, bool seek, int64_t count) {
        position_ = position;
        highest_ = std::max(highest_, position);
        if (firstReport) total_ += count, firstReport = false;
        if (OnProgress) OnProgress(position, seek, count, highest_, total_);
        // The analysis's own listener hears the pass too.
        if (measureProgress) measureProgress(position, seek, count);
    };
    try {
        analysis.Measure(base_, p_.Count);
    } catch (...) {
        analysis.OnProgress = std::move(measureProgress);
        throw;
    }
    analysis.OnProgress = std::move(measureProgress);

    Search(kind);
    if (kind.FixUp)
        for (int pass = 0; pass < 2; ++pass)
            FixUp();
    if (kind.KeepVideo) KeepVideoFrames();
    DecideDeinterlace();
    // With Fill every decision still unkept is replaced by one fixed decision with no deinterlace
    // method.
    if (kind.Fill)
        for (int64_t j = 0; j < p_.Count; ++j) {
            TDecision& d = decisions_[size_t(p_.First + j)];
            if (!d.Kept) d = TDecision{1, VideoFilter_Deinterlace_None, 1};
        }
}

// ---------------------------------------------------------------------------
// Driver and list reading

std::string IvtcCacheFolder() {
    return platform::UserConfigFolder() + "Cache/";
}

// The block ends the analysis, after an explicit Save, before the settings take the decisions; the
// result counts only positions measured, not those read from caches.
int64_t RunInverseTelecine(TVideoReader& reader, TMPEGEncodeJob_Source_Video_DeinterlaceEx& settings,
                           const std::string& cacheFolder,
                           const TProcess24fpsAnalyzeData::TProgress& progress) {
    TInverseTelecineDecisions result;
    int64_t measured = 0;
    {
        TProcess24fpsAnalyzeData analysis(reader, &settings.Cache, cacheFolder);
        analysis.OnProgress = progress;
        TIvtcParameters p;
        p.First = 0;
        // RangeCount frames give 2 * RangeCount - 1 positions, and a source without frames gives
        // none.
        p.Count = int32_t(std::max<int64_t>(2 * reader.RangeCount() - 1, 0));
        if (reader.LastFrame() < 0) p.Count = 0;
        p.AutoType = int32_t(settings.AutoType);
        p.AutoDeinterlaceType = int32_t(settings.AutoDeinterlaceType);
        p.AutoForceDeinterlaceType = int32_t(settings.AutoForceDeinterlaceType);
        p.AutoDeinterlaceThreshold = settings.AutoDeinterlaceThreshold;
        TProcess24fpsData fit;
        fit.Run(p, analysis);
        const auto& d = fit.Decisions();
        result.kept.resize(d.size());
        result.method.resize(d.size());
        result.repeat.resize(d.size());
        // Decisions are copied index by index into three parallel arrays.
        for (size_t i = 0; i < d.size(); ++i) {
            result.kept[i] = d[i].Kept != 0;
            result.method[i] = static_cast<jobenum::DeinterlaceType>(d[i].Type);
            result.repeat[i] = d[i].Repeat != 0;
        }
        result.frameRate1 = fit.FrameRate1;
        result.frameRate2 = fit.FrameRate2;
        measured = analysis.PositionsMeasured();
        analysis.Save();
    }
    settings.SetFromDecisions(result);
    return measured;
}

// Works only on the first source, and only when inverse telecine is enabled and either asks for
// automatic processing or has no list yet; the reader gets the job's parity.
bool PrepareInverseTelecine(TMPEGEncodeJob& copy, const TIvtcPrepareHooks& hooks) {
    if (copy.SourceList.Count() == 0) return false;
    TMPEGEncodeJob_Source_Video& video = copy.SourceList[0].Video;
    TMPEGEncodeJob_Source_Video_DeinterlaceEx& it = video.DeinterlaceEx;
    if (!it.Enabled || !(it.AutoProcess || it.FrameList.empty())) return false;
    TVideoReader reader(video.SourceFileName);
    if (!reader.CanDecode()) return false;
    reader.TopFieldFirst = video.TopFieldFirst;
    // The same range the pipeline will read.
    if (video.SourceRange.Enabled) {
        const long double rate = reader.FramesPerSecond();
        const long double end = video.SourceRange.EndTime;
        // Times become frames by rounding with the reader's rate; a negative end time maps to -1.
        reader.SetRange(Round(video.SourceRange.StartTime * rate), end < 0 ? -1 : Round(end * rate));
    }
    auto lastStatus = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const auto progress = [&](int64_t position, bool, int64_t count) {
        // Every progress call checks the abort flag, so an abort takes effect within one position.
        if (hooks.Abort && hooks.Abort->load()) throw EAbort();
        if (!hooks.OnStatus) return;
        const auto now = std::chrono::steady_clock::now();
        // Status goes out at most every 300 ms, apart from the last position: position 49 of 200
        // shows 50/200 and 25%.
        if (now - lastStatus < std::chrono::milliseconds(300) && position + 1 < count) return;
        lastStatus = now;
        const int64_t done = position + 1;
        hooks.OnStatus(Format("Processing inverse telecine (%d/%d  %d%% done)", done, count,
                              count > 0 ? done * 100 / count : int64_t(100)));
    };
    // An abort leaves the measures taken so far in the cache; the copy is dropped anyway.
    try {
        RunInverseTelecine(reader, it, hooks.CacheFolder, progress);
    } catch (...) {
        if (hooks.UserCache && !it.Cache.empty()) *hooks.UserCache = it.Cache;
        throw;
    }
    // AutoProcess is cleared, so once the copy has a list it is not processed again.
    it.Enabled = true;
    it.AutoProcess = false;
    if (hooks.UserCache) *hooks.UserCache = it.Cache;
    return true;
}

// An entry with flags & 1 set repeats an earlier picture: the walk goes back to the nearest entry
// without it and reads that one, so with flags 0, 1, 1 at entries 4, 5, 6 entry 6 reads entry 4.
// With no such entry before it, n's own entry is read, and n outside the list gives false.
bool ReadInverseTelecinePicture(TVideoReader& reader,
                                const TMPEGEncodeJob_Source_Video_DeinterlaceEx& settings, int64_t n,
                                TDIB& image) {
    const auto& list = settings.FrameList;
    if (n < 0 || n >= int64_t(list.size())) return false;
    int64_t e = n;
    if (list[size_t(n)].flags & 1) {
        int64_t k = n - 1;
        while (k >= 0 && (list[size_t(k)].flags & 1))
            --k;
        if (k >= 0) e = k;
    }
    const auto& entry = list[size_t(e)];
    return reader.GetFieldFrame(int32_t(entry.method), image, false, entry.position);
}

} // namespace korvane
