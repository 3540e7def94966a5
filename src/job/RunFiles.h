#pragma once
// Pieces every encode run shares, whatever it writes: the log file, the output
// under a temporary name renamed into place on success, the run's clock and the
// feeding of the pipeline's sound in bounded blocks.
#include "job/DataReader.h"
#include "job/EncodeRun.h"
#include "streams/LargeStream.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

inline bool IsAborted(const TEncodeRunOptions& o) {
    return o.Abort && o.Abort->load();
}

// Encoder messages break lines with \r.
std::string LogText(const char* text);

// name with its extension (from the last dot of the last component) replaced.
std::string ChangeExtension(const std::string& name, const std::string& extension);

// The log file: lines appended at its end; removed at the end when it stayed empty.
class TLogFile {
public:
    explicit TLogFile(const std::string& name);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;
    void Write(const std::string& line);

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

// The output under a temporary name beside the target, renamed into place by Commit;
// removed when the run ends without it.
class TOutputFile {
public:
    explicit TOutputFile(const std::string& target);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    TLargeFileStream& Stream() { return *stream_; }
    const std::string& TempName() const { return temp_; }
    // Closes the file and renames it over the target; returns its size.
    int64_t Commit();

private:
    std::string target_, temp_;
    std::unique_ptr<TLargeFileStream> stream_;
    bool committed_ = false;
};

struct TRunClock {
    using TClock = std::chrono::steady_clock;
    TClock::time_point start = TClock::now();
    TClock::time_point prepared = TClock::now();
    double Elapsed() const { return std::chrono::duration<double>(TClock::now() - start).count(); }
    double Encoding() const { return std::chrono::duration<double>(TClock::now() - prepared).count(); }
};

// Hands the pipeline's sound to a consumer in blocks of at most 16384 bytes, up to
// a frame target; counts what was delivered and reports reads replaced by silence
// (a failure with options.Strict).
class TAudioFeeder {
public:
    using TConsumer = std::function<void(const uint8_t* data, int32_t frames)>;
    TAudioFeeder(TMPEGEncodeJob_DataReader& reader, const TEncodeRunOptions& options,
                 std::function<void(const std::string&)> log);
    // Delivers the samples due at output frame target (never past the end of the sound).
    void FeedTo(int64_t target, const TConsumer& consume);
    int64_t Delivered() const { return delivered_; }

    static constexpr int32_t kBlockBytes = 16384;

private:
    TMPEGEncodeJob_DataReader& reader_;
    const TEncodeRunOptions& options_;
    std::function<void(const std::string&)> log_;
    std::vector<uint8_t> buffer_;
    int64_t delivered_ = 0;
};

// Progress of one run: a gauge that only grows, with the run's clock.
class TRunProgress {
public:
    TRunProgress(const TEncodeRunOptions& options, const TRunClock& clock, int64_t frames, int64_t maximum)
        : options_(options), clock_(clock), frames_(frames), maximum_(maximum) {}
    void Report(int64_t frame, bool analysis);
    int64_t offset = 0; // added to the frame (grows after an analysis pass)

private:
    const TEncodeRunOptions& options_;
    const TRunClock& clock_;
    int64_t frames_, maximum_, gauge_ = 0;
};

} // namespace korvane
