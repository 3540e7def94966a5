// The options dialog's texts: English keys with their Japanese beside them.
#include "app/Messages.h"
#include "gui/options/OptionsDialog.h"

#include <mutex>

namespace korvane::gui {

namespace {

// Each entry pairs an English key with its Japanese text. The key must match, character for
// character, the text the dialog passes to T or Msg. The format entries keep the same %s
// placeholders in the same order in both columns, because Format fills them from a single argument
// list. The ampersand in the log entry marks the access key, and the Japanese side keeps that key
// as (&O).
const TCatalogueEntry kOptionTexts[] = {
    {"Environment options", "環境設定"},
    {"General", "全般"},
    {"External tools", "外部ツール"},
    {"Processor", "プロセッサ"},
    {"Sources", "入力"},
    {"Sound", "サウンド"},
    {"OK", "OK"},
    {"Cancel", "キャンセル"},
    {"Folders", "フォルダ"},
    {"Output folder (empty: beside the source)", "出力フォルダ (空欄: 入力と同じ場所)"},
    {"Temporary folder", "一時フォルダ"},
    {"Select folder for output file.", "出力ファイルのフォルダを選択してください。"},
    {"Select folder for temporal file.", "一時ファイルのフォルダを選択してください。"},
    {"Always save encode log to file Aut&omatically", "エンコードログを常に自動でファイルに保存(&O)"},
    {"Preview", "プレビュー"},
    {"Show every n-th picture (0: no preview)", "n 枚ごとに表示 (0: プレビューなし)"},
    {"Preview size", "プレビューサイズ"},
    {"Resize the main window to the preview size", "メインウィンドウをプレビューサイズに合わせる"},
    {"Encoding", "エンコード"},
    {"Idle", "アイドル"},
    {"Normal", "通常"},
    {"High", "高"},
    {"Priority while the program is active", "アクティブ時の優先度"},
    {"Priority while the program is not active", "非アクティブ時の優先度"},
    {"Step of the bit-rate fields", "ビットレート欄の増減幅"},
    {"JPEG quality of image output", "画像出力の JPEG 品質"},
    {"Offer the streams inside MPEG system files as sources",
     "MPEG システムファイル内のストリームを入力に使う"},
    {"Open files without the system's file cache", "システムのファイルキャッシュを使わずにファイルを開く"},
    {"Layer II audio encoder", "Layer II 音声エンコーダ"},
    {"Layer III audio encoder", "Layer III 音声エンコーダ"},
    {"Sampling-rate converter", "サンプリングレート変換"},
    {"Use an external Layer II audio encoder", "外部の Layer II 音声エンコーダを使う"},
    {"Use an external Layer III audio encoder", "外部の Layer III 音声エンコーダを使う"},
    {"Use an external sampling-rate converter", "外部のサンプリングレート変換を使う"},
    {"A tool is a program given by its absolute path.", "ツールは絶対パスで指定したプログラムです。"},
    {"Use MMX", "MMX を使う"},
    {"Use MMX2", "MMX2 を使う"},
    {"Use SSE", "SSE を使う"},
    {"Use SSE2", "SSE2 を使う"},
    {"Use 3DNow!", "3DNow! を使う"},
    {"Use several processors", "複数のプロセッサを使う"},
    {"Multithread", "マルチスレッド"},
    {"Encode video in a pipeline", "映像をパイプラインでエンコードする"},
    {"Analyse video in a pipeline", "映像をパイプラインで解析する"},
    {"Read video ahead", "映像を先読みする"},
    {"Video read-ahead budget", "映像の先読み量"},
    {"Stop reading ahead when memory runs low", "メモリが不足したら先読みを止める"},
    {"Read audio ahead", "音声を先読みする"},
    {"Audio read-ahead budget", "音声の先読み量"},
    {"Source", "入力"},
    {"Priority", "優先度"},
    {"Enabled", "有効"},
    {"DV decoding of AVI files", "AVI ファイルの DV デコード"},
    {"Convert 4:1:1 DV to 4:4:4", "4:1:1 の DV を 4:4:4 に変換する"},
    {"Choose the DV colour space", "DV の色空間を指定する"},
    {"DV colour space", "DV の色空間"},
    {"Full range", "フルレンジ"},
    {"Studio range (BT.601)", "スタジオレンジ (BT.601)"},
    {"Analog YUV", "アナログ YUV"},
    {"Play a sound when an encode or batch finishes", "エンコードやバッチの終了時に音を鳴らす"},
    {"Sound file", "サウンドファイル"},
    {"Sound file (*.wav)", "サウンドファイル (*.wav)"},
    {"All files (*)", "すべてのファイル (*)"},
    {"An error occurred", "エラーが発生しました"},
    {"%s\n%s\nsupported file extention: %s\npath: %s", "%s\n%s\n対応する拡張子: %s\nパス: %s"},
    {"%s is not a folder.", "%s はフォルダではありません。"},
    {"%s is not a file.", "%s はファイルではありません。"},
    {"The settings can not be saved: %s", "設定を保存できません: %s"},
};

} // namespace

// RunOptionsDialog calls this before building the dialog, so every text the constructor looks up
// is already registered with AddCatalogue.
void InstallOptionsCatalogue() {
    // The once flag is function-static. However many times the dialog is opened, and from
    // whichever thread, the table is added a single time, and concurrent first calls wait until it
    // is in.
    static std::once_flag once;
    std::call_once(once, [] { AddCatalogue(kOptionTexts); });
}

} // namespace korvane::gui
