// The batch window's texts: English keys with their Japanese beside them.
#include "app/Messages.h"
#include "gui/batch/BatchWindow.h"

#include <mutex>

namespace korvane::gui {

namespace {

// Pairs each English text with its Japanese form. A key must match the text the window passes to T
// or Msg exactly, including the & that marks a mnemonic. A translation must keep the %s and %d
// placeholders in the same number and order, because Format fills them from the same arguments.
const TCatalogueEntry kBatchTexts[] = {
    {"Batch encode", "バッチエンコード"},
    {"Output", "出力"},
    {"Format", "形式"},
    {"Information", "情報"},
    {"&Add...", "追加(&A)..."},
    {"&Delete", "削除(&D)"},
    {"C&lear", "クリア(&L)"},
    {"Move &up", "上へ(&U)"},
    {"Move d&own", "下へ(&O)"},
    {"&Load...", "読み込み(&L)..."},
    {"&Save...", "保存(&S)..."},
    {"&Run", "実行(&R)"},
    {"A&bort", "中止(&B)"},
    {"&Finish after this one", "この処理で終了(&F)"},
    {"Finish encoding after this encoding process.", "このエンコード処理の後で終了する。"},
    {"Close", "閉じる"},
    {"Cancel", "キャンセル"},
    {"Shut down after finish encoding", "エンコード終了後にシャットダウン"},
    {"Shut down the computer...", "コンピュータをシャットダウンします..."},
    {"Remaining %d sec", "残り %d 秒"},
    {"The computer could not be shut down.", "コンピュータをシャットダウンできませんでした。"},
    {"Delete selected project?", "選択したプロジェクトを削除しますか?"},
    {"Delete project", "プロジェクトの削除"},
    {"Clear the list?", "リストをクリアしますか?"},
    {"Clear", "クリア"},
    {"%s can not be deleted from list because it is currently working.",
     "%s は処理中のためリストから削除できません。"},
    {"%s can not be edited because it is currently working.", "%s は処理中のため編集できません。"},
    {"There are no project which has not executed. Do you wish to re-execute all the pprojects?",
     "未実行のプロジェクトはありません。すべてのプロジェクトを再実行しますか?"},
    {"Encode again", "再エンコード"},
    {"Abort encoding ?", "エンコードを中止しますか?"},
    {"Abort", "中止"},
    {"Add project", "プロジェクトの追加"},
    {"Load batch list", "バッチリストの読み込み"},
    {"Save batch list", "バッチリストの保存"},
    {"Save batch list...", "バッチリストを保存..."},
    {"Save batch list as text...", "バッチリストをテキスト形式で保存..."},
    {"Save project", "プロジェクトの保存"},
    {"Project file (*.kvp)", "プロジェクトファイル (*.kvp)"},
    {"Batch list (*.kvb)", "バッチリスト (*.kvb)"},
    {"All files (*)", "すべてのファイル (*)"},
    {"Toggle encoded", "エンコード済みの切り替え"},
    {"Save project as...", "プロジェクトとして保存..."},
    {"Select all", "すべて選択"},
    {"%s can not be saved: %s", "%s を保存できません: %s"},
    {"Unknown error", "不明なエラー"},
    {"Output kind", "出力の種類"},
    {"MPEG file", "MPEG ファイル"},
    {"AVI file", "AVI ファイル"},
    {"WAVE file", "WAVE ファイル"},
    {"Image files", "画像ファイル"},
    {"Output file", "出力ファイル"},
    {"Output stream type", "出力ストリームの種類"},
    {"Video only (elementary stream)", "映像のみ (エレメンタリストリーム)"},
    {"Audio only (elementary stream)", "音声のみ (エレメンタリストリーム)"},
    {"System stream: video only", "システムストリーム: 映像のみ"},
    {"System stream: audio only", "システムストリーム: 音声のみ"},
    {"System stream: video and audio", "システムストリーム: 映像と音声"},
};

} // namespace

// call_once adds the table a single time, however often and from however many threads this is
// called, so the catalogue never gets duplicate entries.
void InstallBatchCatalogue() {
    static std::once_flag once;
    std::call_once(once, [] { AddCatalogue(kBatchTexts); });
}

} // namespace korvane::gui
