// The numbered still-image output run.
#include "base/Format.h"
#include "job/DataReader.h"
#include "job/ImageFileName.h"
#include "job/outputs/OutputRun.h"
#include "job/outputs/OutputRunParts.h"
#include "platform/PosixFile.h"
#include "sources/graphic/GraphicWriters.h"

#include <sys/stat.h>

namespace korvane {

namespace {

// The images written by a run: removed again unless the run keeps them.
class TWrittenImages {
public:
    // Unless Keep was called, every image added so far is deleted, so an exception during the run
    // leaves no partial series.
    ~TWrittenImages() {
        if (keep_) return;
        for (const std::string& name : names_)
            platform::DeleteFile(name);
    }
    void Add(const std::string& name) { names_.push_back(name); }
    void Keep() { keep_ = true; }
    size_t Count() const { return names_.size(); }

private:
    std::vector<std::string> names_;
    bool keep_ = false;
};

// A file that cannot be examined counts as 0 bytes.
int64_t FileBytes(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

} // namespace

TEncodeRunResult EncodeImages(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    const TMPEGEncodeJob_OutputConfig_Graphic& config = job.OutputConfig_Graphic;
    const std::string& base = config.OutputFileName;
    if (base.empty()) throw EEncodeRunError("No output file name is specified.");
    // The base name must contain a folder separator.
    if (base.find('/') == std::string::npos)
        throw EEncodeRunError("No folder name is included in the output file name.");
    std::string first;
    try {
        // Only the name of image 0 is checked by the run start; name errors become run errors.
        first = config.GetImageFileName(0);
    } catch (const EImageFileNameError& e) {
        throw EEncodeRunError(e.what());
    }
    TOutputRunStart run(job, first, options, true);
    TMPEGEncodeJob_DataReader reader(run.Copy(), DataReaderOutput_Images, DataReader_Video);
    if (reader.VideoPassThrough()) throw EEncodeRunError("This video source can not be outputted.");
    if (!reader.HasVideo())
        throw EEncodeRunError(
            Format("Invalid video source (%s).", run.Copy().SourceList[0].Video.SourceFileName));

    // The non-empty video and audio source names of the job are handed to each image writer.
    std::vector<std::string> inputs;
    for (size_t i = 0; i < job.SourceList.Count(); ++i)
        for (const std::string* s :
             {&job.SourceList[i].Video.SourceFileName, &job.SourceList[i].Audio.SourceFileName})
            if (!s->empty()) inputs.push_back(*s);

    TEncodeRunResult result;
    result.OutputFileName = first;
    const int64_t frames = reader.OutputFrameCount();
    result.OutputFrameCount = frames;
    TRunProgress progress(options, run.clock, frames, frames);
    TWrittenImages written;
    TDIB picture;
    TDataReaderFrame frame;
    progress.Report(0, false);
    bool aborted = false;
    for (int64_t i = 0; i < frames; ++i) {
        if (options.OnFrame) options.OnFrame(i);
        reader.GetVideoFrame(&picture, frame, i);
        run.CheckPicture(frame.SourceReadFailed, frame.FrameNumber);
        const std::string name = config.GetImageFileName(i);
        // From image 1 on, an existing file stops the run unless overwriting is allowed.
        if (i > 0 && platform::FileExists(name) && !options.Overwrite)
            throw EEncodeRunError(Format("The output file %s exists (use --overwrite to replace it).", name));
        switch (config.OutputType) {
        case jobenum::GraphicOutputType::BMP:
            WriteBitmapFile(picture, name, inputs);
            break;
        case jobenum::GraphicOutputType::PPM:
            WritePPMFile(picture, name, inputs);
            break;
        case jobenum::GraphicOutputType::TGA:
            WriteTGAFile(picture, name, inputs);
            break;
        case jobenum::GraphicOutputType::JPEG:
            WriteJPEGFile(picture, name, config.JPEGCompressionQuality, inputs);
            break;
        }
        written.Add(name);
        result.OutputBytes += FileBytes(name);
        result.FramesEncoded = i + 1;
        progress.Report(i + 1, false);
        // A stop is checked after the picture is written, so every image up to i is kept.
        if (IsAborted(options)) {
            aborted = true;
            break;
        }
    }
    // Reached both at the normal end and after a stop; only an exception leaves the images to the
    // destructor.
    written.Keep();
    result.BlackPictures = reader.BlackPictures();
    result.Aborted = aborted;
    return result;
}

} // namespace korvane
