/*
 * Replays the video buffering verifier over an elementary stream and reports where the buffer
 * underflows, overflows or disagrees with the stream's own vbv_delay values. FindStartCodes
 * locates every 00 00 01 prefix, and BitReader pulls fixed-width header fields after each one.
 * CheckVbv cuts the stream into pictures and derives the rate, buffer size and frame rate. It then
 * gives each picture a display duration and a decoding time, and tracks arrived and removed bits
 * at each removal. PeakBitsPerSecond works only on a report CheckVbv has already filled.
 */
#include "VbvChecker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvane::test {

namespace {

class BitReader {
public:
    // Reads most significant bit first from a byte offset; bits past the end of the data read as
    // zero, so truncated headers yield zero fields instead of failing.
    BitReader(const std::vector<uint8_t>& data, size_t byte) : data_(data), bit_(byte * 8) {}
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit_) {
            const size_t byte = bit_ / 8;
            const uint32_t b = byte < data_.size() ? (data_[byte] >> (7 - bit_ % 8)) & 1u : 0u;
            v = (v << 1) | b;
        }
        return v;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t bit_;
};

// Byte offsets of every 00 00 01 xx prefix, with the code byte.
struct StartCode {
    size_t pos;
    uint8_t code;
};

// Needs the code byte after the prefix (i + 3 < size), so a prefix in the last three bytes is
// ignored; after a hit the scan resumes four bytes on, e.g. a match at 0 resumes at 4, so no
// prefix overlapping a found code is reported.
std::vector<StartCode> FindStartCodes(const std::vector<uint8_t>& d) {
    std::vector<StartCode> out;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            out.push_back({i, d[i + 3]});
            i += 3;
        }
    }
    return out;
}

// Codes 0 and 9 to 15 give 0, which CheckVbv then rejects as a bad header value.
double FrameRateOf(int code) {
    static const double rates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return code >= 1 && code <= 8 ? rates[code] : 0;
}

// Every argument is passed as double, so callers print counts with %.0f; output longer than the
// buffer is truncated by snprintf.
std::string Text(const char* fmt, double a, double b, double c) {
    char buf[200];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

} // namespace

// On any failure the report keeps ok false with error set, and fields parsed so far stay filled
// in.
TVbvReport CheckVbv(const std::vector<uint8_t>& d, const TVbvCheckOptions& options) {
    TVbvReport r;
    const auto codes = FindStartCodes(d);
    // Bytes before the first start code belong to no picture but still count toward endOfData.
    if (codes.empty() || codes[0].code != 0xB3) {
        r.error = "stream does not start with a sequence header";
        return r;
    }
    // Each later sequence header or extension overwrites these, so the last ones seen before the
    // end govern the whole replay.
    int frameRateCode = 0, extN = 0, extD = 0;
    int64_t bitRateLow = 0, bitRateHigh = 0, vbvLow = 0, vbvHigh = 0;
    bool progressiveSequence = true, lowDelay = false;
    size_t endOfData = d.size();

    // Cut the stream into pictures: a picture owns the headers right before its
    // start code and everything after it up to the next header or picture.
    bool pictureOpen = false;
    size_t groupStart = 0;
    bool groupStartSet = false;
    TVbvPicture current;
    const auto close = [&](size_t end) {
        if (!pictureOpen) return;
        current.endBit = static_cast<int64_t>(end) * 8;
        r.pictures.push_back(current);
        pictureOpen = false;
    };
    for (size_t k = 0; k < codes.size(); ++k) {
        const auto& sc = codes[k];
        BitReader br(d, sc.pos + 4);
        // A sequence or group header closes the open picture; only the first of a run of such
        // headers marks where the next picture begins.
        if (sc.code == 0xB3 || sc.code == 0xB8) {
            close(sc.pos);
            if (!groupStartSet) {
                groupStart = sc.pos;
                groupStartSet = true;
            }
            if (sc.code == 0xB3) {
                // Skips the two size fields and the aspect ratio; then reads frame rate, the low
                // 18 rate bits, the marker and the low 10 buffer-size bits.
                br.Get(12);
                br.Get(12);
                br.Get(4);
                frameRateCode = static_cast<int>(br.Get(4));
                bitRateLow = br.Get(18);
                br.Get(1);
                vbvLow = br.Get(10);
            }
        } else if (sc.code == 0xB5) {
            // Sequence extensions (id 1) are read anywhere; picture coding extensions (id 8) only
            // while a picture is open, so one before any picture is ignored.
            const uint32_t id = br.Get(4);
            if (id == 1) {
                r.mpeg2 = true;
                br.Get(8);
                progressiveSequence = br.Get(1) != 0;
                br.Get(2);
                br.Get(2);
                br.Get(2);
                bitRateHigh = br.Get(12);
                br.Get(1);
                vbvHigh = br.Get(8);
                lowDelay = br.Get(1) != 0;
                extN = static_cast<int>(br.Get(2));
                extD = static_cast<int>(br.Get(5));
            } else if (id == 8 && pictureOpen) {
                // Skips the f_codes, intra DC precision and picture structure, then five flags
                // between top_field_first and repeat_first_field.
                br.Get(16);
                br.Get(2);
                br.Get(2);
                current.topFieldFirst = br.Get(1) != 0;
                br.Get(5);
                current.repeatFirstField = br.Get(1) != 0;
                br.Get(1);
                current.progressiveFrame = br.Get(1) != 0;
            }
        } else if (sc.code == 0x00) {
            close(sc.pos);
            current = TVbvPicture{};
            // A picture with no headers of its own starts at its start code.
            current.startBit = static_cast<int64_t>(groupStartSet ? groupStart : sc.pos) * 8;
            groupStartSet = false;
            current.startCodeEndBit = static_cast<int64_t>(sc.pos + 4) * 8;
            // Skips the 10-bit temporal reference; the type then occupies 3 bits and vbv_delay 16.
            br.Get(10);
            current.type = static_cast<int>(br.Get(3));
            current.vbvDelay = static_cast<int>(br.Get(16));
            pictureOpen = true;
        } else if (sc.code == 0xB7) {
            close(sc.pos);
            // Data after the sequence end code is neither cut into pictures nor counted as
            // arriving.
            endOfData = sc.pos;
            break;
        }
    }
    close(endOfData);
    if (r.pictures.empty()) {
        r.error = "no pictures";
        return r;
    }
    if (options.excludeFinalStuffing) {
        auto& last = r.pictures.back();
        // Trims trailing zero bytes of the last picture but never back past its picture start
        // code.
        int64_t end = last.endBit / 8;
        while (end * 8 > last.startCodeEndBit && d[static_cast<size_t>(end - 1)] == 0)
            --end;
        last.endBit = end * 8;
    }

    // With bit_rate_value 1000, vbv value 10 and frame rate code 3 without extension, this gives
    // 400 000 bit/s, 163 840 bits and 25 pictures/s.
    r.bitRateValue = (bitRateHigh << 18) | bitRateLow;
    r.bitRate = options.bitRate > 0 ? options.bitRate : static_cast<double>(r.bitRateValue) * 400.0;
    r.bufferBits = ((vbvHigh << 10) | vbvLow) * 16384;
    r.frameRate = FrameRateOf(frameRateCode) * (extN + 1) / (extD + 1);
    if (r.bitRate <= 0 || r.frameRate <= 0 || r.bufferBits <= 0) {
        r.error = "bad sequence header values";
        return r;
    }
    r.constantRate =
        std::any_of(r.pictures.begin(), r.pictures.end(), [](const auto& p) { return p.vbvDelay != 0xFFFF; });
    const double frame = 1.0 / r.frameRate;
    for (auto& p : r.pictures) {
        if (!r.mpeg2)
            p.duration = frame;
        else if (progressiveSequence)
            p.duration = frame * (!p.repeatFirstField ? 1 : p.topFieldFirst ? 3 : 2);
        else
            p.duration = frame * (p.repeatFirstField ? 1.5 : 1.0);
    }

    // Decoding times: after a B picture (or in low-delay streams) the next one
    // comes one display duration later; after an I or P picture, the duration of
    // the previous I or P picture, which is what is on screen meanwhile.
    const double R = r.bitRate;
    double t;
    // Constant rate: the picture start code's arrival plus vbv_delay in 90 kHz ticks. Variable
    // rate: when the buffer is full or all data has arrived, whichever comes first.
    if (r.constantRate)
        t = static_cast<double>(r.pictures[0].startCodeEndBit) / R + r.pictures[0].vbvDelay / 90000.0;
    else
        t = static_cast<double>(std::min<int64_t>(r.bufferBits, static_cast<int64_t>(endOfData) * 8)) / R;
    // Closing zero stuffing decodes to nothing but still enters the buffer: the
    // arrivals run to the end of the data, not to the last picture's last bit.
    const int64_t totalBits = std::max(r.pictures.back().endBit, static_cast<int64_t>(endOfData) * 8);
    double latestReference = -1; // duration of the newest I or P picture before picture n - 1
    double arrived = 0, removed = 0, lastTime = 0;
    for (size_t n = 0; n < r.pictures.size(); ++n) {
        auto& p = r.pictures[n];
        if (n > 0) {
            const auto& q = r.pictures[n - 1];
            double step = q.duration;
            if (q.type != 3 && !lowDelay && latestReference >= 0) step = latestReference;
            if (q.type != 3) latestReference = q.duration;
            t += step;
        }
        p.decodeTime = t;
        // Bits in the buffer at t.
        if (r.constantRate) {
            arrived = std::min(R * t, static_cast<double>(totalBits));
        } else {
            // Variable rate: filling pauses while the buffer is full and resumes as pictures
            // leave.
            arrived = std::min({arrived + R * (t - lastTime), removed + static_cast<double>(r.bufferBits),
                                static_cast<double>(totalBits)});
            lastTime = t;
        }
        p.occupancyBefore = arrived - removed;
        // The 0.5-bit margin absorbs floating-point rounding in R * t.
        if (arrived + 0.5 < static_cast<double>(p.endBit)) {
            ++r.underflows;
            r.problems.push_back(Text("picture %.0f underflows: %.0f bits missing at %.6f s",
                                      static_cast<double>(n), static_cast<double>(p.endBit) - arrived, t));
        }
        if (p.occupancyBefore > static_cast<double>(r.bufferBits) + 0.5) {
            ++r.overflows;
            r.problems.push_back(Text("picture %.0f overflows: %.0f bits over at %.6f s",
                                      static_cast<double>(n),
                                      p.occupancyBefore - static_cast<double>(r.bufferBits), t));
        }
        if (r.constantRate) {
            // Converts the replayed wait between start code arrival and decoding into ticks.
            p.replayedDelay = (t - static_cast<double>(p.startCodeEndBit) / R) * 90000.0;
            const double err = std::abs(p.replayedDelay - p.vbvDelay);
            r.maxDelayError = std::max(r.maxDelayError, err);
            if (err > options.delayTolerance) {
                ++r.delayMismatches;
                r.problems.push_back(Text("picture %.0f vbv_delay %.0f, replay gives %.1f",
                                          static_cast<double>(n), p.vbvDelay, p.replayedDelay));
            }
        }
        // Bits up to the end of the latest picture have left the buffer.
        removed = std::max(removed, static_cast<double>(p.endBit));
        // A late picture is taken whole once it has arrived.
        if (!r.constantRate) arrived = std::max(arrived, removed);
    }
    r.ok = true;
    return r;
}

int64_t PeakBitsPerSecond(const TVbvReport& report) {
    int64_t best = 0;
    const auto& p = report.pictures;
    // Tries a window starting at each picture; it stops before the picture that would push the
    // window past one second, with 1e-9 slack so 25 durations of 0.04 s still fit. An empty report
    // gives 0.
    for (size_t i = 0; i < p.size(); ++i) {
        double time = 0;
        int64_t bits = 0;
        for (size_t j = i; j < p.size(); ++j) {
            time += p[j].duration;
            if (time > 1.0 + 1e-9) break;
            bits += p[j].Bits();
        }
        best = std::max(best, bits);
    }
    return best;
}

} // namespace korvane::test
