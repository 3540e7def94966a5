#include "base/Format.h"
#include "platform/PosixFile.h"
#include "sources/PassThrough.h"
#include "sources/PluginList.h"
#include "sources/ReaderRange.h"
#include "sources/VideoReader.h"

#include <algorithm>
#include <cstring>

namespace korvane {

TAudioReader::TAudioReader(const std::string& fileName, bool passThroughAllowed) {
    std::string file;
    const bool muxName = SplitMuxName(fileName, file);
    fileName_ = file;
    if (file.empty()) return;
    bool refused = false;
    if (MuxPassThroughEnabled()) {
        const bool requested = muxName || passThroughAllowed;
        if (platform::FileExists(file)) {
            std::unique_ptr<TLargeStream> stream;
            int32_t streamKind = -1;
            try {
                stream = OpenMPEGPassThrough(file, false, streamKind);
            } catch (const std::exception&) {
            }
            if (stream && !requested) {
                refused = true;
            } else if (stream) {
                kind_ = SourceReaderKind_MPEG;
                streamKind_ = streamKind;
                stream->Seek(0, soFromBeginning);
                passThrough_ = std::move(stream);
            }
        }
    } else if (muxName) {
        fileName_ = file = fileName;
    }
    if (kind_ == SourceReaderKind_None && !refused && platform::FileExists(file)) {
        TZRFile* opened = nullptr;
        try {
            opened = ZRPluginList().OpenFile(file, ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT);
        } catch (const EZRFileError&) {
        }
        if (opened && !opened->HasAudio()) {
            ZRPluginList().ReleaseFile(opened);
            opened = nullptr;
        }
        if (opened) {
            const TZRAudioInfoRecord& a = opened->AudioInfo();
            file_ = opened;
            kind_ = SourceReaderKind_Source;
            lastSample_ = opened->SampleCount() - 1;
            format_.Channels = a.Channels;
            format_.SamplesPerSec = a.Rate / a.Scale;
            format_.BitsPerSample = a.BitsPerSample;
        }
    }
    if (kind_ == SourceReaderKind_None)
        throw EVideoError(korvane::Format("File \"%s\" can not open, or unsupported.", fileName_));
    rangeStart_ = 0;
    rangeEnd_ = lastSample_;
}

TAudioReader::~TAudioReader() {
    if (file_) ZRPluginList().ReleaseFile(file_);
}

void TAudioReader::SetRange(int64_t start, int64_t end) {
    start = LimitReaderPosition(start);
    end = LimitReaderPosition(end);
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
    const uint8_t silence = format_.BitsPerSample == 8 ? 0x80 : 0x00;
    auto* out = static_cast<uint8_t*>(destination);
    int32_t left = count;
    int64_t position = AbsoluteReaderPosition(first, rangeStart_);
    // Before the source: silence.
    if (position < 0) {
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
    return count;
}

} // namespace korvane
