// A folder that one process alone works in: the print spool holds its
// folder's lock while it runs, so that a second pocket-server started in the
// same folder by mistake neither delivers the first one's jobs again nor
// removes the job the first one is writing. The system lets go of the lock
// when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <string>

namespace pocket::runtime {

class FolderLock {
public:
    enum class Taken {
        yes,
        by_another,   // another process works in the folder
        unavailable,  // the lock file cannot be made (no folder, no room, no right)
    };

    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Tries once, without waiting, through the lock file `path`, which stays
    // (an empty file) after the lock is let go. `error` says why it was not
    // taken.
    Taken take(const std::filesystem::path& path, std::string& error);
    bool held() const;
    void release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int handle_ = -1;
#endif
};

}  // namespace pocket::runtime
