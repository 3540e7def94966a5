#pragma once
// A small reader and writer of ini files ("[Section]" lines and "Key=Value" lines),
// used for the environment file and the per-user plug-in list. Section and key
// names compare without regard to case; order, comments and blank lines survive a
// load and save. Saving replaces the file atomically (temporary file + rename).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvane::platform {

class TIniFile {
public:
    // Files larger than this are refused when loading.
    static constexpr int64_t MaxFileSize = 16 * 1024 * 1024;

    TIniFile() = default;
    // Loads fileName when it exists (a missing file is an empty one) and remembers the
    // name for Save(). Raises std::runtime_error when it exists but cannot be read.
    explicit TIniFile(const std::string& fileName);

    void LoadFromText(const std::string& text);
    std::string ToText() const;
    const std::string& FileName() const { return fileName_; }
    // Writes to FileName() (or fileName) through a temporary file beside it.
    void Save() const;
    void SaveToFile(const std::string& fileName) const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> Sections() const;
    // Keys in file order, and key/value pairs.
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal or "0x"/"$" hexadecimal; anything else (or out of range) gives def.
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t def) const;
    // "1"/"0", "true"/"false", "yes"/"no", other integers (non-zero is true); else def.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value); // "1" / "0"
    void DeleteKey(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);

private:
    struct Line {
        std::string key; // empty for comments and blank lines
        std::string value;
        std::string raw; // the line as read, for comments and blank lines
    };
    struct Section {
        std::string name; // empty for lines before the first section header
        std::vector<Line> lines;
    };
    const Section* Find(const std::string& section) const;
    Section& FindOrAdd(const std::string& section);
    const Line* FindKey(const std::string& section, const std::string& key) const;

    std::string fileName_;
    std::vector<Section> sections_;
};

} // namespace korvane::platform
