/*
 * Scans a video elementary stream once, byte by byte, finding start codes and cutting it into
 * pictures, each of which owns the sequence and GOP headers just before it. It then seeks back to
 * each picture header to read its type and vbv_delay, and takes display durations from the picture
 * coding extension flags. Next it replays the decoder buffer to get each picture's removal time,
 * fullness, underflows and overflows, grouping pictures into GOPs for per-GOP rates. The stream is
 * left at its start. StreamReportCsv formats the resulting picture list, one line each.
 */
#include "system/tool/StreamReport.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "system/MPEGPacketizer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvane {

namespace {
// Error code raised when the stream holds no picture.
constexpr uint32_t kIllegalVideo = 0xD061200E;

// StartCodeEnd is the bit offset just past the picture start code, where the picture header fields
// begin; Rff and Tff mean no repeat and top field first until a picture coding extension sets
// them.
struct TPictureCut {
    TReportPicture Picture;
    int64_t StartCodeEnd = 0; // bits
    bool Rff = false, Tff = true;
};
} // namespace

TStreamReport MakeStreamReport(TLargeStream& video) {
    TStreamReport r;
    video.Seek(0, soFromBeginning);
    r.Info = ReadStreamInfo(MPEGStreamKind_Video, video).Video;
    const TMPEGVideoStreamInfo& v = r.Info;

    // Cut the stream into pictures: each owns the headers just before its start code.
    std::vector<TPictureCut> cuts;
    // The 32-bit window survives across reads, so a start code split between two buffers is still
    // found.
    std::vector<uint8_t> buf(1 << 20);
    int64_t base = 0; // stream offset of buf[0]
    uint32_t window = 0xFFFFFFFF;
    int64_t headerStart = -1; // offset of the first header since the last picture
    int64_t endOfData = -1;
    int32_t gop = -1;
    int extBytes = -1; // bytes of an extension being read after its start code
    uint8_t ext[5] = {};
    for (;;) {
        const int32_t n = video.Read(buf.data(), static_cast<int32_t>(buf.size()));
        if (n <= 0) break;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t b = buf[static_cast<size_t>(i)];
            // The five bytes after an extension start code are collected first, and each byte is
            // still checked for a start code. Only the picture coding extension (id 8) is used; it
            // follows its picture header, so it updates the latest cut. In the 32-bit word,
            // top_field_first sits at bit 7 and repeat_first_field at bit 1.
            if (extBytes >= 0) {
                ext[extBytes++] = b;
                if (extBytes == 5) {
                    extBytes = -1;
                    // Picture coding extension: top_field_first and repeat_first_field.
                    if ((ext[0] >> 4) == 8 && !cuts.empty()) {
                        const uint32_t w = (uint32_t(ext[0]) << 24) | (uint32_t(ext[1]) << 16) |
                                           (uint32_t(ext[2]) << 8) | ext[3];
                        cuts.back().Tff = (w >> 7) & 1;
                        cuts.back().Rff = (w >> 1) & 1;
                    }
                }
            }
            window = (window << 8) | b;
            // The last four bytes are 00 00 01 code; at is the offset of the first zero byte.
            if ((window >> 8) != 1) continue;
            const uint8_t code = b;
            const int64_t at = base + i - 3;
            // A sequence or GOP header opens a run of headers owned by the next picture; gop
            // counts GOP headers, so pictures before the first one get GOP 0 through the max
            // below.
            if (code == 0xB3 || code == 0xB8) {
                if (headerStart < 0) headerStart = at;
                if (code == 0xB8) ++gop;
            } else if (code == 0xB5) {
                extBytes = 0;
            } else if (code == 0x00) {
                TPictureCut c;
                c.Picture.StartBit = (headerStart >= 0 ? headerStart : at) * 8;
                c.StartCodeEnd = (at + 4) * 8;
                c.Picture.Gop = std::max(gop, 0);
                headerStart = -1;
                cuts.push_back(c);
                // temporal_reference, type and vbv_delay follow; read them below from the bytes.
            } else if (code == 0xB7) {
                // Bytes after the latest sequence end code are left out of the last picture's
                // size.
                endOfData = at;
            }
        }
        base += n;
    }
    if (cuts.empty()) throw EMPEGSystemEncoderError(kIllegalVideo);
    const int64_t total = endOfData >= 0 ? endOfData : base;
    // Types and vbv_delay of each picture.
    for (size_t k = 0; k < cuts.size(); ++k) {
        uint8_t h[4] = {};
        video.Seek(cuts[k].StartCodeEnd / 8, soFromBeginning);
        video.Read(h, 4);
        const uint32_t w = (uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3];
        cuts[k].Picture.Type = static_cast<int32_t>((w >> 19) & 7);
        cuts[k].Picture.VbvDelay = static_cast<int32_t>((w >> 3) & 0xFFFF);
        // Each picture runs to the next picture's first header, or to the end of data.
        const int64_t end = k + 1 < cuts.size() ? cuts[k + 1].Picture.StartBit : total * 8;
        cuts[k].Picture.Bits = end - cuts[k].Picture.StartBit;
    }
    video.Seek(0, soFromBeginning);

    r.BitRate = static_cast<long double>(v.BitsPerSecond());
    // vbv_buffer_size counts 16384-bit units: 112 gives 1835008 bits.
    r.BufferBits = static_cast<int64_t>(v.VbvBufferSize) * 16384;
    const long double frame = 1 / v.FrameRate();
    // One vbv_delay other than 0xFFFF switches the whole replay to vbv_delay timing.
    r.ConstantRate = std::any_of(cuts.begin(), cuts.end(),
                                 [](const TPictureCut& c) { return c.Picture.VbvDelay != 0xFFFF; });
    for (TPictureCut& c : cuts) {
        TReportPicture& p = c.Picture;
        // MPEG-1 shows one frame per picture; progressive MPEG-2 shows 3 frames with repeat and
        // top-first, otherwise 2 with repeat; interlaced repeat adds a field, so at 25 fps a
        // picture lasts 0.04, 0.06, 0.08 or 0.12 s.
        if (!v.MPEG2)
            p.Duration = frame;
        else if (v.ProgressiveSequence)
            p.Duration = frame * (!c.Rff ? 1 : c.Tff ? 3 : 2);
        else
            p.Duration = frame * (c.Rff ? 1.5L : 1.0L);
    }

    // Removal times: with vbv_delay, picture n leaves the buffer vbv_delay after its
    // start code arrived; without it the buffer fills first and pictures leave at their
    // display pace, an I or P picture after the duration of the reference before it.
    const long double R = r.BitRate > 0 ? r.BitRate : 1;
    const long double B = static_cast<long double>(r.BufferBits);
    const long double totalBits = static_cast<long double>(total) * 8;
    // Without vbv_delay, the first removal waits until the buffer or the whole stream has arrived:
    // 1835008 bits at 5000000 bit/s is about 0.367 s.
    long double t = r.ConstantRate ? 0 : std::min(B, totalBits) / R;
    long double latestReference = -1, arrived = 0, removed = 0, lastTime = 0;
    for (size_t n = 0; n < cuts.size(); ++n) {
        TReportPicture& p = cuts[n].Picture;
        if (n > 0) {
            const TReportPicture& q = cuts[n - 1].Picture;
            long double step = q.Duration;
            if (q.Type != 3 && !v.LowDelay && latestReference >= 0) step = latestReference;
            if (q.Type != 3) latestReference = q.Duration;
            t += step;
        }
        // Removal is the arrival of the start code end at rate R plus vbv_delay in 90 kHz ticks:
        // 800000 bits at 4000000 bit/s is 0.2 s, and 9000 ticks add 0.1 s, giving 0.3 s.
        if (r.ConstantRate && p.VbvDelay != 0xFFFF)
            t = static_cast<long double>(cuts[n].StartCodeEnd) / R + p.VbvDelay / 90000.0L;
        p.DecodeTime = t;
        // At constant rate, arrival is R x t capped at the stream size; otherwise the buffer stops
        // filling once it holds B bits beyond the last removal.
        if (r.ConstantRate) {
            arrived = std::min(R * t, totalBits);
        } else {
            arrived = std::min({arrived + R * (t - lastTime), removed + B, totalBits});
            lastTime = t;
        }
        // Earlier pictures are already removed, so fullness is every bit arrived from this
        // picture's start on.
        p.FullnessBefore = arrived - static_cast<long double>(p.StartBit);
        const long double end = static_cast<long double>(p.StartBit + p.Bits);
        // The picture has not fully arrived at its removal; half a bit allows for rounding.
        if (arrived + 0.5L < end) ++r.Underflows;
        if (p.FullnessBefore > B + 0.5L) ++r.Overflows;
        removed = end;
        // A picture removed before it fully arrived counts as arrived, so filling resumes from its
        // end.
        if (!r.ConstantRate) arrived = std::max(arrived, removed);
        r.Count[p.Type & 3]++;
        r.Seconds += p.Duration;
        // A GOP starts at the first picture and whenever the GOP number changes; cuts[n - 1] is
        // only reached when n > 0.
        if (r.Gops.empty() ||
            r.Gops.back().FirstPicture + r.Gops.back().Pictures != static_cast<int32_t>(n) ||
            cuts[n - 1].Picture.Gop != p.Gop) {
            TReportGop g;
            g.FirstPicture = static_cast<int32_t>(n);
            r.Gops.push_back(g);
        }
        TReportGop& g = r.Gops.back();
        ++g.Pictures;
        g.Bits += p.Bits;
        g.Seconds += p.Duration;
        r.Pictures.push_back(p);
    }
    int64_t bits = 0;
    for (TReportGop& g : r.Gops) {
        // 2400000 bits over 12 pictures of 0.04 s (0.48 s) give 5000000 bit/s.
        g.BitRate = g.Seconds > 0 ? g.Bits / g.Seconds : 0;
        r.PeakRate = std::max(r.PeakRate, g.BitRate);
        bits += g.Bits;
    }
    r.MeanRate = r.Seconds > 0 ? bits / r.Seconds : 0;
    return r;
}

std::string StreamReportCsv(const TStreamReport& r) {
    std::string out = "picture,type,bits,vbv_delay,decode_time,fullness_before,gop\n";
    for (size_t i = 0; i < r.Pictures.size(); ++i) {
        const TReportPicture& p = r.Pictures[i];
        // The type letter is indexed by type & 7: 1 I, 2 P, 3 B, 4 D, others '?'.
        out += Format("%d,%c,%d,%d,%.6f,%.0f,%d\n", static_cast<int64_t>(i), "?IPBD????"[p.Type & 7], p.Bits,
                      p.VbvDelay, static_cast<double>(p.DecodeTime), static_cast<double>(p.FullnessBefore),
                      p.Gop);
    }
    return out;
}

} // namespace korvane
