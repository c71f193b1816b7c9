// Windows paths on a POSIX file system, as the POSIX platform resolves them:
// `\` and `/` separate folders, a drive `X:\` is the folder named by the
// variable POCKET_DRIVE_X, and every name matches without regard to the case
// of A to Z, the exact spelling first.
//
// The data directory is often a network share, where every system call is a
// round trip, so resolving is kept cheap:
// - a path that exists as spelled costs one system call;
// - folders once found are remembered, and a path in them is tried at once
//   under the folder's real name; a folder that went away, or was made again
//   under another case, is found out by the first call that misses there and
//   is looked up afresh;
// - a folder's listing, needed when a name is not there as spelled and for
//   wildcard searches, is kept while the kernel reports no change in that
//   folder (inotify), on local file systems only: a network share's changes
//   made by other machines are never reported, so its folders are listed
//   afresh every time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pocket {

class PathResolver {
public:
    PathResolver();
    ~PathResolver();
    PathResolver(const PathResolver&) = delete;
    PathResolver& operator=(const PathResolver&) = delete;

    struct Found {
        std::string native;   // the path to hand to the system
        bool exists = false;  // `info` holds its status when true
        struct stat info {};
    };

    // The native form of a Windows path: the existing file or folder it names,
    // or the one to create (the components past the first missing one kept as
    // written). nullopt for a drive without a mapping. `unanswered` is set
    // when a folder on the way could not be listed for another reason than
    // not being there.
    std::optional<Found> resolve(const std::string& windows_path, bool& unanswered);

    // The entries of a native folder, "." and ".." left out; nullopt when it
    // cannot be listed, `unanswered` set unless it is simply not there.
    std::optional<std::vector<std::string>> list(const std::string& native_folder, bool& unanswered);

    // This process changed the entries of the folder holding `native_path`
    // (made, deleted or renamed a file or folder there).
    void changed(const std::string& native_path);

    // True on a local file system, whose changes, whoever makes them, the
    // kernel reports; false on a network share, which only reports what this
    // machine does.
    static bool reports_every_change(const std::string& native_folder);

private:
    struct Parsed;
    // A folder's listing and the inotify watch that drops it at the first
    // change; an empty listing is none (an empty folder is listed anew).
    struct Listing {
        std::vector<std::string> names;
        int watch = -1;
    };

    std::optional<Found> resolve_parsed(const Parsed& path, bool use_known, bool& unanswered);
    std::optional<std::string> find_folded(const std::string& folder, const std::string& component, bool& unanswered);
    void drop_reported_changes();
    void forget_listing(const std::string& native_folder);
    bool may_keep_listing(const std::string& native_folder);

    // Known folders: the folded Windows path of an absolute folder, and its
    // native path.
    std::map<std::string, std::string> folders_;
    std::map<std::string, Listing> listings_;
    int changes_ = -1;  // the inotify instance reporting changes of kept listings
};

}  // namespace pocket
