/*
 * Reads the picture options from the command line into a TFrameOptions and writes them into a job.
 * TakeFrameOptions walks the arguments once. It consumes each known flag and its value, keeps
 * every other argument in its original order for later parsers, and stops with a message at the
 * first bad value. ApplyFrameOptions then copies only the options that were given onto the first
 * source's video settings and the MPEG video settings. Everything else in the job is left as it
 * was.
 */
#include "app/FrameOptions.h"

#include "video/FrameRates.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvane {

const char* const kFrameOptionsUsage =
    "  --size WxH        MPEG frame size\n"
    "  --arrange MODE    center, center-aspect, custom=WxH, full, letterbox, keep2 or fill\n"
    "  --clip L,T,R,B    pixels cut from the left, top, right and bottom\n"
    "  --rate N/D        MPEG frame rate, e.g. 25/1 or 30000/1001\n"
    "  --pulldown        3:2 pulldown\n";

namespace {

// Succeeds only when from_chars stops exactly at the end of the text, so an empty text, "12a" or a
// number outside the int32 range fails.
bool ParseInt(std::string_view text, int32_t& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Integers separated by sep, exactly count of them.
bool ParseList(const std::string& text, char sep, size_t count, std::vector<int32_t>& out) {
    // Splits at every sep, so an empty piece, as in "1,,2" or a trailing ",", fails ParseInt. For
    // example, "640x480" with 'x' gives {640, 480}. The count is checked only after the whole text
    // is read, so "1,2,3" with count 4 is rejected at the end.
    out.clear();
    size_t start = 0;
    while (true) {
        const size_t end = text.find(sep, start);
        int32_t v = 0;
        // When no further sep exists, the length npos takes the rest of the text.
        if (!ParseInt(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos
                                                                                    : end - start),
                      v))
            return false;
        out.push_back(v);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out.size() == count;
}

bool ParseSize(const std::string& text, std::pair<int32_t, int32_t>& size) {
    std::vector<int32_t> v;
    // Both sides must lie in 1..4095. "720x0", "5000x480" and "720x480x2" all fail, the last
    // because exactly two numbers are wanted.
    if (!ParseList(text, 'x', 2, v) || v[0] < 1 || v[1] < 1 || v[0] > 4095 || v[1] > 4095) return false;
    size = {v[0], v[1]};
    return true;
}

} // namespace

bool TakeFrameOptions(std::vector<std::string>& args, TFrameOptions& options, std::string& error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only these four take a value. --pulldown is a bare flag and is handled before this
        // check.
        const bool known = a == "--size" || a == "--arrange" || a == "--clip" || a == "--rate";
        if (a == "--pulldown") {
            options.Pulldown = true;
            continue;
        }
        if (!known) {
            rest.push_back(a);
            continue;
        }
        // A value-taking flag that comes last has nothing to read.
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        // The next argument is taken as the value even if it starts with "--", so "--size --clip"
        // reports a bad size rather than a missing value.
        const std::string& value = args[++i];
        if (a == "--size") {
            std::pair<int32_t, int32_t> size;
            if (!ParseSize(value, size)) {
                error = "--size wants WxH with sides 1..4095, not \"" + value + "\"";
                return false;
            }
            options.Size = size;
        } else if (a == "--clip") {
            std::vector<int32_t> v;
            if (!ParseList(value, ',', 4, v) || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) {
                error = "--clip wants four amounts of zero or more, L,T,R,B, not \"" + value + "\"";
                return false;
            }
            options.Clip = std::array<int32_t, 4>{v[0], v[1], v[2], v[3]};
        } else if (a == "--rate") {
            std::vector<int32_t> v;
            if (!ParseList(value, '/', 2, v) || v[0] <= 0 || v[1] <= 0) {
                error = "--rate wants N/D with both above zero, not \"" + value + "\"";
                return false;
            }
            // The rate is compared as a ratio, so 30000/1001 and 60000/2002 both give about 29.97.
            const long double wanted = static_cast<long double>(v[0]) / v[1];
            // Cleared first, so a value left by an earlier --rate cannot survive a later one that
            // matches nothing.
            options.FrameRateValue.reset();
            // Codes 1..8 are tried first through FrameRateCodeRate. The loop does not break, so
            // the last code within 1e-6 wins. The selectable values are tried only when no code
            // matched.
            for (int32_t code = 1; code <= 8; ++code)
                if (std::fabs(FrameRateCodeRate(code) - wanted) < 1e-6L) options.FrameRateValue = code;
            if (!options.FrameRateValue)
                for (int32_t rate : kSelectableFrameRates)
                    if (std::fabs(FrameRateValueRate(rate) - wanted) < 1e-6L) options.FrameRateValue = rate;
            if (!options.FrameRateValue) {
                error = "--rate " + value + " is not an MPEG frame rate";
                return false;
            }
        } else { // --arrange
            using jobenum::ImageArrangeType;
            static const std::pair<const char*, ImageArrangeType> names[] = {
                {"center", ImageArrangeType::Center},
                {"center-aspect", ImageArrangeType::Center_KeepAspectRatio},
                {"custom", ImageArrangeType::Center_ForceImageSize},
                {"full", ImageArrangeType::FullScreen},
                {"letterbox", ImageArrangeType::FullScreen_KeepAspectRatio},
                {"keep2", ImageArrangeType::FullScreen_KeepAspectRatio2},
                {"fill", ImageArrangeType::FullScreen_KeepAspectRatio3}};
            // "custom=720x480" splits into mode "custom" and size "720x480". Without '=' the whole
            // value is the mode and size stays empty.
            std::string mode = value, size;
            if (const size_t eq = value.find('='); eq != std::string::npos) {
                mode = value.substr(0, eq);
                size = value.substr(eq + 1);
            }
            options.Arrange.reset();
            for (const auto& [name, type] : names)
                if (mode == name) options.Arrange = type;
            // A mode not among the short names is looked up by the arrangement's stored name, and
            // the found index is cast to the enum.
            if (!options.Arrange) {
                const int found = jobenum::ImageArrangeTypeInfo().Find(mode);
                if (found >= 0) options.Arrange = static_cast<ImageArrangeType>(found);
            }
            if (!options.Arrange) {
                error = "--arrange: unknown mode \"" + mode + "\"";
                return false;
            }
            if (!size.empty()) {
                std::pair<int32_t, int32_t> s;
                // A size is accepted only after custom and must pass the same 1..4095 check as
                // --size, so "full=720x480" fails.
                if (*options.Arrange != ImageArrangeType::Center_ForceImageSize || !ParseSize(size, s)) {
                    error = "--arrange: only custom takes a size (custom=WxH), not \"" + value + "\"";
                    return false;
                }
                options.CustomSize = s;
            }
        }
    }
    // Args is replaced only on success; every early return leaves all arguments in place.
    args = std::move(rest);
    return true;
}

void ApplyFrameOptions(const TFrameOptions& options, TMPEGEncodeJob& job) {
    // A job without sources is left unchanged, including its MPEG settings.
    if (job.SourceList.Count() == 0) return;
    TMPEGEncodeJob_Source_Video& v = job.SourceList[0].Video;
    if (options.Size) {
        job.MPEG.Video.Width = options.Size->first;
        job.MPEG.Video.Height = options.Size->second;
    }
    if (options.Arrange) v.ImageArrange.ArrangeType = *options.Arrange;
    if (options.CustomSize) {
        v.ImageArrange.Width = options.CustomSize->first;
        v.ImageArrange.Height = options.CustomSize->second;
    }
    if (options.Clip) {
        v.Clipping.Enabled = true;
        v.Clipping.Left = (*options.Clip)[0];
        v.Clipping.Top = (*options.Clip)[1];
        v.Clipping.Right = (*options.Clip)[2];
        v.Clipping.Bottom = (*options.Clip)[3];
        // Giving --clip always turns clipping on and clears all four masks.
        v.Clipping.LeftMask = v.Clipping.TopMask = v.Clipping.RightMask = v.Clipping.BottomMask = false;
    }
    if (options.FrameRateValue) job.MPEG.Video.FrameRate = *options.FrameRateValue;
    // Pulldown can only be switched on here, never off.
    if (options.Pulldown) v.Enable32Pulldown = true;
}

} // namespace korvane
