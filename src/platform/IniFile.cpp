/*
 * Keeps an ini file in memory as an ordered list of sections, each an ordered list of lines, so a
 * load followed by a save gives back comments, blank lines and order. The constructor reads the
 * file whole and passes the text to LoadFromText, which rebuilds sections_. Lookups go through
 * Find and FindKey, which compare names without regard to case. Writes edit sections_ in place and
 * reach disk only when Save or SaveToFile turns the list back into text with ToText and hands it
 * to a TReplacingFile. Once anything is loaded or written, slot 0 of sections_ is an unnamed
 * section for lines before the first header.
 */
#include "platform/IniFile.h"

#include "base/Text.h"

#include "platform/PosixFile.h"
#include "platform/ReplacingFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

namespace korvane::platform {

namespace {

// A value written on one line: line breaks would split it, so they become spaces.
std::string OneLine(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

} // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path that runs through something that is not a folder, leaves the
        // object empty with fileName_ still set, so a later Save creates the file.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw std::runtime_error("File " + fileName + " can not be opened.");
    }
    std::string text;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        // ReadFully keeps reading until the buffer is full or the end is reached. A count below
        // the buffer size therefore means the end, and the loop stops at 52 without one more read.
        const int32_t n = ReadFully(fd, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // The check comes before the append, so text never grows past MaxFileSize (16 MiB). The
        // descriptor is closed here because the throw skips the close below.
        if (static_cast<int64_t>(text.size()) + n > MaxFileSize) {
            ::close(fd);
            throw std::runtime_error("File " + fileName + " is too large to be a settings file.");
        }
        text.append(buffer, static_cast<size_t>(n));
        if (n < static_cast<int32_t>(sizeof buffer)) break;
    }
    ::close(fd);
    if (!ok) throw std::runtime_error("File " + fileName + " can not be opened.");
    LoadFromText(text);
}

void TIniFile::LoadFromText(const std::string& text) {
    // Clearing first makes a second load replace the old content rather than merge with it. Index
    // 0 is the unnamed section for lines before any header, and current points at it until a
    // header is seen.
    sections_.clear();
    sections_.push_back(Section{});
    size_t current = 0;
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; // a UTF-8 byte-order mark
    while (pos < text.size()) {
        // Lines end at LF, CR LF or a lone CR.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(pos, end - pos);
        // pos steps over the terminator, and for CR LF the LF is skipped too, so "a\r\nb" gives
        // the lines "a" and "b" with no empty line between them.
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        const std::string line = Trim(raw);
        // A header needs a leading '[' and some ']', and text after the first ']' is ignored. "[]"
        // or "[ ]" trims to an empty name, so it is not a header and falls through to the key
        // tests.
        const std::string header =
            line.size() >= 2 && line.front() == '[' && line.find(']') != std::string::npos
                ? Trim(line.substr(1, line.find(']') - 1))
                : std::string();
        if (!header.empty()) {
            const std::string& name = header;
            // A repeated header continues the earlier section.
            current = sections_.size();
            for (size_t i = 1; i < sections_.size(); ++i)
                if (SameTextIgnoringCase(sections_[i].name, name)) current = i;
            if (current == sections_.size()) sections_.push_back(Section{name, {}});
            continue;
        }
        const size_t eq = line.find('=');
        // Comments, blank lines and lines with nothing before '=' are kept verbatim in raw,
        // untrimmed, so ToText writes them back unchanged.
        if (line.empty() || line[0] == ';' || line[0] == '#' || eq == std::string::npos || eq == 0) {
            sections_[current].lines.push_back(Line{{}, {}, raw});
            continue;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        Section& s = sections_[current];
        // A repeated key updates the existing Line. The section keeps one entry per key, at the
        // position where the key first appeared, holding the last value.
        bool replaced = false;
        for (Line& l : s.lines)
            if (!l.key.empty() && SameTextIgnoringCase(l.key, key)) {
                l.value = value; // the last occurrence wins
                replaced = true;
                break;
            }
        if (!replaced) s.lines.push_back(Line{key, value, {}});
    }
}

std::string TIniFile::ToText() const {
    std::string out;
    for (const Section& s : sections_) {
        // The unnamed section gets no header line and is left out when empty, so a file that
        // starts with a header comes back without a stray leading header.
        if (s.name.empty() && s.lines.empty()) continue;
        if (!s.name.empty()) out += "[" + s.name + "]\n";
        for (const Line& l : s.lines)
            out += l.key.empty() ? l.raw + "\n" : l.key + "=" + l.value + "\n";
    }
    return out;
}

void TIniFile::Save() const {
    SaveToFile(fileName_);
}

void TIniFile::SaveToFile(const std::string& fileName) const {
    const std::string text = ToText();
    TReplacingFile file(fileName);
    // A failed Write throws before Commit, so Commit is reached only after the whole text was
    // written.
    if (!file.Write(text.data(), text.size())) throw std::runtime_error("Stream writing error");
    file.Commit();
}

const TIniFile::Section* TIniFile::Find(const std::string& section) const {
    // An empty name returns nullptr, so the unnamed section can never be reached by name.
    if (section.empty()) return nullptr;
    for (const Section& s : sections_)
        if (SameTextIgnoringCase(s.name, section)) return &s;
    return nullptr;
}

TIniFile::Section& TIniFile::FindOrAdd(const std::string& section) {
    // Find has only a const form; the pointer it returns points into sections_ of this non-const
    // object. A default-constructed object has no slot 0 yet, so one is added before the first
    // named section to keep index 0 unnamed.
    if (const Section* s = Find(section)) return const_cast<Section&>(*s);
    if (sections_.empty()) sections_.push_back(Section{});
    sections_.push_back(Section{section, {}});
    return sections_.back();
}

const TIniFile::Line* TIniFile::FindKey(const std::string& section, const std::string& key) const {
    const Section* s = Find(section);
    if (!s || key.empty()) return nullptr;
    for (const Line& l : s->lines)
        if (!l.key.empty() && SameTextIgnoringCase(l.key, key)) return &l;
    return nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const {
    return Find(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return FindKey(section, key) != nullptr;
}

std::vector<std::string> TIniFile::Sections() const {
    std::vector<std::string> names;
    for (const Section& s : sections_)
        if (!s.name.empty()) names.push_back(s.name);
    return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) keys.push_back(l.key);
    return keys;
}

std::vector<std::pair<std::string, std::string>>
TIniFile::ReadSectionValues(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> values;
    if (const Section* s = Find(section))
        for (const Line& l : s->lines)
            if (!l.key.empty()) values.emplace_back(l.key, l.value);
    return values;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const Line* l = FindKey(section, key);
    return l ? l->value : def;
}

namespace {

// Decimal, or "0x"/"$" hexadecimal (any 32-bit pattern); false for anything else.
bool ParseInteger(const std::string& text, int32_t& out) {
    if (text.empty()) return false;
    bool negative = false;
    size_t i = 0;
    // The sign comes before the prefix, so "-$10" reads hexadecimal 16 and then negates it.
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    int base = 10;
    if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (text.compare(i, 1, "$") == 0) {
        base = 16;
        i += 1;
    }
    if (i >= text.size()) return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * base + digit;
        // The value is held in int64_t and checked after each digit, so it cannot overflow.
        // Decimal allows INT32_MAX+1 so that "-2147483648" can parse, and hexadecimal allows any
        // 32-bit pattern.
        if (value > (base == 16 ? int64_t(UINT32_MAX) : int64_t(INT32_MAX) + 1)) return false;
    }
    // Unsigned hexadecimal is taken as a bit pattern, so "0xFFFFFFFF" gives -1. Signed forms go
    // through the range check: "2147483648" is refused, while "-2147483648" gives INT32_MIN.
    if (base == 16 && !negative) {
        out = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

} // namespace

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key, int32_t def) const {
    const Line* l = FindKey(section, key);
    int32_t value = def;
    return l && ParseInteger(l->value, value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    const Line* l = FindKey(section, key);
    if (!l) return def;
    const std::string& v = l->value;
    // Words are tested before numbers. "1", "0", "0x10" (true) and "-1" (true) reach ParseInteger,
    // while "maybe" gives def.
    if (SameTextIgnoringCase(v, "true") || SameTextIgnoringCase(v, "yes")) return true;
    if (SameTextIgnoringCase(v, "false") || SameTextIgnoringCase(v, "no")) return false;
    int32_t n = 0;
    return ParseInteger(v, n) ? n != 0 : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    const std::string name = Trim(OneLine(section));
    const std::string k = Trim(OneLine(key));
    // Line breaks become spaces and the ends are trimmed before the checks, so " a\n" becomes "a".
    // A '=' in the key or a ']' in the section name would be read back differently, so both are
    // refused.
    if (name.empty() || k.empty() || k.find('=') != std::string::npos || name.find(']') != std::string::npos)
        throw std::invalid_argument("Invalid settings key [" + section + "] " + key);
    Section& s = FindOrAdd(name);
    for (Line& l : s.lines)
        if (!l.key.empty() && SameTextIgnoringCase(l.key, k)) {
            // The value is flattened to one line too, so no written value can start a new line in
            // the file.
            l.value = Trim(OneLine(value));
            return;
        }
    // New keys go after the last key of the section, before trailing blank lines.
    size_t at = s.lines.size();
    // For example, with the lines "a=1", ";c" and a blank line, at moves back past the blank line
    // and stops at the comment. The new key lands after ";c".
    while (at > 0 && s.lines[at - 1].key.empty() && Trim(s.lines[at - 1].raw).empty())
        --at;
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(at), Line{k, Trim(OneLine(value)), {}});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    // std::to_string writes plain decimal, which ReadInteger reads back.
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    const Section* found = Find(section);
    if (!found) return;
    auto& lines = const_cast<Section*>(found)->lines;
    // Only the first match is removed. LoadFromText and WriteString keep at most one Line per key
    // in a section.
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (!it->key.empty() && SameTextIgnoringCase(it->key, key)) {
            lines.erase(it);
            return;
        }
}

void TIniFile::EraseSection(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (!it->name.empty() && SameTextIgnoringCase(it->name, section)) {
            sections_.erase(it);
            return;
        }
}

} // namespace korvane::platform
