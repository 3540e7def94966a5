/*
 * Reads a YUV4MPEG2 stream from an unowned FILE. The constructor reads the header line and fills
 * TY4MHeader, raising EY4MError for a missing magic word, a bad tag or a missing size. ReadFrame
 * then reads one FRAME line and exactly FrameBytes() bytes for each frame. Both go through
 * ReadLine, which caps line length so input without newlines cannot grow a line without bound.
 */
#include "Y4MReader.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace korvane::kvenc {

namespace {

// The whole string must be a decimal number in lo..hi: "720" passes, while "720x", "" and
// out-of-range values (errno set) fail.
bool ParseInt(const std::string& s, int32_t& out, int64_t lo, int64_t hi) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// "30000:1001" yields 30000 and 1001. Zeros pass here; the frame-rate check rejects them, while an
// aspect of 0:0 means it was not given.
bool ParseRatio(const std::string& s, int32_t& num, int32_t& den) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    return ParseInt(s.substr(0, colon), num, 0, 1000000000) &&
           ParseInt(s.substr(colon + 1), den, 0, 1000000000);
}

} // namespace

// Returns the line without its newline. eof is true only when the file ended (or failed) before a
// newline.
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

TY4MReader::TY4MReader(std::FILE* file) : file_(file) {
    bool eof = false;
    const std::string line = ReadLine(4096, eof);
    // Nothing at all is "empty"; a blank first line followed by more data fails the magic test
    // instead.
    if (line.empty() && eof) throw EY4MError("the input is empty (expected a YUV4MPEG2 stream)");
    std::istringstream in(line);
    std::string magic;
    in >> magic;
    if (magic != "YUV4MPEG2") throw EY4MError("the input is not a YUV4MPEG2 stream");
    std::string tag;
    bool haveW = false, haveH = false;
    while (in >> tag) {
        // Tokens from >> are never empty, so tag[0] exists. A repeated tag overwrites the earlier
        // value.
        const char key = tag[0];
        const std::string value = tag.substr(1);
        switch (key) {
        case 'W':
            haveW = ParseInt(value, header_.Width, 1, 16384);
            if (!haveW) throw EY4MError("bad YUV4MPEG2 width '" + value + "'");
            break;
        case 'H':
            haveH = ParseInt(value, header_.Height, 1, 16384);
            if (!haveH) throw EY4MError("bad YUV4MPEG2 height '" + value + "'");
            break;
        case 'F':
            if (!ParseRatio(value, header_.RateNum, header_.RateDen) || header_.RateNum <= 0 ||
                header_.RateDen <= 0)
                throw EY4MError("bad YUV4MPEG2 frame rate '" + value + "'");
            break;
        case 'A':
            if (!ParseRatio(value, header_.AspectNum, header_.AspectDen))
                throw EY4MError("bad YUV4MPEG2 aspect '" + value + "'");
            break;
        case 'I':
            if (value.size() != 1 || std::string("ptbm").find(value[0]) == std::string::npos)
                throw EY4MError("bad YUV4MPEG2 interlace tag '" + value + "'");
            header_.Interlace = value[0];
            break;
        case 'C':
            // Every 4:2:0 siting maps to 1, since siting is not kept. 444, mono and deeper samples
            // are refused.
            if (value == "420" || value == "420jpeg" || value == "420paldv" || value == "420mpeg2")
                header_.Chroma = 1;
            else if (value == "422")
                header_.Chroma = 2;
            else
                throw EY4MError("YUV4MPEG2 colour space '" + value +
                                "' is not supported (use 4:2:0 or 4:2:2, 8 bits)");
            break;
        default: // X and unknown tags carry nothing we need
            break;
        }
    }
    // Rate and aspect are optional and stay 0:0 when absent.
    if (!haveW || !haveH) throw EY4MError("the YUV4MPEG2 header lacks the picture size");
}

bool TY4MReader::ReadFrame(std::vector<uint8_t>& planes) {
    bool eof = false;
    const std::string line = ReadLine(4096, eof);
    // Only EOF with no bytes read is a clean end. A bare "FRAME" at EOF passes this test and then
    // fails the payload read.
    if (line.empty() && eof) return false;
    // This tests for a prefix; any frame parameters after FRAME are ignored.
    if (line.rfind("FRAME", 0) != 0)
        throw EY4MError("damaged YUV4MPEG2 stream: frame " + std::to_string(frames_ + 1) +
                        " has no FRAME marker");
    // 720x480 at 4:2:0 is 345600 + 2*360*240 = 518400 bytes; at 4:2:2 it is 345600 + 2*360*480 =
    // 691200 bytes.
    planes.resize(header_.FrameBytes());
    const size_t got = std::fread(planes.data(), 1, planes.size(), file_);
    if (got != planes.size())
        throw EY4MError("the input ends inside frame " + std::to_string(frames_ + 1) + " (" +
                        std::to_string(got) + " of " + std::to_string(planes.size()) + " bytes)");
    // Counts complete frames only, so error messages name the 1-based frame that failed.
    ++frames_;
    return true;
}

} // namespace korvane::kvenc
