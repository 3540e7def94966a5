/*
 * Wraps the AVI source's plug-in function table in an object that opens one file, answers info and
 * read requests through that table, and closes the file when destroyed. It also offers helpers
 * that flatten a frame into packed rows and build test files by running ffmpeg. The constructor
 * fills the function table and the extended read entry before opening, and every other member
 * depends on that order. When either the table fetch or the open fails, the handle stays null and
 * Opened() reports false. Each request record is cleared and given its Size before it is passed
 * on.
 */
#pragma once
// Drives the "AVI" source through its registration record, as the plug-in list
// does, and makes AVI files with the ffmpeg program.
#include "sources/BuiltinSources.h"
#include "sources/DIB.h"
#include "sources/avi/AVISource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvane::test {

class AVISourceFile {
public:
    // If the plug-in table cannot be fetched, both handle_ and readEx_ stay null; Size is set
    // first because the table goes to GetPluginFunc with its own size.
    explicit AVISourceFile(const std::string& path) {
        const TZR_PluginClass& c = ZRAVIPluginClass();
        table_.Size = sizeof table_;
        if (c.GetPluginFunc(&table_) != ZR_OK) return;
        readEx_ = reinterpret_cast<TZRReadDataEx>(c.GetPluginFuncEx(ZR_FUNCEX_READDATA_WITH_OPTIONS));
        if (table_.OpenFile(path.c_str(), &handle_) != ZR_OK) handle_ = nullptr;
    }
    ~AVISourceFile() {
        if (handle_) table_.CloseFile(handle_);
    }
    // Copies are deleted because the destructor closes the handle, and two objects would otherwise
    // close the same one.
    AVISourceFile(const AVISourceFile&) = delete;
    AVISourceFile& operator=(const AVISourceFile&) = delete;

    bool Opened() const { return handle_ != nullptr; }
    TZRHandle Handle() const { return handle_; }
    int32_t Streams() {
        // Returns -1 when GetFileInfo fails, so a failure cannot be taken for a stream count.
        TZRFileInfoRecord r{sizeof(TZRFileInfoRecord), 0};
        return table_.GetFileInfo(handle_, &r) == ZR_OK ? r.Streams : -1;
    }
    bool Video(TZRVideoInfoRecord& r) {
        std::memset(&r, 0, sizeof r);
        r.Size = sizeof r;
        return table_.GetStreamInfo(handle_, ZR_STREAMTYPE_VIDEO, &r) == ZR_OK;
    }
    bool Audio(TZRAudioInfoRecord& r) {
        std::memset(&r, 0, sizeof r);
        r.Size = sizeof r;
        return table_.GetStreamInfo(handle_, ZR_STREAMTYPE_AUDIO, &r) == ZR_OK;
    }
    bool ReadFrame(int64_t n, TDIB& image, bool quality = true) {
        TZRVideoReadRequest q{};
        q.Size = sizeof q;
        // The 64-bit frame number travels as two 32-bit halves. The destination is row 0 with the
        // image's stride, which is negative for a TDIB, so the top row lands at the end of the
        // buffer.
        ZRSplit64(n, q.FrameLow, q.FrameHigh);
        q.Destination = image.Row0();
        q.Stride = image.Stride();
        TZRReadOptions o{sizeof(TZRReadOptions), quality ? -1 : 0};
        return readEx_(handle_, ZR_STREAMTYPE_VIDEO, &q, &o) == ZR_OK;
    }
    // Sample frames delivered, -1 on failure.
    int32_t ReadAudio(int64_t first, int32_t wanted, std::vector<uint8_t>& out, int32_t blockAlign) {
        // The buffer is sized for every wanted frame and then cut to what was delivered: wanted
        // 1000 with blockAlign 4 gives 4000 bytes, and 600 delivered leaves 2400.
        out.assign(size_t(wanted) * blockAlign, 0);
        TZRAudioReadRequest q{};
        q.Size = sizeof q;
        ZRSplit64(first, q.FirstSampleLow, q.FirstSampleHigh);
        q.Wanted = wanted;
        q.DestinationSize = static_cast<int32_t>(out.size());
        q.Destination = out.data();
        if (table_.ReadData(handle_, ZR_STREAMTYPE_AUDIO, &q) != ZR_OK) return -1;
        out.resize(size_t(q.Delivered) * blockAlign);
        return q.Delivered;
    }
    std::string LastError() const { return AVISourceLastError(handle_); }
    TAVISourceDescription Describe() const {
        TAVISourceDescription d;
        DescribeAVISource(handle_, d);
        return d;
    }

private:
    TZRFunctionTable table_{};
    TZRReadDataEx readEx_ = nullptr;
    TZRHandle handle_ = nullptr;
};

// The picture rows top first, without row padding.
inline std::vector<uint8_t> PackedRows(const TDIB& image) {
    // Keeps Width*3 bytes of each row and drops the padding, so a 5-pixel row of 16 bytes gives
    // 15; reading from ScanLine(0) down makes the result top first whatever the buffer order.
    std::vector<uint8_t> out;
    out.reserve(size_t(image.Width()) * 3 * image.Height());
    for (int32_t y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.ScanLine(y);
        out.insert(out.end(), row, row + size_t(image.Width()) * 3);
    }
    return out;
}

// ffmpeg -f lavfi -i <source> [extra inputs...] <args> path; true on success.
inline bool MakeWithFFmpeg(const std::vector<std::string>& args, const std::string& path,
                           std::string* log = nullptr) {
    // -nostdin keeps ffmpeg from reading input, -v error limits its output to errors, and -y lets
    // it overwrite path, which goes last as the output file.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    const CommandResult r = Run(argv);
    // The captured output is handed back on failure as well, so the test can show it.
    if (log) *log = r.output;
    return r.exitCode == 0;
}

} // namespace korvane::test
