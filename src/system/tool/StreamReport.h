#pragma once
// How the bits of a video stream were spent: each picture's type and size, the
// decoder buffer (VBV) replayed from vbv_delay and the bit rate as ISO/IEC 13818-2
// Annex C describes it, the bit rate of each GOP, and a summary.
#include "system/demux/StreamInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

struct TReportPicture {
    int32_t Type = 0; // 1 I, 2 P, 3 B
    int64_t Bits = 0; // with the headers before its start code
    int64_t StartBit = 0;
    int32_t VbvDelay = 0xFFFF;
    long double Duration = 0;       // display duration, seconds
    long double DecodeTime = 0;     // seconds from the first bit entering the buffer
    long double FullnessBefore = 0; // bits in the buffer just before its removal
    int32_t Gop = 0;
};

struct TReportGop {
    int32_t FirstPicture = 0;
    int32_t Pictures = 0;
    int64_t Bits = 0;
    long double Seconds = 0;
    long double BitRate = 0; // bit/s
};

struct TStreamReport {
    TMPEGVideoStreamInfo Info;
    long double BitRate = 0;   // replayed bit/s (the header's)
    int64_t BufferBits = 0;    // vbv_buffer_size in bits
    bool ConstantRate = false; // vbv_delay carried
    std::vector<TReportPicture> Pictures;
    std::vector<TReportGop> Gops;
    int32_t Count[4] = {0, 0, 0, 0}; // by picture type
    long double Seconds = 0;
    long double MeanRate = 0, PeakRate = 0; // bit/s; peak over GOPs
    int32_t Underflows = 0, Overflows = 0;
};

// Reads the whole video elementary stream (from its start). Raises "Illegal MPEG
// video stream" when it does not begin with a sequence header or holds no picture.
TStreamReport MakeStreamReport(TLargeStream& video);

// The report as comma-separated lines: one per picture.
std::string StreamReportCsv(const TStreamReport& report);
// Bit rate and buffer fullness over time as a PNG picture (width x height pixels).
std::vector<uint8_t> StreamReportPng(const TStreamReport& report, int32_t width = 960, int32_t height = 480);

} // namespace korvane
