#pragma once
// The AVI container of AVI outputs, written by libavformat into one of our large
// streams (so the run's temporary-name and rename rules hold): a video stream of
// the video encoder's format and rate, an audio stream of the audio encoder's
// destination format, interleaved by time.
#include "job/outputs/ACMEncoder.h"
#include "job/outputs/VFWVideoEncoder.h"
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace korvane {

class EAVIEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAVIEncoder {
public:
    // Either encoder may be null (not both). Raises EAVIEncoderError "Could not
    // prepare AVI file" when the container refuses the streams.
    TAVIEncoder(TLargeStream& output, TACMEncoder* audio, TVFWVideoEncoder* video);
    ~TAVIEncoder();
    TAVIEncoder(const TAVIEncoder&) = delete;
    TAVIEncoder& operator=(const TAVIEncoder&) = delete;

    // One picture at the next frame position (size 0: a copy frame).
    void WriteVideo(const uint8_t* data, int32_t size, bool key);
    // Encoded audio covering samples sample frames, after what was written before.
    void WriteAudio(const uint8_t* data, int32_t size, int64_t samples);
    // Writes the index and the headers' final counts.
    void Finish();

    int64_t VideoFrames() const { return videoFrames_; }

private:
    void Write(int stream, const uint8_t* data, int32_t size, int64_t pts, int64_t duration, bool key);

    struct TState;
    std::unique_ptr<TState> state_;
    int64_t videoFrames_ = 0, audioSamples_ = 0;
    bool finished_ = false;
};

} // namespace korvane
