#include "handheld/archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "handheld/intake.h"
#include "handheld/rejected.h"
#include "handheld/settling.h"
#include "installation/network.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "tables/superseded_files.h"

namespace pocket {

namespace {

const char* state_text(ArchiveState state) {
    switch (state) {
        case ArchiveState::complete: return "complete";
        case ArchiveState::truncated: return "truncated";
        case ArchiveState::malformed: return "malformed";
        case ArchiveState::unreadable: return "unreadable";
    }
    return "?";
}

// Reads one field up to its zero byte: complete when the zero byte comes
// within the field limit, truncated when the archive ends before it,
// malformed when the limit passes without it, unreadable when a byte the
// archive's length promises cannot be read.
ArchiveState read_field(std::FILE* archive, std::int64_t& remaining, char* field) {
    for (std::size_t i = 0; i < archive_field_limit; ++i) {
        if (remaining == 0) return ArchiveState::truncated;
        if (platform().read_file(archive, &field[i], 1) != 1) return ArchiveState::unreadable;
        --remaining;
        if (field[i] == '\0') return ArchiveState::complete;
    }
    return ArchiveState::malformed;
}

// A length field: a non-empty run of decimal digits whose value is a signed
// 32-bit file length.
bool parse_length(const char* field, std::int32_t& length) {
    if (*field == '\0') return false;
    std::int64_t value = 0;
    for (const char* digit = field; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') return false;
        value = value * 10 + (*digit - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    length = static_cast<std::int32_t>(value);
    return true;
}

bool skip_content(std::FILE* archive, std::int32_t length) { return std::fseek(archive, length, SEEK_CUR) == 0; }

// Copies one entry's content. False when a read or a write falls short; the
// archive is then left at the entry's end all the same, so that the entries
// after it are read where they are.
bool copy_content(std::FILE* archive, std::FILE* output, std::int32_t length) {
    char buffer[archive_chunk_size];
    std::int32_t copied = 0;
    while (copied < length) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int32_t>(archive_chunk_size, length - copied));
        const std::size_t got = platform().read_file(archive, buffer, wanted);
        copied += static_cast<std::int32_t>(got);
        if (got < wanted || !platform().write_file(output, buffer, got)) {
            skip_content(archive, length - copied);
            return false;
        }
    }
    return true;
}

// Writes one entry's content under its staging name: true once it is there
// whole and closed. A partial file is removed.
bool stage_entry(std::FILE* archive, const ArchiveEntry& entry, const std::string& path) {
    FIL_Des(path);
    std::FILE* output = platform().open_file(path, "wb");
    if (output == nullptr) {
        TRACE(BUG, "  %s cannot be created", path.c_str());
        return false;
    }
    const bool copied = copy_content(archive, output, entry.length);
    const bool closed = platform().close_file(output);
    TRACE(BUG, "  %s=%ld%s", entry.name, static_cast<long>(entry.length), copied && closed ? "" : " (not written whole)");
    if (copied && closed) return true;
    FIL_Des(path);
    return false;
}

// Base names (before the first dot, trailing spaces dropped) that Windows
// takes as devices whatever the extension.
bool is_device_name(const char* name) {
    std::string base(name, std::strcspn(name, "."));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (equal_fold_case(base, device)) return true;
    }
    if (base.size() != 4) return false;
    const std::string stem = base.substr(0, 3);
    if (!equal_fold_case(stem, "COM") && !equal_fold_case(stem, "LPT")) return false;
    // COM0 to COM9 and LPT0 to LPT9 (the 0 is reserved though no device
    // answers to it), and the superscript digits 1, 2 and 3 of the ANSI code
    // page, which Windows takes as the same devices.
    const auto digit = static_cast<unsigned char>(base[3]);
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}


std::string source_folder(int Type) { return exchange_path(Type == 0 ? "Data" : "MNU"); }

}  // namespace

std::string archive_of(int Type) { return exchange_path(Type == 0 ? "DAT.SND" : "CARTES.SND"); }

bool write_entry(std::FILE* archive, const std::string& name, std::FILE* source, std::int32_t length) {
    if (name.size() >= archive_field_limit) return false;
    char digits[16];
    const auto digit_count = static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(length)));
    bool written = platform().write_file(archive, name.c_str(), name.size() + 1) &&
                   platform().write_file(archive, digits, digit_count + 1);
    char buffer[archive_chunk_size];
    std::int32_t copied = 0;
    bool whole = true;
    while (written && copied < length) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int32_t>(archive_chunk_size, length - copied));
        const std::size_t got = platform().read_file(source, buffer, wanted);
        std::memset(buffer + got, 0, wanted - got);
        whole = whole && got == wanted;
        written = platform().write_file(archive, buffer, wanted);
        copied += static_cast<std::int32_t>(wanted);
    }
    return written && whole;
}

bool next_entry(std::FILE* archive, std::int64_t& remaining, ArchiveEntry& entry, ArchiveState& state) {
    state = ArchiveState::complete;
    if (remaining == 0) return false;
    char digits[archive_field_limit];
    state = read_field(archive, remaining, entry.name);
    if (state == ArchiveState::complete) state = read_field(archive, remaining, digits);
    if (state != ArchiveState::complete) return false;
    if (!parse_length(digits, entry.length)) {
        state = ArchiveState::malformed;
        return false;
    }
    if (entry.length > remaining) {
        state = ArchiveState::truncated;
        return false;
    }
    remaining -= entry.length;
    return true;
}

ArchiveScan scan_archive(std::FILE* archive, std::int64_t length) {
    ArchiveScan scan;
    ArchiveEntry entry;
    std::int64_t remaining = length;
    while (next_entry(archive, remaining, entry, scan.state)) {
        ++scan.entries;
        if (!skip_content(archive, entry.length)) {
            scan.state = ArchiveState::truncated;
            break;
        }
    }
    std::fseek(archive, 0, SEEK_SET);
    return scan;
}

bool is_safe_entry_name(const char* name) {
    const std::size_t size = std::strlen(name);
    if (size == 0) return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 32 || std::strchr("\\/<>:\"|?*", *c) != nullptr) return false;
    }
    // A final dot also rules out "." and "..".
    if (name[size - 1] == ' ' || name[size - 1] == '.') return false;
    return !is_device_name(name);
}

UnpackResult unpack_entries(std::FILE* archive, std::int64_t length, int entries, const std::string& staging,
                            const std::string& folder,
                            const std::function<void(const std::string&, const std::string&)>& before_move) {
    // An entry is staged under its number in the archive: a short name, so
    // that any entry whose place in the folder the system accepts can be
    // staged too. A later entry of a name replaces the earlier one.
    struct Staged {
        std::string name;
        std::string path;
    };
    std::vector<Staged> staged;
    UnpackResult result;
    ArchiveEntry entry;
    ArchiveState state;
    std::int64_t remaining = length;
    for (int i = 0; i < entries && next_entry(archive, remaining, entry, state); ++i) {
        // A name the system could never create, even where it is safe,
        // would otherwise fail the transfer at every try.
        if (!is_safe_entry_name(entry.name) || folder.size() + 1 + std::strlen(entry.name) > platform().longest_path()) {
            TRACE(BUG, "  entry %s of %ld bytes read past", entry.name, static_cast<long>(entry.length));
            ++result.passed;
            if (skip_content(archive, entry.length)) continue;
        } else {
            const std::string staged_path = staging + "\\" + std::to_string(i);
            if (stage_entry(archive, entry, staged_path)) {
                const auto earlier = std::find_if(staged.begin(), staged.end(), [&](const Staged& file) {
                    return equal_fold_case(file.name, entry.name);
                });
                if (earlier == staged.end()) {
                    staged.push_back({entry.name, staged_path});
                } else {
                    FIL_Des(earlier->path);
                    earlier->path = staged_path;
                }
                continue;
            }
        }
        result.failed = true;
        result.failed_entry = entry.name;
        break;
    }
    std::size_t moved = 0;
    for (; !result.failed && moved < staged.size(); ++moved) {
        if (before_move) before_move(staged[moved].name, staged[moved].path);
        if (!platform().replace_file(staged[moved].path, folder + "\\" + staged[moved].name)) {
            TRACE(BUG, "  %s cannot take its place in %s", staged[moved].name.c_str(), folder.c_str());
            result.failed = true;
            result.failed_entry = staged[moved].name;
            break;
        }
    }
    result.written = static_cast<int>(moved);
    for (; moved < staged.size(); ++moved) FIL_Des(staged[moved].path);
    return result;
}

std::string unpack_staging_folder() { return exchange_path("Tmp\\Unpack"); }

void clear_unpack_staging() {
    if (platform().folder_exists(unpack_staging_folder())) FIL_DelAll(unpack_staging_folder(), "*");
}

void Pack(const std::string& Nom_Fichier, int Type) { Pack(Nom_Fichier, Type, archive_of(Type)); }

void Pack(const std::string& Nom_Fichier, int Type, const std::string& archive_path) {
    TRACE(BUG, "==>Pack(%s,%d)", Nom_Fichier.c_str(), Type);
    const std::string source = source_folder(Type) + "\\" + Nom_Fichier;
    if (FIL_Existe(source) == 0) return;
    std::FILE* in = platform().open_file(source, "rb");
    const std::int64_t length = in != nullptr ? platform().stream_length(in) : -1;
    if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) {
        // The archive goes without this file rather than hold the start-up.
        TRACE(BUG, "  %s cannot be packed (length=%lld)", source.c_str(), static_cast<long long>(length));
        if (in != nullptr) platform().close_file(in);
        return;
    }
    std::FILE* archive = open_shared_file(archive_path, "ab");
    const bool written = write_entry(archive, Nom_Fichier, in, static_cast<std::int32_t>(length));
    const bool closed = platform().close_file(archive);
    platform().close_file(in);
    TRACE(BUG, "  length=%lld written=%d", static_cast<long long>(length), written && closed ? 1 : 0);
}

int Pack_All(const std::string& pattern, int Type) { return Pack_All(pattern, Type, archive_of(Type)); }

int Pack_All(const std::string& pattern, int Type, const std::string& archive) {
    TRACE(BUG, "==>Pack_All(%s,%d)", pattern.c_str(), Type);
    auto search = find_files(data_directory() + pattern);
    if (!search) return 0;
    do {
        Pack(search->name(), Type, archive);
    } while (search->next());
    return 1;
}

namespace {

enum class Attempt { done, share_lost };

// What the handheld sent could not be read or written whole: the transfer is
// its only whole copy, and stays, neither deleted nor blacklisted. A data
// directory gone meanwhile is a lost share, which the network-loss window
// waits out; anything else (a full disk, a file another program holds) is
// tried again after the settle time.
Attempt keep_transfer(const HandheldFiles& files, const std::string& path, const char* why) {
    if (FIL_Existe_Rep(data_directory()) == 0) {
        TRACE(BUG, "  %s %s: the data directory is gone", path.c_str(), why);
        return Attempt::share_lost;
    }
    TRACE(BUG, "  %s %s: kept and tried again later", path.c_str(), why);
    hold_back_transfer(files.transfer);
    return Attempt::done;
}

// Unpacks the transfer once it can be taken from its writer, then deletes it
// through the same open, so that what goes is exactly what was read.
Attempt unpack_transfer(const HandheldFiles& files, const std::string& path) {
    const GuardedOpen taken = platform().open_for_taking(path);
    if (taken.answer == OpenAnswer::held) {
        // A handheld still writing it over the share: its size and time can
        // look settled from the share's cache, and it may even end on an
        // entry's end. It is neither taken nor blacklisted yet.
        TRACE(BUG, "  %s is still open to its writer: taken once quiet", path.c_str());
        wait_for_writer(files.transfer);
        return Attempt::done;
    }
    if (taken.answer == OpenAnswer::missing && FIL_Existe_Rep(data_directory()) == 1) {
        forget_transfer(files.transfer);
        return Attempt::done;
    }
    if (taken.answer != OpenAnswer::opened) return keep_transfer(files, path, "cannot be opened");

    std::FILE* archive = taken.stream;
    const std::int64_t length = platform().stream_length(archive);
    const ArchiveScan scan = length < 0 ? ArchiveScan{ArchiveState::unreadable, 0} : scan_archive(archive, length);
    TRACE(BUG, "  length=%lld entries=%d state=%s", static_cast<long long>(length), scan.entries,
          state_text(scan.state));
    if (scan.state == ArchiveState::unreadable) {
        platform().close_file(archive);
        return keep_transfer(files, path, "cannot be read whole");
    }
    if (scan.state == ArchiveState::truncated && !transfer_stays_cut_short(files.transfer)) {
        // Still being written: looked at again once it has changed.
        platform().close_file(archive);
        return Attempt::done;
    }

    ensure_folder(exchange_path("Tmp"));
    ensure_folder(unpack_staging_folder());
    const UnpackResult unpacked =
        unpack_entries(archive, length, scan.entries, unpack_staging_folder(), files.folder(),
                       [&](const std::string& name, const std::string& staged) {
                           supersede_waiting_files(files.folder(), name, staged);
                       });
    if (unpacked.failed) {
        platform().close_file(archive);
        TRACE(BUG, "  entry %s not written whole", unpacked.failed_entry.c_str());
        return keep_transfer(files, path, "not unpacked whole");
    }
    forget_transfer(files.transfer);
    // A transfer with an entry that could not be written is kept aside whole.
    bool stays;
    if (scan.state == ArchiveState::complete && unpacked.passed == 0) {
        stays = !platform().delete_taken(archive, path);
        platform().close_file(archive);
    } else {
        platform().close_file(archive);
        const std::string reason = scan.state == ArchiveState::complete
                                       ? std::string("holds an entry whose name no folder can hold")
                                       : std::string("transfer ") + state_text(scan.state);
        stays = !reject_file(path, files.handheld, reason);
    }
    // Only a delete or a move the system refused keeps the transfer. A name
    // still listed after a delete that succeeded is a file another program
    // holds open; it goes by itself, and a blacklist record would then have
    // the handheld's next transfer of that name deleted unseen.
    if (stays) {
        TRACE(BUG, "  %s stays in place", path.c_str());
        _Set_Black_TRF(files.transfer);
    }
    return Attempt::done;
}

}  // namespace

int UnPack(const HandheldFiles& files) {
    TRACE(BUG, "===>UnPack() %s into %s", files.transfer.c_str(), files.handheld.c_str());
    if (FIL_Existe(exchange_path("*.TRF")) == 0) return 0;
    const std::string path = exchange_path(files.transfer);
    while (unpack_transfer(files, path) == Attempt::share_lost) _Network();
    return 1;
}

}  // namespace pocket
