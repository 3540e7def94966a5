/*
 * Parses a YUV4MPEG2 header line into TY4MHeader and reads frames in two ways. TY4MReader reads
 * the header on construction, then reads frames in order; each frame's marker line must be skipped
 * before its plane bytes are read. TY4MFile runs a reader once over a regular file to record where
 * each frame's planes start, then serves any frame by seeking to its offset. Frames come out as
 * packed planes, as planes copied into the caller's buffers with the caller's strides, or
 * converted to BGR rows through the shared YUV tables.
 */
#include "sources/y4m/Y4MStream.h"

#include "sources/avi/AVIPixels.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace korvane {

namespace {

// The whole string must be a base-10 number within lo..hi inclusive, so "12x" and an empty string
// fail. errno catches values too large for long long. out is left unchanged on failure.
bool ParseInt(const std::string& s, int32_t& out, int64_t lo, int64_t hi) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Splits at the first colon, and both sides must be 0..1,000,000,000. "30000:1001" gives 30000 and
// 1001, while "30" with no colon fails. Zero passes here: the F tag rejects it, and the A tag
// accepts "0:0".
bool ParseRatio(const std::string& s, int32_t& num, int32_t& den) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    return ParseInt(s.substr(0, colon), num, 0, 1000000000) &&
           ParseInt(s.substr(colon + 1), den, 0, 1000000000);
}

} // namespace

TY4MHeader ParseY4MHeader(const std::string& line) {
    TY4MHeader header;
    std::istringstream in(line);
    std::string magic;
    in >> magic;
    if (magic != "YUV4MPEG2") throw EY4MError("the input is not a YUV4MPEG2 stream");
    std::string tag;
    bool haveW = false, haveH = false;
    while (in >> tag) {
        // Never empty, because >> only yields strings with at least one character.
        const char key = tag[0];
        const std::string value = tag.substr(1);
        switch (key) {
        case 'W':
            haveW = ParseInt(value, header.Width, 1, 16384);
            if (!haveW) throw EY4MError("bad YUV4MPEG2 width '" + value + "'");
            break;
        case 'H':
            haveH = ParseInt(value, header.Height, 1, 16384);
            if (!haveH) throw EY4MError("bad YUV4MPEG2 height '" + value + "'");
            break;
        case 'F':
            if (!ParseRatio(value, header.RateNum, header.RateDen) || header.RateNum <= 0 ||
                header.RateDen <= 0)
                throw EY4MError("bad YUV4MPEG2 frame rate '" + value + "'");
            break;
        case 'A':
            if (!ParseRatio(value, header.AspectNum, header.AspectDen))
                throw EY4MError("bad YUV4MPEG2 aspect '" + value + "'");
            break;
        case 'I':
            if (value.size() != 1 || std::string("ptbm").find(value[0]) == std::string::npos)
                throw EY4MError("bad YUV4MPEG2 interlace tag '" + value + "'");
            header.Interlace = value[0];
            break;
        case 'C':
            if (value == "420" || value == "420jpeg" || value == "420paldv" || value == "420mpeg2")
                header.Chroma = 1;
            else if (value == "422")
                header.Chroma = 2;
            else
                throw EY4MError("YUV4MPEG2 colour space '" + value +
                                "' is not supported (use 4:2:0 or 4:2:2, 8 bits)");
            break;
        default: // X and unknown tags carry nothing we need
            break;
        }
    }
    if (!haveW || !haveH) throw EY4MError("the YUV4MPEG2 header lacks the picture size");
    return header;
}

// Reads byte by byte so the FILE stops right after the newline, where a frame's planes begin. eof
// is set whenever EOF arrives before a newline, even if text was read. limit counts bytes without
// the newline: 4096 bytes pass, and a 4097th throws.
std::string TY4MReader::ReadLine(size_t limit, bool& eof) {
    std::string line;
    eof = false;
    for (;;) {
        const int ch = std::fgetc(file_);
        if (ch == EOF) {
            eof = true;
            return line;
        }
        if (ch == '\n') return line;
        if (line.size() >= limit) throw EY4MError("YUV4MPEG2 header line is too long");
        line.push_back(static_cast<char>(ch));
    }
}

// Leaves the file positioned after the header line.
TY4MReader::TY4MReader(std::FILE* file) : file_(file) {
    bool eof = false;
    const std::string line = ReadLine(kY4MLineLimit, eof);
    if (line.empty() && eof) throw EY4MError("the input is empty (expected a YUV4MPEG2 stream)");
    header_ = ParseY4MHeader(line);
}

// Only an empty read at EOF counts as a clean end. An empty line followed by more data fails the
// FRAME test and throws. Anything after the FRAME prefix is ignored. frames_ + 1 gives the 1-based
// number of the frame in error.
bool TY4MReader::SkipFrameLine() {
    bool eof = false;
    const std::string line = ReadLine(kY4MLineLimit, eof);
    if (line.empty() && eof) return false;
    if (line.rfind("FRAME", 0) != 0)
        throw EY4MError("damaged YUV4MPEG2 stream: frame " + std::to_string(frames_ + 1) +
                        " has no FRAME marker");
    return true;
}

// For 640 x 480 in 4:2:0, a frame is 307,200 + 2 * 320 * 240 = 460,800 bytes, and a shorter read
// throws with both counts.
bool TY4MReader::ReadFrame(std::vector<uint8_t>& planes) {
    if (!SkipFrameLine()) return false;
    planes.resize(header_.FrameBytes());
    const size_t got = std::fread(planes.data(), 1, planes.size(), file_);
    if (got != planes.size())
        throw EY4MError("the input ends inside frame " + std::to_string(frames_ + 1) + " (" +
                        std::to_string(got) + " of " + std::to_string(planes.size()) + " bytes)");
    ++frames_;
    return true;
}

// After each marker, the planes' offset is recorded only if the whole frame fits before the file's
// end, and the loop then seeks past the frame. For example, in a 2,000,000-byte file a
// 460,800-byte frame whose marker ends at 1,800,000 does not fit, so the index stops there and
// damaged_ is set. Reaching maxFrames, or a failed seek, ends the list without marking damage.
TY4MFile::TY4MFile(const std::string& fileName, int64_t maxFrames) {
    file_ = std::fopen(fileName.c_str(), "rb");
    if (!file_) throw EY4MError("cannot open '" + fileName + "': " + std::strerror(errno));
    try {
        struct stat st {};
        // fstat on the FILE's own descriptor checks the object that was actually opened.
        if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode))
            throw EY4MError("'" + fileName +
                            "' is not a regular file (a YUV4MPEG2 pipe can only be read once)");
        const int64_t fileSize = st.st_size;
        TY4MReader reader(file_);
        header_ = reader.Header();
        const int64_t frameBytes = static_cast<int64_t>(header_.FrameBytes());
        for (;;) {
            if (static_cast<int64_t>(offsets_.size()) >= maxFrames) break;
            try {
                if (!reader.SkipFrameLine()) break;
            } catch (const EY4MError&) {
                damaged_ = true; // a damaged marker ends the list
                break;
            }
            // Right after the marker line, so this is the first byte of the frame's planes.
            const int64_t at = ftello(file_);
            if (at < 0 || frameBytes > fileSize - at) { // cut inside the frame
                damaged_ = true;
                break;
            }
            offsets_.push_back(at);
            if (fseeko(file_, static_cast<off_t>(at + frameBytes), SEEK_SET) != 0) break;
        }
    } catch (...) {
        // Closed here because no destructor runs for an object whose constructor throws.
        std::fclose(file_);
        throw;
    }
}

TY4MFile::~TY4MFile() {
    if (file_) std::fclose(file_);
}

void TY4MFile::ReadPlanes(int64_t index, std::vector<uint8_t>& planes) {
    // The range is the indexed frames only, so the extra damaged frame that the source reports
    // fails here. The file seeks on every read because other reads move the shared position.
    if (index < 0 || index >= FrameCount()) throw EY4MError("frame number out of range");
    planes.resize(header_.FrameBytes());
    if (fseeko(file_, static_cast<off_t>(offsets_[static_cast<size_t>(index)]), SEEK_SET) != 0 ||
        std::fread(planes.data(), 1, planes.size(), file_) != planes.size())
        throw EY4MError("cannot read frame " + std::to_string(index) + " of the YUV4MPEG2 file");
}

// The source is tightly packed: Width * Height bytes of Y, then ChromaWidth * ChromaHeight bytes
// each of Cb and Cr, copied row by row into the caller's strides. It reuses planes_, so calls must
// not overlap.
void TY4MFile::ReadPlanes(int64_t index, uint8_t* const planes[3], const int32_t strides[3]) {
    ReadPlanes(index, planes_);
    const uint8_t* from = planes_.data();
    for (int plane = 0; plane < 3; ++plane) {
        const size_t width = plane ? header_.ChromaWidth() : header_.Width;
        const int32_t rows = plane ? header_.ChromaHeight() : header_.Height;
        for (int32_t row = 0; row < rows; ++row, from += width)
            std::memcpy(planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane], from, width);
    }
}

void TY4MFile::ReadBGR(int64_t index, uint8_t* row0, int64_t stride) {
    // Uses the same shared buffer as the strided ReadPlanes.
    ReadPlanes(index, planes_);
    Y4MPlanesToBGR(header_, planes_.data(), row0, stride);
}

// Cb starts right after the Y plane and Cr right after Cb. In 4:2:0, picture rows 2k and 2k+1
// share chroma row k; in 4:2:2 every row has its own chroma row. A width of 5 gives 3 chroma
// samples per row, and each one is applied to two pixels.
void Y4MPlanesToBGR(const TY4MHeader& header, const uint8_t* planes, uint8_t* row0, int64_t stride) {
    const TYUVToRGBTables& tables = YUVToRGBTables(1);
    const int64_t w = header.Width, cw = header.ChromaWidth(), ch = header.ChromaHeight();
    const uint8_t* y = planes;
    const uint8_t* cb = y + w * header.Height;
    const uint8_t* cr = cb + cw * ch;
    for (int32_t row = 0; row < header.Height; ++row) {
        const int64_t crow = header.Chroma == 1 ? row / 2 : row;
        ConvertPlanarRow(y + row * w, cb + crow * cw, cr + crow * cw, header.Width, 1, row0 + row * stride,
                         tables);
    }
}

} // namespace korvane
