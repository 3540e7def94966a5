#pragma once
// The one catalogue of user-visible texts. Every text is keyed by its English form;
// Japanese stands beside it. The language is chosen once per process: "LanguageID"
// of section "System" (1033 English, 1041 Japanese), or with 0 the system's own
// language from the locale variables (LC_ALL, LC_MESSAGES, LANG).
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

inline constexpr int32_t kLanguageEnglish = 1033;
inline constexpr int32_t kLanguageJapanese = 1041;

// The language identifier in effect for languageID (0 = the system's language).
int32_t ResolveLanguage(int32_t languageID);
// The process's language; the first call decides it from the environment settings.
int32_t CurrentLanguage();
// Sets the process's language (start-up and tests); 0 resolves the system's.
void SelectLanguage(int32_t languageID);

struct TCatalogueEntry {
    const char* english;
    const char* japanese;
};

// Adds texts of another part of the program (the desktop windows keep theirs
// beside them); an English key already present keeps its first translation.
// The strings must live as long as the process.
void AddCatalogue(const TCatalogueEntry* entries, size_t count);
template <size_t N> void AddCatalogue(const TCatalogueEntry (&entries)[N]) {
    AddCatalogue(entries, N);
}

// The text for english in the process's language (english itself when the
// catalogue has no translation).
const char* Msg(const char* english);
std::string Msg(const std::string& english);

// Language setting: GetLanguage reads "LanguageID"; SetLanguage writes it to the
// settings file at once (the running process keeps its language).
int32_t GetLanguage();
void SetLanguage(int32_t languageID);

} // namespace korvane
