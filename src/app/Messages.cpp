/*
 * Returns the Japanese text for an English message when the process language is Japanese, and
 * decides that language lazily. gLanguage holds 0 until CurrentLanguage resolves it once from the
 * stored LanguageID, falling back to the locale variables. SelectLanguage uses up the same once
 * flag, so a language it sets is never overwritten by that first resolution. The translation table
 * starts from the built-in catalogue and grows through AddCatalogue; AddCatalogue and Msg's
 * lookups both go through one mutex.
 */
#include "app/Messages.h"

#include "app/Option.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace korvane {

namespace {

// Keep the English texts exactly as they are shown elsewhere: they are the keys.
const TCatalogueEntry kCatalogue[] = {
    {"Illegal MPEG file", "不正な MPEG ファイルです"},
    {"Application error", "アプリケーションエラー"},
    {"Start: %s", "開始: %s"},
    {"End: %s", "終了: %s"},
    {"Dealing time: %s", "処理時間: %s"},
    {"  Format: %s", "  形式: %s"},
    {"  Video: %s", "  映像: %s"},
    {"  Audio: %s", "  音声: %s"},
    {"  Result: %s", "  結果: %s"},
    {"  Dealing time: %s", "  処理時間: %s"},
    {"none", "なし"},
    {"Working", "処理中"},
    {"Succeeded", "成功"},
    {"Aborted by user", "ユーザーにより中断されました"},
    {"It was not encoded.", "エンコードされませんでした。"},
    {"Outputting to %s ... (Remaining %d)", "%s に出力中 ... (残り %d)"},
    {"No project has registered.", "プロジェクトが登録されていません。"},
    {"Currently encoding", "エンコード中です"},
    {"Result of batch encode", "バッチエンコードの結果"},
    {"Switch language", "言語の切り替え"},
    {"To make language setting change effective, restart Korvane.",
     "言語設定の変更を有効にするには、Korvane を再起動してください。"},
    {"Unknown switch: -%s", "不明なスイッチです: -%s"},
    {"Only one file can be given: %s", "指定できるファイルは一つだけです: %s"},
    {"%s can not be loaded as a project: %s", "%s をプロジェクトとして読み込めません: %s"},
    {"%s can not be loaded as a batch list: %s", "%s をバッチリストとして読み込めません: %s"},
    {"The comment switch needs an MPEG file.", "comment スイッチには MPEG ファイルが必要です。"},
    {"Batch list: %d item(s)", "バッチリスト: %d 項目"},
    {"encoded", "エンコード済み"},
    {"pending", "未処理"},
    {"No project to encode.", "エンコードするプロジェクトがありません。"},
    {"%s is neither a project nor a batch list.", "%s はプロジェクトでもバッチリストでもありません。"},
    {"There are no project which has not executed.", "未実行のプロジェクトはありません。"},
    {"%d project(s) written to %s", "%d 個のプロジェクトを %s に書き出しました"},
};

// 0 means not yet resolved; once stored, the value comes from ResolveLanguage and so is 1033 or
// 1041.
std::atomic<int32_t> gLanguage{0};
std::once_flag gLanguageOnce;

bool LocaleIsJapanese() {
    // The first set variable of the usual precedence decides.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // Example: with LC_ALL unset or empty and LANG=ja_JP.UTF-8 the result is Japanese.
        // LC_ALL=C with the same LANG gives English, because a set LC_ALL decides alone.
        if (value && *value) return std::strncmp(value, "ja", 2) == 0;
    }
    return false;
}

std::mutex gTableMutex;

// Guarded by gTableMutex; the built-in table first, then what AddCatalogue adds.
std::unordered_map<std::string, const char*>& JapaneseTable() {
    // Built once, on first use, from kCatalogue. emplace keeps the first entry of any duplicate
    // English key.
    static auto table = [] {
        std::unordered_map<std::string, const char*> t;
        for (const auto& e : kCatalogue)
            t.emplace(e.english, e.japanese);
        return t;
    }();
    return table;
}

} // namespace

int32_t ResolveLanguage(int32_t languageID) {
    // Only the two known identifiers pass through; 0 or any other value falls back to the locale.
    if (languageID == kLanguageEnglish || languageID == kLanguageJapanese) return languageID;
    return LocaleIsJapanese() ? kLanguageJapanese : kLanguageEnglish;
}

int32_t CurrentLanguage() {
    // Environment() may read the settings file on this first call; later calls only load the
    // atomic.
    std::call_once(gLanguageOnce, [] {
        if (gLanguage.load() == 0) gLanguage.store(ResolveLanguage(Environment().LanguageID));
    });
    return gLanguage.load();
}

void SelectLanguage(int32_t languageID) {
    // Running an empty once-call marks the language as decided, so a later CurrentLanguage will
    // not replace this choice with the stored setting.
    std::call_once(gLanguageOnce, [] {});
    gLanguage.store(ResolveLanguage(languageID));
}

const char* Msg(const char* english) {
    // English needs no table, so the lock is taken only for Japanese.
    if (CurrentLanguage() != kLanguageJapanese) return english;
    std::lock_guard lock(gTableMutex);
    const auto& table = JapaneseTable();
    const auto it = table.find(english);
    // The pointer returned is the catalogue's own string, so it stays usable after the lock is
    // released.
    return it == table.end() ? english : it->second;
}

void AddCatalogue(const TCatalogueEntry* entries, size_t count) {
    std::lock_guard lock(gTableMutex);
    auto& table = JapaneseTable();
    for (size_t i = 0; i < count; ++i)
        table.emplace(entries[i].english, entries[i].japanese);
}

std::string Msg(const std::string& english) {
    return Msg(english.c_str());
}

int32_t GetLanguage() {
    // Returns the stored setting, which may be 0, whereas CurrentLanguage always returns a
    // resolved identifier.
    return Environment().LanguageID;
}

void SetLanguage(int32_t languageID) {
    // Writes through a copy because Environment() hands out a const reference. SetEnvironment
    // swaps the copy in and SaveEnvironment writes the file, while gLanguage is left as it was.
    TEnvironmentOptions options = Environment();
    options.LanguageID = languageID;
    SetEnvironment(options);
    SaveEnvironment();
}

} // namespace korvane
