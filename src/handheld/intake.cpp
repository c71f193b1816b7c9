#include "handheld/intake.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "handheld/archive.h"
#include "handheld/connections.h"
#include "handheld/handheld_name.h"
#include "handheld/settling.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket {

std::string HandheldFiles::folder() const { return exchange_path(handheld); }

std::string HandheldFiles::path(const std::string& name) const { return folder() + "\\" + name; }

namespace {

using NameRecord = std::array<std::uint8_t, name_log_record_size>;
static_assert(sizeof(NameRecord) == 255);
static_assert(name_log_name_limit + 1 == sizeof(NameRecord));

// The log's whole records; a partial record at the end is not one. A read
// that fails half way is read again, never taken for the log's end: a name
// missed there would have a file handled twice. None when there is no log.
std::vector<NameRecord> records_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<NameRecord> records(bytes.size() / name_log_record_size);
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * name_log_record_size), name_log_record_size,
                    records[i].begin());
    }
    return records;
}

std::vector<NameRecord> read_records(const std::string& path) {
    const auto bytes = read_shared_file(path);
    return bytes ? records_of(*bytes) : std::vector<NameRecord>{};
}

// The number of the first record that holds the name (exactly, byte for
// byte), or -1.
long find_record(const std::vector<NameRecord>& records, const std::string& name) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (read_text(records[i].data(), 0, name_log_record_size) == name) return static_cast<long>(i);
    }
    return -1;
}

// Puts a name that fits a record into the log: 1 added, 0 already there. The
// logs belong to the server alone; one that exists but cannot be opened is
// held by another program or out of reach with the network, and is waited for
// rather than passed over, so that no name is lost or recorded twice.
// With `copy`, the log as it was found is copied there first.
int record_name(const std::string& path, const std::string& name, const char* copy = nullptr) {
    NameRecord record;
    write_text(record.data(), 0, record.size(), name);
    if (FIL_Existe(path) == 0 && create_missing_file(path, record.data(), record.size())) {
        TRACE(BUG, "  %s created", path.c_str());
        return 1;
    }
    const auto bytes = read_shared_file(path);
    if (copy != nullptr && bytes) {
        // For the installer's eyes only: made from the bytes just read, and
        // left to the cache.
        PendingFile copied = PendingFile::attempt(copy, Push::left_to_cache);
        copied.write(bytes->data(), bytes->size());
        if (!copied.close()) TRACE(BUG, "  %s not copied to %s", path.c_str(), copy);
    }
    const std::vector<NameRecord> records = bytes ? records_of(*bytes) : std::vector<NameRecord>{};
    if (find_record(records, name) >= 0) {
        TRACE(BUG, "  already in %s", path.c_str());
        return 0;
    }
    // The record goes right after the last whole one: a partial record left
    // at the end is overwritten, and every record stays on its boundary.
    std::FILE* log = open_shared_file(path, "r+b");
    const bool written = log != nullptr &&
                         std::fseek(log, static_cast<long>(records.size() * name_log_record_size), SEEK_SET) == 0 &&
                         platform().write_file(log, record.data(), record.size());
    if (log == nullptr || !platform().close_file(log) || !written) {
        TRACE(BUG, "  record of %s not written whole", name.c_str());
    }
    TRACE(BUG, "  record=%ld added", static_cast<long>(records.size()));
    return 1;
}

// Writes the log anew, beside and then into place: a kill or a failed write
// leaves the records it held before, never a part of them.
void rewrite_records(const std::string& path, const std::vector<NameRecord>& records) {
    std::vector<std::uint8_t> bytes;
    for (const NameRecord& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
    write_whole_file(path, bytes.data(), bytes.size());
}

// Takes the record at `index` out of the log, the later ones moving up.
void remove_record(const std::string& path, long index) {
    std::vector<NameRecord> records = read_records(path);
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return;
    records.erase(records.begin() + index);
    rewrite_records(path, records);
    TRACE(BUG, "  record=%ld taken off %s", index, path.c_str());
}

}  // namespace

int _Scan_Receive_Pocket(HandheldFiles& selected) {
    selected = {};
    const auto search = find_files(exchange_path("*.TRF"));
    if (!search) {
        forget_transfers_except({});
        return 0;
    }
    TRACE(BUG, "==>_Scan_Receive_Pocket()");
    // Each transfer that cannot be taken now is passed over, so that it never
    // holds up the ones after it. Once every transfer was looked at, those
    // no longer there are forgotten.
    std::vector<std::string> seen;
    do {
        const std::string name = search->name();
        seen.push_back(name);
        TRACE(BUG, "  transfer=%s", name.c_str());
        if (_Check_Black_TRF(name) == 1) continue;
        if (name.size() > name_log_name_limit) {
            // It could not be blacklisted should it fail: it is left in place.
            TRACE(BUG, "  name longer than %d: passed over", static_cast<int>(name_log_name_limit));
            continue;
        }
        const auto stamp = platform().file_stamp(exchange_path(name));
        if (!stamp) continue;  // taken away meanwhile
        if (!transfer_has_settled(name, *stamp)) {
            TRACE(BUG, "  not quiet for its settle time yet: passed over");
            continue;
        }
        const std::string handheld = handheld_name_of(name);
        if (_Check_Autorisation_Connexion(handheld, 1) == 0) {
            _Msg_Pocket_Notallowed(handheld, 1);
            continue;
        }
        selected = {handheld, name};
        ensure_folder(selected.folder());
        TRACE(BUG, "  handheld=%s", handheld.c_str());
        return 1;
    } while (search->next());
    forget_transfers_except(seen);
    return 0;
}

int _Check_Black_TRF(const std::string& name) {
    TRACE(BUG, "==>_Check_Black_TRF(%s)", name.c_str());
    const std::string path = exchange_path(blacklist_name);
    if (FIL_Existe(path) == 0) return 0;
    const long records = find_record(read_records(path), name);
    if (records < 0) return 0;
    TRACE(BUG, "  blacklisted at record=%ld", records);
    // A handheld names every transfer alike: once the failed one is deleted,
    // its name is taken off the list so that the next transfer of that
    // handheld is unpacked, not deleted unseen. The delete call's answer
    // counts, not the listing, which keeps a deleted file in view while
    // another program holds it open.
    if (FIL_Des(exchange_path(name)) == 0) remove_record(path, records);
    return 1;
}

bool prune_blacklist() {
    TRACE(BUG, "==>prune_blacklist()");
    const std::string path = exchange_path(blacklist_name);
    if (FIL_Existe(path) == 0) return false;
    std::vector<NameRecord> kept;
    for (const NameRecord& record : read_records(path)) {
        const std::string name = read_text(record.data(), 0, record.size());
        if (FIL_Des(exchange_path(name)) == 0) continue;
        TRACE(BUG, "  %s cannot be deleted: stays blacklisted", name.c_str());
        kept.push_back(record);
    }
    if (kept.empty()) return false;
    rewrite_records(path, kept);
    return true;
}

int _Set_Black_TRF(const std::string& name) {
    TRACE(BUG, "==>_Set_Black_TRF(%s)", name.c_str());
    if (name.size() > name_log_name_limit) return 0;
    return record_name(exchange_path(blacklist_name), name);
}

int _Check_Log_Fichier(const std::string& name) {
    TRACE(BUG, "==>_Check_Log_Fichier(%s)", name.c_str());
    // A name no record can hold could never be recognised again: the file is
    // left alone rather than risk handling it twice.
    if (name.size() > name_log_name_limit) return 0;
    return record_name(exchange_path(processed_log_name), name, processed_log_copy_name);
}

}  // namespace pocket
