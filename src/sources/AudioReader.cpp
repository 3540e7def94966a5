/*
 * Reads audio sample frames from an opened source within a chosen range. The constructor takes
 * either a pass-through stream, which cannot deliver samples, or a plug-in file whose audio info
 * sets the format. SetRange limits and stores the bounds. ReadSamples always fills the requested
 * frames: silence before the source, source samples inside the range, silence after it or where
 * the source stops delivering. The file is handed back to the plug-in list on destruction.
 */
#include "base/Format.h"
#include "sources/PluginList.h"
#include "sources/ReaderOpen.h"
#include "sources/ReaderRange.h"
#include "sources/VideoReader.h"

#include <algorithm>
#include <cstring>

namespace korvane {

TAudioReader::TAudioReader(const std::string& fileName, bool passThroughAllowed) {
    TReaderInput input = OpenReaderInput(fileName, passThroughAllowed, false);
    fileName_ = input.FileName;
    if (input.Stream) {
        kind_ = SourceReaderKind_MPEG;
        streamKind_ = input.StreamKind;
        passThrough_ = std::move(input.Stream);
    } else if (input.File) {
        const TZRAudioInfoRecord& a = input.File->AudioInfo();
        file_ = input.File;
        kind_ = SourceReaderKind_Source;
        // An empty source gives -1, which also becomes the default range end.
        lastSample_ = file_->SampleCount() - 1;
        format_.Channels = a.Channels;
        // Integer division, such as 44100 / 1; a fractional rate is truncated.
        format_.SamplesPerSec = a.Rate / a.Scale;
        format_.BitsPerSample = a.BitsPerSample;
    }
    rangeStart_ = 0;
    rangeEnd_ = lastSample_;
}

TAudioReader::~TAudioReader() {
    if (file_) ZRPluginList().ReleaseFile(file_);
}

void TAudioReader::SetRange(int64_t start, int64_t end) {
    start = LimitReaderPosition(start);
    end = LimitReaderPosition(end);
    // An end before the start means "up to the last sample".
    if (end < start) end = lastSample_;
    if (kind_ == SourceReaderKind_Source && start > lastSample_)
        throw EVideoError(
            korvane::Format("The source range is empty: it starts at sample %d after the last sample %d.",
                            start, lastSample_));
    rangeStart_ = start;
    rangeEnd_ = end;
}

int32_t TAudioReader::ReadSamples(int32_t wanted, void* destination, int32_t destinationSize, int64_t first) {
    const int32_t blockAlign = format_.BlockAlign();
    if (kind_ == SourceReaderKind_MPEG) throw EVideoError("The stream does not support reading audio.");
    if (blockAlign <= 0 || wanted <= 0 || destinationSize <= 0 || !destination) return 0;
    const int32_t count = std::min(wanted, destinationSize / blockAlign);
    // 8-bit PCM is unsigned, so its silence is the midpoint 0x80; wider samples are signed and use
    // zero.
    const uint8_t silence = format_.BitsPerSample == 8 ? 0x80 : 0x00;
    auto* out = static_cast<uint8_t*>(destination);
    int32_t left = count;
    int64_t position = AbsoluteReaderPosition(first, rangeStart_);
    // Before the source: silence.
    if (position < 0) {
        // If the position is -5 and 8 frames are wanted, 5 silent frames are written and reading
        // starts at sample 0 with 3 left.
        const int32_t pad = static_cast<int32_t>(std::min<int64_t>(left, -position));
        std::memset(out, silence, size_t(pad) * blockAlign);
        out += size_t(pad) * blockAlign;
        left -= pad;
        position += pad;
    }
    // Inside the range and the source: what the source delivers. A source may hand
    // over less than asked; it is asked again until it delivers nothing.
    int64_t deliverable = std::min<int64_t>({left, rangeEnd_ - position + 1, lastSample_ - position + 1});
    while (left > 0 && deliverable > 0) {
        int32_t delivered = 0;
        const int32_t ask = static_cast<int32_t>(deliverable);
        if (!file_->ReadAudio(position, ask, out, ask * blockAlign, delivered) || delivered <= 0) break;
        out += size_t(delivered) * blockAlign;
        left -= delivered;
        position += delivered;
        deliverable -= delivered;
    }
    // After the range, or what the source failed to deliver: silence.
    if (left > 0) std::memset(out, silence, size_t(left) * blockAlign);
    // Always the full count, since any shortfall was filled with silence.
    return count;
}

} // namespace korvane
