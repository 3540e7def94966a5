#pragma once
// The rules the main window applies when the user picks a source or an output
// type: settings adapted to the source, output names that follow the source, and
// the output stream type that follows which sources are present. Plain functions
// on the job, so they run (and are tested) without a window.
#include "job/MPEGEncodeJob.h"

#include <string>

namespace korvane::gui {

// The new name of an output when the source changes: with a folder in current,
// the source's file name with extension in folder (or current's folder when
// folder is empty); without one, the source's full name with extension.
std::string DerivedName(const std::string& current, const std::string& source, const std::string& extension,
                        const std::string& folder);

// name with its extension replaced by extension (which carries its dot).
std::string ReplaceExtension(const std::string& name, const std::string& extension);
bool HasFolder(const std::string& name);

// Opens fileName as the video source: adapts the settings and the source fields,
// makes the output names follow it, takes its sound as the audio source when it
// has any, and adapts the output stream type. Raises "Invalid video source".
// outputFolder is the environment's "OutputFolderName".
void ChooseVideoSource(TMPEGEncodeJob& job, const std::string& fileName, const std::string& outputFolder);
// The same for the audio source; raises "Invalid audio source".
void ChooseAudioSource(TMPEGEncodeJob& job, const std::string& fileName);

// The output stream type that follows the sources (unless the settings lock it),
// then the output name's extension.
void AdaptOutputStreamType(TMPEGEncodeJob& job);

// The MPEG output name's extension follows the settings (when it has a folder).
void FollowDefaultExtension(TMPEGEncodeJob& job);

} // namespace korvane::gui
