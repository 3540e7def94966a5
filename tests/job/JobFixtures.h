#pragma once
// Files written by hand from the byte layout (not by our writer), shared by the
// job tests.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// "FF 0A 00" -> bytes.
inline std::vector<uint8_t> H(const std::string& hex) {
    std::vector<uint8_t> out;
    int pending = -1;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (pending < 0) pending = v;
        else {
            out.push_back(static_cast<uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    return out;
}
// Raw ASCII bytes (lengths are written by hand in front of them).
inline std::vector<uint8_t> A(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A small MPEG setting template in binary form.
inline std::vector<uint8_t> SettingsFixture() {
    return Cat({
        H("FF 0A 00"), A("MPEG"), H("00 30 10 B1 01 00 00"), // resource header, body 0x1B1 bytes
        A("TPF0"), H("0F"), A("TMPEGConfigFile"), H("00"),
        H("09"), A("MPEG.Text"), H("06 0E"), A("$$Video_CD_PAL"),
        H("10"), A("MPEG.Video.Width"), H("03 60 01"),
        H("19"), A("MPEG.Video.Width_ReadOnly"), H("09"),
        H("11"), A("MPEG.Video.Height"), H("03 20 01"),
        H("14"), A("MPEG.Video.FrameRate"), H("02 03"),
        H("19"), A("MPEG.Video.MVBR_Quality_B"), H("05 00 00 00 00 00 00 00 A0 02 40"), // 10.0
        H("1A"), A("MPEG.Video.RateControlMode"), H("07 23"), A("MPEGVideoEncoder_RateControlMode_CQ"),
        H("12"), A("MPEG.Audio.BitRate"), H("04 00 6B 03 00"), // 224000
        H("16"), A("MPEG.System.StreamType"), H("07 2A"), A("MPEGSystemEncoder_StreamType_MPEG1_VideoCD"),
        H("1F"), A("MPEG.Video.QuantizeMatrix_Intra"), H("0A 40 00 00 00"),
        H("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20"
          "21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F 40"),
        H("00 00"),
    });
}

// A small project in binary form: one source with one per-frame override and a
// one-entry inverse-telecine frame list, an output name and an AVI audio format.
inline std::vector<uint8_t> ProjectFixture() {
    return Cat({
        H("FF 0A 00"), A("JOB"), H("00 30 10 44 01 00 00"), // body 0x144 bytes
        A("TPF0"), H("12"), A("TMPEGEncodeJobFile"), H("00"),
        H("19"), A("Job.MPEG.OutputStreamType"), H("07 1F"), A("MPEG_OutputStreamType_VideoOnly"),
        H("0E"), A("Job.SourceList"), H("0E"),
        H("01"),
        H("14"), A("Video.SourceFileName"), H("06 08"), A("clip.avi"),
        H("10"), A("Video.ForceIPict"), H("0E"),
        H("01"),
        H("0B"), A("FrameNumber"), H("02 0A"),
        H("08"), A("PictType"), H("07 1B"), A("MPEGVideoEncoder_PictType_P"),
        H("00"),
        H("00"),
        H("18"), A("Video.DeinterlaceEx.List"), H("0A 0E 00 00 00"),
        H("06 00 00 00  01 00 00 00  05 00 00 00 0F 01"),
        H("00"),
        H("00"),
        H("12"), A("Job.OutputFileName"), H("06 07"), A("out.mpg"),
        H("20"), A("Job.OutputConfig_AVI.AudioFormat"), H("0A 06 00 00 00  02 00 00 00 AB CD"),
        H("00 00"),
    });
}

// The same project in text form, as a person would type it.
inline const char* ProjectTextFixture() {
    return "object TMPEGEncodeJobFile\r\n"
           "  Job.MPEG.OutputStreamType = MPEG_OutputStreamType_VideoOnly\r\n"
           "  Job.SourceList = <\r\n"
           "    item\r\n"
           "      Video.SourceFileName = 'clip.avi'\r\n"
           "      Video.ForceIPict = <\r\n"
           "        item\r\n"
           "          FrameNumber = 10\r\n"
           "          PictType = MPEGVideoEncoder_PictType_P\r\n"
           "        end>\r\n"
           "      Video.DeinterlaceEx.List = {0600000001000000050000000F01}\r\n"
           "    end>\r\n"
           "  Job.OutputFileName = 'out.mpg'\r\n"
           "  Job.OutputConfig_AVI.AudioFormat = {02000000ABCD}\r\n"
           "end\r\n";
}

} // namespace korvane::test
