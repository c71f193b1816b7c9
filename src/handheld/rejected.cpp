#include "handheld/rejected.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace pocket {

namespace {

std::string bare_name(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Copies a file the system would not move (the server's folder and the data
// directory on two volumes). An empty file is made empty: the copy utility
// counts an empty source as a failure.
bool copy_file(const std::string& from, const std::string& to) {
    // A file whose length cannot be told now (held, a share gone) is no
    // empty file: an empty copy would stand for it once it is deleted.
    const std::optional<std::int32_t> length = file_length(from);
    if (!length || *length < 0) return false;
    if (*length != 0) return FIL_Cpy1(from, to) == 0;
    std::FILE* file = platform().open_file(to, "wb");
    return file != nullptr && platform().close_file(file);
}

// A reason that cannot be written costs the installer an explanation, never
// the file itself: it is traced and the rejection stands.
void note_reason(const std::string& kept_as, const std::string& reason) {
    const LocalTime now = platform().local_time();
    char line[512];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d\t%s\t%s\r\n", now.year, now.month, now.day,
                  now.hour, now.minute, now.second, kept_as.c_str(), reason.c_str());
    const std::string path = std::string(rejected_folder_name) + "\\" + rejected_reasons_name;
    std::FILE* file = platform().open_file(path, "ab");
    const bool written = file != nullptr && platform().write_file(file, line, std::strlen(line));
    if (file == nullptr || !platform().close_file(file) || !written) {
        TRACE(BUG, "  reason for %s not written to %s", kept_as.c_str(), path.c_str());
    }
}

}  // namespace

bool reject_file(const std::string& path, const std::string& handheld, const std::string& reason) {
    const std::string name = bare_name(path);
    const std::string folder = std::string(rejected_folder_name) + "\\" + handheld;
    ensure_folder(rejected_folder_name);
    ensure_folder(folder);
    std::string target = folder + "\\" + name;
    for (int suffix = 1; FIL_Existe(target) == 1; ++suffix) target = folder + "\\" + name + "." + std::to_string(suffix);

    bool kept = platform().rename_file(path, target);
    if (!kept) {
        kept = copy_file(path, target) && FIL_Des(path) == 0;
        // Two copies would have the file handled once more: when the
        // original stays, the copy goes.
        if (!kept) FIL_Des(target);
    }
    // A file set aside must not come back to its folder after a power cut,
    // to be handled as though it never was.
    if (kept && (!platform().sync_folder(folder_of(path)) || !platform().sync_folder(folder))) {
        TRACE(BUG, "  move of %s not pushed to the disk", path.c_str());
    }
    if (!kept) {
        TRACE(BUG, "  %s could not be kept in %s (%s)", path.c_str(), folder.c_str(), reason.c_str());
        return false;
    }
    TRACE(BUG, "  %s rejected into %s: %s", path.c_str(), target.c_str(), reason.c_str());
    note_reason(target.substr(std::string(rejected_folder_name).size() + 1), reason);
    return true;
}

}  // namespace pocket
