/*
 * Loads tool descriptions from an INI-style text of bracketed sections, key=value lines and ';'
 * comments, and turns them into command lines for external tools. Each program=id entry of the
 * [info] section becomes one TToolDescription, filled from the "<id>:info", "<id>:encode:param"
 * and "<id>:resample:param" sections. BuildCommandLine finds the tool by the program's base name,
 * checks that it supports the kind, the layer or the rates and channels, evaluates each parameter
 * line's condition against the process info, expands the template and splits the result into
 * arguments. ListTools and BuildCommandLine read only what Load or LoadFromText stored, so one of
 * those must run first.
 */
#include "job/external/ToolDescription.h"

#include "base/Format.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace korvane {

namespace {

// Works byte by byte, casting through unsigned char because std::tolower of a negative char is
// undefined.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// '\r' counts as blank, so lines of CRLF files trim cleanly.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An all-blank string gives "".
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a]))
        ++a;
    while (b > a && IsBlank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Case-insensitive comparison of ASCII letters; other bytes must match exactly.
bool SameText(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// Splits at commas, trims each item, drops empty items and lowercases the rest: " Encode,
// ,Resample" gives {"encode", "resample"}.
std::vector<std::string> CommaList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ','))
        if (const std::string t = Trim(item); !t.empty()) items.push_back(Lower(t));
    return items;
}

// An "all" entry matches any value; the value is lowercased because CommaList stores lowercase
// items.
bool ListHas(const std::vector<std::string>& list, const std::string& value) {
    const std::string v = Lower(value);
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return s == "all" || s == v; });
}

// Strips one pair of quotes only when the text both starts and ends with one; a lone '"' stays as
// it is.
std::string Unquote(std::string s) {
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// MPEG-1 bit rates (kbit/s) of bitrate_index 1..14 by layer.
constexpr int32_t kBitRates[3][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};

// Returns 1..14, or 0 for a layer outside 1..3 or a rate missing from the table: layer 2 at 192000
// finds 192 at position 9 and returns 10, while 192500 fails the % 1000 test and gives 0.
int32_t BitRateIndex(int layer, int32_t bitRate) {
    if (layer < 1 || layer > 3 || bitRate % 1000 != 0) return 0;
    for (int i = 0; i < 14; ++i)
        if (kBitRates[layer - 1][i] * 1000 == bitRate) return i + 1;
    return 0;
}

// "<prefix><digits>" with the number parsed; false for anything else.
bool NumberedCondition(const std::string& lowerName, const std::string& prefix, int64_t& n) {
    // Needs at least one digit after the prefix; at most nine digits keep std::stoll from
    // overflowing. Both strings are expected in lowercase.
    if (lowerName.size() <= prefix.size() || lowerName.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = lowerName.substr(prefix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    n = std::stoll(digits);
    return true;
}

// Included decides whether a parameter line is used; Value is what its %s receives, empty for
// conditions that only test.
struct TConditionValue {
    bool Included = false;
    std::string Value;
};

// Names are matched case-insensitively. For an encode run the rate and channel count come from the
// audio parameters; for a resample they are OutputSamplingRate and InputChannels. An empty
// condition always includes its line; an unknown name always excludes it.
TConditionValue Evaluate(const std::string& condition, const TExternalProcessInfo& info) {
    const std::string c = Lower(condition);
    const TMPEGAudioEncoderConfig& a = info.AudioParameters;
    const bool encode = info.Kind == ExternalProcess_Encode;
    const int layer = a.StreamType + 1;
    const int32_t rate = encode ? a.SamplingFrequency : info.OutputSamplingRate;
    // Mono counts as one channel, every other mode as two.
    const int32_t channels = encode ? (a.ChannelMode == amSingleChannel ? 1 : 2) : info.InputChannels;
    const auto when = [](bool b) { return TConditionValue{b, std::string()}; };
    if (c.empty()) return when(true);
    if (c == "srcfilename") return {true, info.SrcFileName};
    if (c == "destfilename") return {true, info.DestFileName};
    if (c == "layer_1") return when(layer == 1);
    if (c == "layer_2") return when(layer == 2);
    if (c == "layer_3") return when(layer == 3);
    if (c == "bitrate_bps") return {true, std::to_string(a.BitRate)};
    if (c == "bitrate_kbps") return {true, std::to_string(a.BitRate / 1000)};
    // An index of 0 excludes the line, so a template never receives "0".
    if (c == "bitrate_index") {
        const int32_t index = BitRateIndex(layer, a.BitRate);
        return {index != 0, std::to_string(index)};
    }
    if (c == "channelmode_mono") return when(a.ChannelMode == amSingleChannel);
    if (c == "channelmode_stereo") return when(a.ChannelMode == amStereo);
    if (c == "channelmode_jointstereo") return when(a.ChannelMode == amJointStereo);
    if (c == "channelmode_dualchannel") return when(a.ChannelMode == amDualChannel);
    if (c == "emphasistype_none") return when(a.EmphasisType == 0);
    if (c == "emphasistype_50_15ms") return when(a.EmphasisType == 1);
    if (c == "emphasistype_ccittj17") return when(a.EmphasisType == 3);
    if (c == "calccrc") return when(a.CalcCRC);
    if (c == "originalflag") return when(a.OriginalFlag);
    if (c == "copyrightflag") return when(a.CopyrightFlag);
    if (c == "privateflag") return when(a.PrivateFlag);
    if (c == "samplingfrequency") return {true, std::to_string(rate)};
    if (c == "channelcount") return {true, std::to_string(channels)};
    int64_t n = 0;
    // "samplingfrequency_44100" includes its line only when the rate is 44100.
    if (NumberedCondition(c, "samplingfrequency_", n)) return when(n == rate);
    if (NumberedCondition(c, "channelcount_", n)) return when(n == channels);
    return when(false);
}

// Parses one parameter line; raises for a template that would need more than one
// value or holds a percent sequence other than %s and %%.
TToolParamLine ParseParamLine(const std::string& raw, int32_t lineNumber, const std::string& sourceName) {
    TToolParamLine line;
    line.LineNumber = lineNumber;
    const std::string text = Trim(raw);
    std::string templ, condition;
    bool hasCondition = false;
    // With a quote present, the template runs up to the last quote and the condition follows a
    // colon after it, so colons inside quotes stay in the template: "\"-o %s\" : destfilename"
    // gives template -o %s and condition destfilename.
    const size_t lastQuote = text.rfind('"');
    if (lastQuote != std::string::npos) {
        templ = text.substr(0, lastQuote + 1);
        const std::string rest = text.substr(lastQuote + 1);
        const size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            condition = rest.substr(colon + 1);
            hasCondition = true;
        } else if (!Trim(rest).empty()) {
            throw EExternalToolError(
                Format("%s, line %d: text after the template without a colon.", sourceName, lineNumber));
        }
    } else {
        const size_t colon = text.find(':');
        if (colon != std::string::npos) {
            templ = text.substr(0, colon);
            condition = text.substr(colon + 1);
            hasCondition = true;
        } else {
            templ = text;
        }
    }
    line.Template = Unquote(templ);
    condition = Trim(condition);
    // A leading '!' inverts the condition: "! calccrc" sets Invert with condition "calccrc".
    if (hasCondition && !condition.empty() && condition.front() == '!') {
        line.Invert = true;
        condition = Trim(condition.substr(1));
    }
    line.Condition = condition;
    int values = 0;
    // The ++i below skips the character after each '%', so "%%s" is a literal percent followed by
    // 's' and counts no value; a '%' at the very end sees '\0' and raises.
    for (size_t i = 0; i < line.Template.size(); ++i) {
        if (line.Template[i] != '%') continue;
        const char next = i + 1 < line.Template.size() ? line.Template[i + 1] : '\0';
        if (next == 's')
            ++values;
        else if (next != '%')
            throw EExternalToolError(
                Format("%s, line %d: a template may hold only %%s and %%%%.", sourceName, lineNumber));
        ++i;
    }
    if (values > 1)
        throw EExternalToolError(
            Format("%s, line %d: a template may hold only one %%s.", sourceName, lineNumber));
    return line;
}

// Splits the concatenated pieces into arguments: literal text splits at white space
// and double quotes group; a value always stays inside one argument.
struct TPiece {
    std::string Text;
    bool Value = false;
};

// Value pieces are appended verbatim, never split or unquoted, so a file name with spaces stays
// one argument. Quotes in literal text toggle grouping and are dropped, and a bare "" yields an
// empty argument because it sets haveWord. The quote state carries across pieces and lines.
std::vector<std::string> SplitArguments(const std::vector<TPiece>& pieces, const std::string& toolName) {
    std::vector<std::string> args;
    std::string word;
    bool haveWord = false, quoted = false;
    for (const TPiece& piece : pieces) {
        if (piece.Value) {
            word += piece.Text;
            haveWord = haveWord || !piece.Text.empty();
            continue;
        }
        for (const char c : piece.Text) {
            if (c == '"') {
                quoted = !quoted;
                haveWord = true;
            } else if (!quoted && IsBlank(c)) {
                if (haveWord) args.push_back(word);
                word.clear();
                haveWord = false;
            } else {
                word += c;
                haveWord = true;
            }
        }
    }
    // Checked only after all pieces, so the opening quote may lie in any earlier line.
    if (quoted)
        throw EExternalToolError(Format("The parameters of %s have an unbalanced double quote.", toolName));
    if (haveWord) args.push_back(word);
    return args;
}

} // namespace

// The text after the last '/', or the whole path when there is none.
std::string ProgramBaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the encode and resample kinds can be supported.
bool TToolDescription::Supports(uint8_t kind) const {
    if (kind == ExternalProcess_Encode) return ListHas(SupportMethod, "encode");
    if (kind == ExternalProcess_Resample) return ListHas(SupportMethod, "resample");
    return false;
}

bool TToolDescription::SupportsLayer(int layer) const {
    // Layer 3 looks for a "layer3" entry, or "all".
    return ListHas(EncodeSupportTypes, "layer" + std::to_string(layer));
}

// Reads in 64 KiB chunks and raises as soon as the text grows past MaxFileSize; RegularFileExists
// rejects directories that the stream might open.
TToolDescriptionFile TToolDescriptionFile::Load(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in || !platform::RegularFileExists(fileName))
        throw EExternalToolError(Format("File %s can not be opened.", fileName));
    std::string text;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (static_cast<int64_t>(text.size()) > MaxFileSize)
            throw EExternalToolError(Format("%s is too large for a tool description.", fileName));
    }
    TToolDescriptionFile file;
    file.LoadFromText(text, fileName);
    return file;
}

// Earlier tools are dropped first. Lines before the first section are ignored. Line numbers count
// blank and comment lines too, so error messages point to real file lines.
void TToolDescriptionFile::LoadFromText(const std::string& text, const std::string& sourceName) {
    sourceName_ = sourceName;
    tools_.clear();
    // First pass: sections with their lines in file order.
    struct TSection {
        std::string Name;
        std::vector<std::pair<int32_t, std::string>> Lines;
    };
    std::vector<TSection> sections;
    std::istringstream in(text);
    std::string raw;
    int32_t number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            sections.push_back({Lower(Trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        if (!sections.empty()) sections.back().Lines.emplace_back(number, line);
    }
    // Section names are stored lowercased; with duplicate names the first section wins.
    const auto find = [&](const std::string& name) -> const TSection* {
        const std::string key = Lower(name);
        for (const TSection& s : sections)
            if (s.Name == key) return &s;
        return nullptr;
    };
    // Lines without '=' are skipped; the split is at the first '=', so values may contain '='.
    const auto keyValues = [](const TSection* s) {
        std::vector<std::pair<std::string, std::string>> out;
        if (!s) return out;
        for (const auto& [n, line] : s->Lines) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            out.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
        }
        return out;
    };
    // Tools keep the file order of the [info] entries; entries with an empty program or id are
    // skipped.
    for (const auto& [program, id] : keyValues(find("info"))) {
        if (program.empty() || id.empty()) continue;
        TToolDescription tool;
        tool.FileName = program;
        tool.ID = id;
        // The id is the display name until a non-empty name key replaces it.
        tool.Name = id;
        for (const auto& [rawKey, value] : keyValues(find(id + ":info"))) {
            const std::string key = Lower(rawKey);
            if (key == "supportmethod")
                tool.SupportMethod = CommaList(value);
            else if (key == "name") {
                if (const std::string name = Unquote(value); !name.empty()) tool.Name = name;
            } else if (key == "encode.supporttypes")
                tool.EncodeSupportTypes = CommaList(value);
            else if (key == "resample.supportinput")
                tool.ResampleSupportInput = CommaList(value);
            else if (key == "resample.supportoutput")
                tool.ResampleSupportOutput = CommaList(value);
            else if (key == "resample.supportchannels")
                tool.ResampleSupportChannels = CommaList(value);
        }
        // A bad parameter line raises EExternalToolError naming the source and line, and loading
        // stops there.
        for (const auto& [section, target] : {std::pair{":encode:param", &tool.EncodeParams},
                                              std::pair{":resample:param", &tool.ResampleParams}})
            if (const TSection* s = find(id + section))
                for (const auto& [n, line] : s->Lines)
                    target->push_back(ParseParamLine(line, n, sourceName));
        tools_.push_back(std::move(tool));
    }
}

// Matches base names case-insensitively and returns the first tool in file order, so a duplicate
// program entry is never reached.
const TToolDescription* TToolDescriptionFile::Find(const std::string& programFileName) const {
    const std::string base = ProgramBaseName(programFileName);
    for (const TToolDescription& tool : tools_)
        if (SameText(tool.FileName, base)) return &tool;
    return nullptr;
}

// An unknown tool or an unsupported kind raises. An unsupported layer, rate or channel count
// returns the command with no arguments, and Empty is set false only once a parameter line is
// included.
TToolCommand TToolDescriptionFile::BuildCommandLine(const TExternalProcessInfo& info) const {
    const std::string base = ProgramBaseName(info.ProgramFileName);
    const TToolDescription* tool = Find(info.ProgramFileName);
    if (!tool || !tool->Supports(info.Kind))
        throw EExternalToolError(Format("%s can not be used as external encoder.", base));
    TToolCommand command;
    command.DisplayName = tool->Name;
    if (info.Kind == ExternalProcess_Encode) {
        if (!tool->SupportsLayer(info.AudioParameters.StreamType + 1)) return command;
    } else if (!ListHas(tool->ResampleSupportInput, std::to_string(info.InputSamplingRate)) ||
               !ListHas(tool->ResampleSupportOutput, std::to_string(info.OutputSamplingRate)) ||
               !ListHas(tool->ResampleSupportChannels, std::to_string(info.InputChannels))) {
        return command;
    }
    std::vector<TPiece> pieces;
    const auto& lines = info.Kind == ExternalProcess_Encode ? tool->EncodeParams : tool->ResampleParams;
    // Lines are handled in file order. Pieces of consecutive lines join with no space between
    // them, so a template has to supply its own spacing.
    for (const TToolParamLine& line : lines) {
        TConditionValue v = Evaluate(line.Condition, info);
        if (line.Invert) v.Included = !v.Included;
        if (!v.Included) continue;
        command.Empty = false;
        // The checked template: %% is a percent sign, %s the value.
        std::string literal;
        const std::string& t = line.Template;
        for (size_t i = 0; i < t.size(); ++i) {
            // A trailing '%' cannot reach this point, because ParseParamLine rejected it; any
            // other character after '%' here is the second '%' of "%%".
            if (t[i] == '%' && i + 1 < t.size()) {
                if (t[i + 1] == 's') {
                    pieces.push_back({literal, false});
                    literal.clear();
                    pieces.push_back({v.Value, true});
                } else {
                    literal += '%';
                }
                ++i;
                continue;
            }
            literal += t[i];
        }
        pieces.push_back({literal, false});
    }
    command.Arguments = SplitArguments(pieces, tool->Name);
    return command;
}

// Form 0 gives "> Name (file)" lines joined by "\r". Any other form gives a filter of
// label|pattern pairs: with tools A (a) and B (b) it is "MPEG-Audio encoder (A/B)|a;b|A (a)|a|B
// (b)|b|All programs (*)|*". The layer is checked only for encoding.
std::string TToolDescriptionFile::ListTools(uint8_t kind, int layer, int form) const {
    std::vector<const TToolDescription*> chosen;
    for (const TToolDescription& tool : tools_)
        if (tool.Supports(kind) && (kind != ExternalProcess_Encode || tool.SupportsLayer(layer)))
            chosen.push_back(&tool);
    const auto join = [&](const auto& item, const char* separator) {
        std::string out;
        for (const TToolDescription* tool : chosen) {
            if (!out.empty()) out += separator;
            out += item(*tool);
        }
        return out;
    };
    if (form == 0)
        return join([](const TToolDescription& t) { return Format("> %s (%s)", t.Name, t.FileName); }, "\r");
    std::string names = join([](const TToolDescription& t) { return t.Name; }, "/");
    std::string files = join([](const TToolDescription& t) { return t.FileName; }, ";");
    // Programs on this system carry no extension: "*" stands for any program.
    if (chosen.empty()) names = files = "*";
    std::string filter = Format(kind == ExternalProcess_Encode ? "MPEG-Audio encoder (%s)|%s"
                                                               : "Sampling frequency convertor (%s)|%s",
                                names, files);
    for (const TToolDescription* tool : chosen)
        filter += "|" + Format("%s (%s)|%s", tool->Name, tool->FileName, tool->FileName);
    return filter + "|All programs (*)|*";
}

// The environment folder is tried before the shipped folders in their given order, with a missing
// trailing '/' added; "" means no file was found.
std::string FindToolDescriptionFile(const std::string& environmentFolder,
                                    const std::vector<std::string>& shippedFolders) {
    const auto candidate = [](std::string folder) {
        if (!folder.empty() && folder.back() != '/') folder += '/';
        return folder + "korvane.acf";
    };
    if (!environmentFolder.empty() && platform::RegularFileExists(candidate(environmentFolder)))
        return candidate(environmentFolder);
    for (const std::string& folder : shippedFolders)
        if (!folder.empty() && platform::RegularFileExists(candidate(folder))) return candidate(folder);
    return std::string();
}

} // namespace korvane
