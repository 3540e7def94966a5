#pragma once
// The fuzz body for ini files (the environment file and the plug-in list), shared
// by the fuzz program and the corpus test. Whatever is read must write out and read
// back to the same text; a crash, a sanitizer report or an abort is a finding.
#include "platform/IniFile.h"

#include <cstdlib>
#include <string>

namespace korvane::fuzz {

inline int RunIniFileInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    platform::TIniFile ini;
    ini.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    const std::string text = ini.ToText();
    for (const std::string& section : ini.Sections())
        for (const auto& [key, value] : ini.ReadSectionValues(section)) {
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            if (ini.ReadString(section, key, value + "x") != value) std::abort();
        }
    platform::TIniFile again;
    again.LoadFromText(text);
    if (again.ToText() != text) std::abort();
    // Writing keys found in the file keeps it readable.
    for (const std::string& section : ini.Sections()) {
        again.WriteInteger(section, "Fuzz.Priority", -1);
        if (again.ReadInteger(section, "Fuzz.Priority", 0) != -1) std::abort();
    }
    return 0;
}

} // namespace korvane::fuzz
