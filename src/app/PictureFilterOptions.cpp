/*
 * Parses the picture-filter options of the frames command into a TPictureFilterOptions, and later
 * copies them into the first source of a job. TakePictureFilterOptions consumes each recognised
 * option with its value and keeps every other argument, so it has to run before a parser that
 * rejects unknown dashes. ApplyPictureFilterOptions writes only the settings whose options were
 * given and leaves the job's other values as they were. The ranges checked while parsing are the
 * ones the job is later given, so the apply step does no checking of its own.
 */
#include "app/PictureFilterOptions.h"

#include <charconv>
#include <string_view>

namespace korvane {

const char* const kPictureFilterOptionsUsage =
    "  --deinterlace TYPE   even, even-ex, even-anime, even-anime2, odd, odd-ex, odd-anime,\n"
    "                       odd-anime2, double, double-ex, field-double, field-double-ex,\n"
    "                       field-even-odd, field-even-odd-ex, field-even-odd-anime,\n"
    "                       field-even-odd-anime2, none (or the number 0..16)\n"
    "  --field-order tff|bff  the field shown first (default bff, as in a new project)\n"
    "  --interlaced         the source is interlaced (filters keep to one field)\n"
    "  --denoise S[,R]      spatial noise reduction: strength 1..100, range 1..4\n"
    "  --denoise3d S[,1]    temporal noise reduction: strength 1..100, 1 = afterimage control\n"
    "  --sharpen X,Y[,1]    edge sharpening: amounts -127..127, 1 = by field\n"
    "  --ghost edge|lum:O,S[,B]  ghost reduction item: offset, scale -127..127, blur 0..5\n"
    "  --colour basic:B,C,G,R,B  brightness, contrast, gamma, red, blue (-255..255, gamma to 511)\n";

namespace {

// The position of a name is the number written into the job as the deinterlace type, so the order
// matters; "none" sits at 0, which ApplyPictureFilterOptions treats as deinterlacing switched off.
constexpr const char* DeinterlaceNames[] = {"none",
                                            "even",
                                            "even-ex",
                                            "even-anime",
                                            "even-anime2",
                                            "odd",
                                            "odd-ex",
                                            "odd-anime",
                                            "odd-anime2",
                                            "double",
                                            "double-ex",
                                            "field-double",
                                            "field-double-ex",
                                            "field-even-odd",
                                            "field-even-odd-ex",
                                            "field-even-odd-anime",
                                            "field-even-odd-anime2"};

// Splits text at commas and parses each part as a whole decimal int32_t, so an empty part, a '+',
// a space or trailing characters fail. For example "5,2" gives {5, 2}, while "5," fails on its
// empty last part. The count is checked only after every part has parsed.
bool ParseInts(std::string_view text, size_t minCount, size_t maxCount, std::vector<int32_t>& out) {
    out.clear();
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        int32_t v = 0;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
        // The end-pointer test rejects a number followed by other text, such as "5x".
        if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return false;
        out.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out.size() >= minCount && out.size() <= maxCount;
}

// An index past the end counts as in range, so a trailing value that was left out passes, and the
// caller then puts in its default.
bool InRange(const std::vector<int32_t>& v, size_t i, int32_t lo, int32_t hi) {
    return i >= v.size() || (v[i] >= lo && v[i] <= hi);
}

} // namespace

// Walks args once and rebuilds it from the unrecognised arguments. A repeated option overwrites
// the earlier one, except --ghost, which appends. On an error args is left as it was, but o may
// already hold the options parsed before the bad one.
bool TakePictureFilterOptions(std::vector<std::string>& args, TPictureFilterOptions& o, std::string& error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --interlaced takes no value, so it is handled before the value check.
        if (a == "--interlaced") {
            o.Interlaced = true;
            continue;
        }
        const bool known = a == "--deinterlace" || a == "--field-order" || a == "--denoise" ||
                           a == "--denoise3d" || a == "--sharpen" || a == "--ghost" || a == "--colour" ||
                           a == "--color";
        if (!known) {
            rest.push_back(a);
            continue;
        }
        // The next argument is always taken as the value, even when it begins with "--".
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        std::vector<int32_t> v;
        // bad always returns false, so each branch can return its result directly.
        auto bad = [&](const std::string& want) {
            error = a + " wants " + want + ", not \"" + value + "\"";
            return false;
        };
        if (a == "--deinterlace") {
            // The reset makes the !o.Deinterlace tests below see only this value and not one from
            // an earlier --deinterlace.
            o.Deinterlace.reset();
            for (int32_t k = 0; k < int32_t(std::size(DeinterlaceNames)); ++k)
                if (value == DeinterlaceNames[k]) o.Deinterlace = k;
            // A number is tried only when no name matched. For example "3" gives 3, the position
            // of "even-anime".
            if (!o.Deinterlace && ParseInts(value, 1, 1, v) && InRange(v, 0, 0, 16)) o.Deinterlace = v[0];
            if (!o.Deinterlace) return bad("a deinterlace method (see --help)");
        } else if (a == "--field-order") {
            if (value != "tff" && value != "bff") return bad("tff or bff");
            o.TopFieldFirst = value == "tff";
        } else if (a == "--denoise") {
            if (!ParseInts(value, 1, 2, v) || !InRange(v, 0, 1, 100) || !InRange(v, 1, 1, 4))
                return bad("S[,R] with S 1..100 and R 1..4");
            // The range defaults to 1 when it is left out, so "40" gives {40, 1}.
            o.Denoise = std::pair{v[0], v.size() > 1 ? v[1] : 1};
        } else if (a == "--denoise3d") {
            if (!ParseInts(value, 1, 2, v) || !InRange(v, 0, 1, 100) || !InRange(v, 1, 0, 1))
                return bad("S[,0|1] with S 1..100");
            // A second value, when given, has already been limited to 0 or 1 by the InRange check.
            o.Denoise3D = std::pair{v[0], v.size() > 1 && v[1] != 0};
        } else if (a == "--sharpen") {
            if (!ParseInts(value, 2, 3, v) || !InRange(v, 0, -127, 127) || !InRange(v, 1, -127, 127) ||
                !InRange(v, 2, 0, 1))
                return bad("X,Y[,0|1] with amounts -127..127");
            // The by-field flag defaults to 0, so "10,-5" gives {10, -5, 0}.
            o.Sharpen = std::array<int32_t, 3>{v[0], v[1], v.size() > 2 ? v[2] : 0};
        } else if (a == "--ghost") {
            const size_t colon = value.find(':');
            const std::string kind = value.substr(0, colon);
            // The npos test is needed because substr(npos + 1) would wrap to substr(0) and parse
            // the whole value. The offset may lie in -1000..1000, while scale and blur have
            // narrower limits.
            if (colon == std::string::npos || (kind != "edge" && kind != "lum") ||
                !ParseInts(std::string_view(value).substr(colon + 1), 2, 3, v) ||
                !InRange(v, 0, -1000, 1000) || !InRange(v, 1, -127, 127) || !InRange(v, 2, 0, 5))
                return bad("edge:O,S[,B] or lum:O,S[,B] with O -1000..1000, S -127..127, B 0..5");
            // Each --ghost adds one item, in command-line order, and the blur defaults to 0.
            o.Ghosts.push_back({kind == "lum", v[0], v[1], v.size() > 2 ? v[2] : 0});
        } else { // --colour
            // rfind(..., 0) tests for a prefix, and substr(6) skips the "basic:" prefix. Of the
            // five values, only the gamma may go above 255, up to 511.
            if (value.rfind("basic:", 0) != 0 || !ParseInts(std::string_view(value).substr(6), 5, 5, v) ||
                !InRange(v, 0, -255, 255) || !InRange(v, 1, -255, 255) || !InRange(v, 2, -255, 511) ||
                !InRange(v, 3, -255, 255) || !InRange(v, 4, -255, 255))
                return bad("basic:B,C,G,R,B within -255..255 (gamma to 511)");
            o.Basic = std::array<int32_t, 5>{v[0], v[1], v[2], v[3], v[4]};
        }
    }
    // This is reached only when every option has parsed, so args changes only on success.
    args = std::move(rest);
    return true;
}

// Writes into job.SourceList[0], which must exist.
void ApplyPictureFilterOptions(const TPictureFilterOptions& o, TMPEGEncodeJob& job) {
    TMPEGEncodeJob_Source_Video& v = job.SourceList[0].Video;
    if (o.TopFieldFirst) v.TopFieldFirst = *o.TopFieldFirst;
    if (o.Interlaced) v.InterlaceImage = true;
    if (o.Deinterlace) {
        // A type of 0 ("none") switches deinterlacing off but is still stored as the type.
        v.EnableDeinterlace = *o.Deinterlace != 0;
        v.Deinterlace = static_cast<jobenum::DeinterlaceType>(*o.Deinterlace);
    }
    // Either noise option switches noise reduction on, and the part that was not given is written
    // as off. For example, --denoise3d 20 alone gives spatial strength 0 with range 1 and temporal
    // strength 20.
    if (o.Denoise || o.Denoise3D) {
        v.EnableNoiseReduction = true;
        v.NoiseReduction = o.Denoise ? o.Denoise->first : 0;
        v.NoiseReductionRange = o.Denoise ? o.Denoise->second : 1;
        v.NoiseReduction3D = o.Denoise3D ? o.Denoise3D->first : 0;
        v.NoiseReduction3DHiCQ = o.Denoise3D && o.Denoise3D->second;
    }
    if (o.Sharpen) {
        v.EnableEdgePower = true;
        v.EdgePowerX = (*o.Sharpen)[0];
        v.EdgePowerY = (*o.Sharpen)[1];
        v.EdgePowerField = (*o.Sharpen)[2] != 0;
    }
    // Ghost items are appended after any items the job already holds, and each one is enabled.
    if (!o.Ghosts.empty()) {
        v.EnableGhostReduction = true;
        for (const auto& g : o.Ghosts) {
            auto& item = v.GhostReduction.Add();
            item.Enabled = true;
            item.Method = g.Lum ? jobenum::GhostReductionMethod::Lum : jobenum::GhostReductionMethod::Edge;
            item.Offset = g.Offset;
            item.Scale = g.Scale;
            item.Blur = g.Blur;
        }
    }
    // Only the five basic colour values are set; the other colour-correction settings keep the
    // job's values.
    if (o.Basic) {
        auto& cc = v.ColorCorrection;
        cc.Enabled = true;
        cc.Brightness = (*o.Basic)[0];
        cc.Contrast = (*o.Basic)[1];
        cc.Gamma = (*o.Basic)[2];
        cc.RedContrast = (*o.Basic)[3];
        cc.BlueContrast = (*o.Basic)[4];
    }
}

} // namespace korvane
