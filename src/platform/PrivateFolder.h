#pragma once
// One private folder for the temporary files of a run: created with mkdtemp
// (mode 0700) under a parent folder, named after the process so that folders
// left by a killed process can be recognised and removed by the next run.
#include <string>

namespace korvane::platform {

class TPrivateFolder {
public:
    // Raises std::runtime_error "Folder %s can not be created." when the parent
    // refuses it. An empty parent means the system's temporary folder.
    explicit TPrivateFolder(const std::string& parent);
    // Removes everything in the folder and the folder itself.
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    // Ends with '/'.
    const std::string& Path() const { return path_; }

    // Removes the folders of this kind under parent whose process no longer runs
    // and that belong to this user; returns how many were removed.
    static int RemoveStale(const std::string& parent);
    // The name prefix of these folders.
    static constexpr const char* kPrefix = "korvane-run-";

private:
    std::string path_;
};

// Renames over an existing target (same file system); false with errno set.
bool RenameFile(const std::string& from, const std::string& to);
// The folder part of a name with its final '/', or "" when it has none.
std::string FolderOf(const std::string& name);

} // namespace korvane::platform
