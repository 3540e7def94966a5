#include "sources/ReaderOpen.h"

#include "base/Format.h"
#include "base/Text.h"
#include "platform/PosixFile.h"
#include "sources/PassThrough.h"
#include "sources/PluginList.h"
#include "sources/y4m/Y4MSpool.h"

namespace korvane {

TReaderInput OpenReaderInput(const std::string& name, bool passThroughAllowed, bool video) {
    TReaderInput input;
    const bool muxName = SplitMuxName(name, input.FileName);
    if (input.FileName.empty()) return input;
    bool refused = false;
    // A pipe can be read only once: no pass-through probe, only the source that spools it.
    const bool pipe = IsY4MPipeName(input.FileName);
    if (pipe) {
    } else if (!MuxPassThroughEnabled()) {
        if (muxName) input.FileName = Trim(name); // without pass-through the name is taken as it stands
    } else if (platform::FileExists(input.FileName)) {
        try {
            input.Stream = OpenMPEGPassThrough(input.FileName, video, input.StreamKind);
        } catch (const std::exception&) {
            // Not an MPEG stream: the sources are tried.
        }
        if (input.Stream && !muxName && !passThroughAllowed) {
            input.Stream.reset(); // an MPEG file, but pass-through was not asked for
            refused = true;
        } else if (input.Stream) {
            input.Stream->Seek(0, soFromBeginning);
            if (video) {
                try {
                    int32_t audioKind = -1;
                    input.AlsoHasAudio = OpenMPEGPassThrough(input.FileName, false, audioKind) != nullptr;
                } catch (const std::exception&) {
                }
            }
            return input;
        }
    }
    if (!refused && (pipe || platform::FileExists(input.FileName))) {
        TZRFile* file = nullptr;
        try {
            file = ZRPluginList().OpenFile(input.FileName, ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT);
        } catch (const EZRFileError&) {
        }
        const bool usable =
            file && (video ? file->HasVideo() && file->VideoInfo().BitsPerPixel == 24 : file->HasAudio());
        if (usable) {
            input.File = file;
            return input;
        }
        if (file) ZRPluginList().ReleaseFile(file);
    }
    throw EVideoError(Format("File \"%s\" can not open, or unsupported.", input.FileName));
}

} // namespace korvane
