#pragma once
// kvenc's output side: a plain video stream, or a system stream whose video and
// audio encoders write into the multiplexer while the pictures are coded.
#include "AudioFront.h"
#include "KvencOptions.h"

#include "streams/LargeStream.h"
#include "system/MPEGSystemEncoder.h"
#include "video/MPEGVideoEncoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::kvenc {

// Fills in what the chosen system stream type implies for the options the user
// left open (video type, demo size, Video-CD audio, the test tone); with video and
// audio but no --system, picks the program stream that matches the video type.
// Raises EKvencUsage for options that cannot go together.
void ApplyStreamDefaults(TKvencSettings& s);

// True when only audio is to be encoded (-a without -i or --demo).
bool IsAudioOnly(const TKvencSettings& s);

// Refuses an output that is one of the input files (same device and inode)
// before the output is created, so no input is truncated.
void CheckOutputIsNotAnInput(const TKvencSettings& s);

class TKvencStreams {
public:
    // output must outlive this object (or Release must be called first).
    TKvencStreams(const TKvencSettings& s, TLargeFileStream& output);
    // Deletes the output file when the encode did not reach EndEncode.
    ~TKvencStreams();
    TKvencStreams(const TKvencStreams&) = delete;
    TKvencStreams& operator=(const TKvencStreams&) = delete;

    // The video encoder the pictures go to (owned here or by the multiplexer).
    TMPEGVideoEncoder& AddVideo(const TMPEGVideoEncoder_Config& config);
    // Display rate of the source pictures, for the audio that is due with them.
    void SetFrameRate(long double rate) { frameRate_ = rate; }

    void BeginEncode();
    // After each picture: every tenth one brings the audio up to the video's time.
    void PictureDone(int64_t pictures);
    // Feeds the remaining audio (a tone up to the video's length, a file to its
    // end) and finishes every stream.
    void EndEncode(int64_t pictures);
    // Frees the encoders (before the output stream goes).
    void Release();

    // One line for --stats about the system stream; empty for a plain stream.
    std::string Summary() const;
    int64_t AudioFrames() const { return audioFrames_; }

private:
    void Open(const TKvencSettings& s);
    void FeedAudioUntil(int64_t sampleFrames);
    void WriteLPCM(const TPCMBlock& block);
    int64_t DueSampleFrames(int64_t pictures) const;

    const TKvencSettings& settings_;
    TLargeFileStream& output_;
    std::string outputName_;
    std::unique_ptr<TKvencAudioSource> audioSource_;
    TMPEGAudioEncoderConfig audioConfig_;
    std::unique_ptr<TLargeFileStream> ac3File_;
    std::unique_ptr<TMPEGVideoEncoder> plainVideo_;
    std::unique_ptr<TMPEGSystemEncoder> system_;
    TMPEGVideoEncoder* video_ = nullptr;
    TMPEGBaseAudioEncoder* audio_ = nullptr;
    TLargeStream* lpcmInput_ = nullptr; // owned by the multiplexer
    std::vector<uint8_t> lpcmBuffer_;
    long double frameRate_ = 0;
    int64_t audioFed_ = 0;
    int64_t audioFrames_ = 0;
    bool begun_ = false;
    bool finished_ = false;
};

} // namespace korvane::kvenc
