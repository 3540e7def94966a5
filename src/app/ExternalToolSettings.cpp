/*
 * Turns the environment settings into what an encode run takes from them. ShippedDataFolders lists
 * candidate data folders in the order they are tried. ToolDescriptionFileName searches the folder
 * of the environment file first and then those folders. EnvironmentRunOptions copies the run
 * options field by field and gets the tool part from ExternalToolSettingsFrom.
 */
#include "app/ExternalToolSettings.h"

#include "platform/PrivateFolder.h"
#include "platform/UserFolders.h"

namespace korvane {

std::vector<std::string> ShippedDataFolders() {
    std::vector<std::string> folders;
    const std::string program = platform::ProgramFolder();
    if (!program.empty()) {
        folders.push_back(program);
        // The program folder is joined to a relative suffix, so it has to end with a separator;
        // the second candidate is the share folder one level above the program folder.
        folders.push_back(program + "../share/korvane/");
    }
#ifdef KORVANE_SOURCE_DATA_DIR
    folders.push_back(std::string(KORVANE_SOURCE_DATA_DIR) + "/");
#endif
    return folders;
}

std::string ToolDescriptionFileName() {
    return FindToolDescriptionFile(platform::FolderOf(platform::EnvironmentFileName()), ShippedDataFolders());
}

TExternalToolSettings ExternalToolSettingsFrom(const TEnvironmentOptions& options) {
    TExternalToolSettings s;
    s.UseMPEGAudioEncoder2 = options.MPEGAudioEncoder2.Use;
    s.MPEGAudioEncoderFileName2 = options.MPEGAudioEncoder2.FileName;
    s.UseMPEGAudioEncoder3 = options.MPEGAudioEncoder3.Use;
    s.MPEGAudioEncoderFileName3 = options.MPEGAudioEncoder3.FileName;
    s.UseResampler = options.Resampler.Use;
    s.ResamplerFileName = options.Resampler.FileName;
    // The description file is looked up only when at least one of the three tools is in use;
    // otherwise DescriptionFileName keeps its default.
    if (s.UseMPEGAudioEncoder2 || s.UseMPEGAudioEncoder3 || s.UseResampler)
        s.DescriptionFileName = ToolDescriptionFileName();
    return s;
}

TEncodeRunOptions EnvironmentRunOptions(const TEnvironmentOptions& env) {
    TEncodeRunOptions options;
    options.TempFolderName = env.TempFolderName;
    options.SaveEncodeLog = env.SaveEncodeLog;
    // Runs built from the environment never produce previews.
    options.PreviewFrequency = 0;
    options.UseMultiProcessor = env.UseMultiProcessor;
    options.EnableVideoPipeline = env.Multithread_EnableVideoPipeline;
    options.EnableVideoAnalyzePipeline = env.Multithread_EnableVideoAnalyzePipeline;
    options.ExternalTools = ExternalToolSettingsFrom(env);
    options.EnableFetchVideo = env.Multithread_EnableFetchVideo;
    options.FetchSize = env.Multithread_FetchSize;
    options.FetchSizeVideoCheck = env.Multithread_FetchSizeVideoCheck;
    return options;
}

} // namespace korvane
