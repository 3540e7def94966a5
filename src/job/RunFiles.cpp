/*
 * Holds the shared helpers of an encode run: clean-up of log text, extension changes, and a log
 * file that is removed when it is left empty. The output file is written under a private temporary
 * name in the target's folder and renamed over the target only by Commit. Anything else leaves the
 * target untouched and removes the temporary file. Sound is fed in bounded blocks, with the count
 * of delivered samples kept across calls. Progress is reported through a gauge that never moves
 * back.
 */
#include "job/RunFiles.h"

#include "base/Format.h"
#include "platform/PosixFile.h"
#include "platform/PrivateFolder.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace korvane {

std::string LogText(const char* text) {
    // A null pointer gives an empty string. "a\r\n" first becomes "a\n\n", and the trailing
    // newlines are then stripped to leave "a".
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\r') c = '\n';
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

std::string ChangeExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder, so for "dir.x/file" with ".log" the
    // extension is appended to give "dir.x/file.log". For "a/b.mpg" the extension is replaced,
    // giving "a/b.log".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + extension;
    return name.substr(0, dot) + extension;
}

TLogFile::TLogFile(const std::string& name) : name_(name) {
    // An empty name makes a log that writes nothing and removes nothing.
    if (name.empty()) return;
    file_ = std::fopen(name.c_str(), "ab");
    if (!file_) throw EEncodeRunError(Format("File %s can not be created.", name));
}

TLogFile::~TLogFile() {
    if (!file_) return;
    const long size = std::ftell(file_);
    std::fclose(file_);
    // A file whose position is still 0 when it is closed holds nothing, and is removed through
    // DeletePartialOutput.
    if (size == 0) platform::DeletePartialOutput(name_);
}

void TLogFile::Write(const std::string& line) {
    if (!file_) return;
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
}

TOutputFile::TOutputFile(const std::string& target) : target_(target) {
    // A device or pipe is written in place: a file renamed over it would replace
    // the device itself, and a failed run must not remove it.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        stream_ = FileStreamClass()(target, 0, fmOpenWrite);
        return;
    }
    const size_t slash = target.rfind('/');
    // With no slash, npos + 1 wraps to 0, so the folder is empty and the whole target is used as
    // the base name. The temporary file sits in the same folder as the target because rename
    // cannot move a file across filesystems.
    const std::string folder = target.substr(0, slash + 1);
    stream_ = CreateNewTempFile(FileStreamClass(), folder, "." + target.substr(slash + 1), "part",
                                FILE_FLAG_CREATE_EXCLUSIVE);
    temp_ = stream_->FileName();
}

TOutputFile::~TOutputFile() {
    stream_.reset();
    // The stream is closed before the temporary file is deleted. A device target has no temporary
    // name, so nothing is removed in that case.
    if (!committed_ && !temp_.empty()) platform::DeleteFile(temp_);
}

int64_t TOutputFile::Commit() {
    // The size is read while the stream is still open, and the stream is closed before the rename.
    const int64_t size = stream_->GetSize();
    stream_.reset();
    if (temp_.empty()) {
        committed_ = true;
        return size;
    }
    // The temporary file was made private; the output gets the permissions of a new file.
    ::chmod(temp_.c_str(), 0644);
    // If the rename fails, committed_ stays false, so the destructor still removes the temporary
    // file.
    if (!platform::RenameFile(temp_, target_))
        throw EEncodeRunError(Format("File %s can not be created.", target_));
    committed_ = true;
    return size;
}

TAudioFeeder::TAudioFeeder(TMPEGEncodeJob_DataReader& reader, const TEncodeRunOptions& options,
                           std::function<void(const std::string&)> log)
    : reader_(reader), options_(options), log_(std::move(log)), buffer_(kBlockBytes) {}

void TAudioFeeder::FeedTo(int64_t target, const TConsumer& consume) {
    const TPCMFormat& pcm = reader_.OutputAudioFormat();
    const int32_t blockAlign = pcm.BlockAlign();
    if (blockAlign <= 0) return;
    // The sample count due at output frame target is capped at the total, so a target past the end
    // delivers only the rest.
    const int64_t due =
        std::min(reader_.TotalOutputSamples(),
                 static_cast<int64_t>(std::trunc(target / reader_.TargetRate() * pcm.SamplesPerSec)));
    while (delivered_ < due) {
        const int32_t want =
            static_cast<int32_t>(std::min<int64_t>(due - delivered_, kBlockBytes / blockAlign));
        const int64_t silentBefore = reader_.SilentAudioReads();
        const int32_t got = reader_.ReadAudio(want, buffer_.data(), kBlockBytes, delivered_);
        // Substituted silence is detected only because the reader's counter of silent reads
        // changed during this read.
        if (reader_.SilentAudioReads() != silentBefore) {
            log_(Format("The sound at sample %d could not be read; silence takes its place.", delivered_));
            if (options_.Strict)
                throw EEncodeRunError(Format("The sound at sample %d could not be read.", delivered_));
        }
        // A read that returns nothing ends the call early. delivered_ keeps its value, so the next
        // call resumes from that sample.
        if (got <= 0) break;
        consume(buffer_.data(), got);
        delivered_ += got;
    }
}

void TRunProgress::Report(int64_t frame, bool analysis) {
    // The gauge is updated even when no callback is set. After an analysis pass raises offset,
    // earlier frame numbers cannot pull it back.
    gauge_ = std::max(gauge_, frame + offset);
    if (!options_.OnProgress) return;
    TEncodeRunProgress p;
    p.Position = gauge_;
    p.Maximum = maximum_;
    p.Frame = frame;
    p.FrameCount = frames_;
    p.AnalysisPass = analysis;
    p.ElapsedSeconds = clock_.Elapsed();
    p.EncodeSeconds = clock_.Encoding();
    options_.OnProgress(p);
}

} // namespace korvane
