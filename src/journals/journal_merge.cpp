#include "journals/journal_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "handheld/intake.h"
#include "handheld/rejected.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"
#include "shared/undo_marker.h"

namespace pocket {

namespace {

// What the server reads of a journal record: its key (a 32-bit number, and
// for two kinds a NUL-terminated text as well) and its validity byte.
struct JournalKind {
    const char* extension;
    const char* check_name;
    std::size_t record_size;
    std::size_t number_offset;
    std::size_t text_offset;  // 0: the key has no text
    std::size_t validity_offset;
};

constexpr JournalKind jdc{"JDC", "_Check_Jdc", jdc_record_size, 21, 105, 296};
constexpr JournalKind lgn{"LGN", "_Check_Jdv", lgn_record_size, 21, 79, 621};
constexpr JournalKind cor{"COR", "_Check_Cor", cor_record_size, 43, 0, 112};
constexpr JournalKind voi{"VOI", "_Check_Cor", cor_record_size, 43, 0, 112};
constexpr JournalKind kinds[] = {jdc, lgn, cor, voi};

constexpr bool fits(const JournalKind& kind) {
    return kind.number_offset + 4 <= kind.record_size && kind.text_offset < kind.record_size &&
           kind.validity_offset < kind.record_size;
}
static_assert(fits(jdc) && fits(lgn) && fits(cor) && fits(voi));

// The day journal is read in blocks of about a megabyte: a journal of a busy
// day holds tens of thousands of records and is read whole for every file.
constexpr std::size_t check_block_bytes = 1 << 20;

const JournalKind* kind_of(const std::string& extension) {
    for (const JournalKind& kind : kinds) {
        if (equal_fold_case(extension, kind.extension)) return &kind;
    }
    return nullptr;
}

std::string extension_of(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A record's key, compared for equality only: the number's four bytes and
// the text up to its NUL, within the record.
struct JournalKey {
    const JournalKind& kind;
    const std::uint8_t* record;

    std::size_t text_length() const {
        const std::uint8_t* text = record + kind.text_offset;
        const std::size_t width = kind.record_size - kind.text_offset;
        const void* nul = std::memchr(text, 0, width);
        return nul == nullptr ? width : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text);
    }
    bool operator==(const JournalKey& other) const {
        if (std::memcmp(record + kind.number_offset, other.record + kind.number_offset, 4) != 0) return false;
        if (kind.text_offset == 0) return true;
        const std::size_t length = text_length();
        return length == other.text_length() &&
               std::memcmp(record + kind.text_offset, other.record + kind.text_offset, length) == 0;
    }
};

// The first record of the received file; nullopt when it cannot be read
// now (held, or a read fell short), an empty record when the file is gone
// or holds less than one.
std::optional<std::vector<std::uint8_t>> read_first_record(const JournalKind& kind, const std::string& received) {
    std::FILE* file = open_busy_file(received, "rb");
    if (file == nullptr) {
        if (FIL_Existe(received) == 1) return std::nullopt;
        return std::vector<std::uint8_t>{};
    }
    const std::int64_t length = platform().stream_length(file);
    std::vector<std::uint8_t> record(kind.record_size);
    const bool whole = read_exactly(file, record.data(), record.size());
    platform().close_file(file);
    if (whole) return record;
    if (length < 0 || length >= static_cast<std::int64_t>(kind.record_size)) return std::nullopt;
    return std::vector<std::uint8_t>{};
}

// Whether the day journal holds a record of the same key; nullopt when it
// cannot be read whole: a duplicate check cut short by a read error would
// merge a journal twice.
std::optional<bool> journal_holds_key(const JournalKind& kind, const std::string& day_journal,
                                      const std::vector<std::uint8_t>& first) {
    std::FILE* file = open_busy_file(day_journal, "rb");
    if (file == nullptr) {
        if (FIL_Existe(day_journal) == 0) return false;
        return std::nullopt;
    }
    // Straight from the file into the block: the stream's own buffer would
    // only copy every byte once more.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::int64_t length = platform().stream_length(file);
    if (length < 0) {
        platform().close_file(file);
        return std::nullopt;
    }
    const std::int64_t count = length / static_cast<std::int64_t>(kind.record_size);
    const std::size_t block_records = check_block_bytes / kind.record_size;
    std::vector<std::uint8_t> block(block_records * kind.record_size);
    const JournalKey wanted{kind, first.data()};
    std::optional<bool> found = false;
    for (std::int64_t done = 0; done < count && found == false;) {
        const auto records = static_cast<std::size_t>(std::min<std::int64_t>(block_records, count - done));
        if (!read_exactly(file, block.data(), records * kind.record_size)) {
            TRACE(GCH, "  %s not read whole", day_journal.c_str());
            found = std::nullopt;
            break;
        }
        for (std::size_t i = 0; i < records && found == false; ++i) {
            found = JournalKey{kind, &block[i * kind.record_size]} == wanted;
        }
        done += static_cast<std::int64_t>(records);
    }
    platform().close_file(file);
    return found;
}

int check_journal(const JournalKind& kind, const std::string& received, const std::string& day_journal) {
    TRACE(GCH, "@@@%s(%s,%s)", kind.check_name, received.c_str(), day_journal.c_str());
    if (FIL_Existe(day_journal) == 0) return 1;
    if (FIL_Existe(received) == 0) return 0;
    Autorise_Acces2();
    const auto first = read_first_record(kind, received);
    Init_Jeton2();
    if (!first) return -1;
    if (first->empty() || (*first)[kind.validity_offset] == 0) {
        TRACE(GCH, "  first record %s", first->empty() ? "missing" : "not valid");
        return 0;
    }
    Autorise_Acces();
    const std::optional<bool> duplicate = journal_holds_key(kind, day_journal, *first);
    Init_Jeton();
    if (!duplicate) return -1;
    TRACE(GCH, "  duplicate=%d", *duplicate ? 1 : 0);
    return *duplicate ? 0 : 1;
}

// The day journal's path, its folders RESULT, year and month made as needed.
std::string day_journal_path(const std::string& day, const std::string& suffix) {
    std::string folder = data_directory() + "RESULT";
    ensure_folder(folder);
    folder += "\\" + day.substr(6, 2);
    ensure_folder(folder);
    folder += "\\" + day.substr(3, 2);
    ensure_folder(folder);
    return folder + "\\" + day + suffix;
}

// Merges one received file, or refuses or rejects it.
void merge_file(const HandheldFiles& files, const JournalKind& kind, const std::string& suffix, const std::string& name) {
    const std::string path = files.path(name);
    const std::string day = day_name_of(name);
    TRACE(BUG, "  %s day=%s", name.c_str(), day.c_str());
    // The day becomes two folders and a file name: anything but dd-mm-yy
    // could lead outside RESULT.
    if (!is_day_name(day)) {
        reject_file(path, files.handheld, "the name gives no day dd-mm-yy");
        return;
    }
    // A part record would shift every record appended after it.
    const std::optional<std::int32_t> length = file_length(path);
    if (!length) {
        TRACE(BUG, "  held by another program: kept");
        return;
    }
    if (*length < 0) return;
    if (*length % static_cast<std::int32_t>(kind.record_size) != 0) {
        reject_file(path, files.handheld,
                    std::to_string(*length) + " bytes, not a whole number of " + std::to_string(kind.record_size) +
                        "-byte records");
        return;
    }
    const std::string day_journal = day_journal_path(day, suffix);
    Autorise_Acces();
    if (!settle_pending_change(reject_file)) {
        Init_Jeton();
        TRACE(BUG, "  an earlier change waits to be taken back: kept");
        return;
    }
    const int check = check_journal(kind, path, day_journal);
    if (check == -1) {
        Init_Jeton();
        TRACE(BUG, "  not checked whole: kept");
        return;
    }
    if (check == 0) {
        Init_Jeton();
        FIL_Des(path);
        TRACE(BUG, "  refused");
        return;
    }
    // The check took and let go of the table-folder token itself (the
    // tokens are not counted): the point-of-sale program reads the day
    // journals, and the append runs under the token again.
    Autorise_Acces();
    const bool merged = append_under_marker(path, files.handheld, day_journal);
    Init_Jeton();
    TRACE(BUG, "  %s %s", merged ? "merged into" : "kept, not merged into", day_journal.c_str());
}

}  // namespace

std::string day_name_of(const std::string& file_name) {
    const std::size_t first = file_name.find('-');
    if (first == std::string::npos) return std::string();
    const std::size_t start = first + 1;
    std::size_t cut = first;
    for (int dash = 0; dash < 3; ++dash) {
        cut = file_name.find('-', cut + 1);
        if (cut == std::string::npos) {
            return file_name.size() > start ? file_name.substr(start, file_name.size() - 1 - start) : std::string();
        }
    }
    return file_name.substr(start, cut - start);
}

bool is_day_name(const std::string& day) {
    if (day.size() != 8) return false;
    for (std::size_t i = 0; i < day.size(); ++i) {
        const bool dash_place = i == 2 || i == 5;
        if (dash_place ? day[i] != '-' : (day[i] < '0' || day[i] > '9')) return false;
    }
    return true;
}

int _Check_Jdc(const std::string& received, const std::string& day_journal) {
    return check_journal(jdc, received, day_journal);
}

int _Check_Jdv(const std::string& received, const std::string& day_journal) {
    return check_journal(lgn, received, day_journal);
}

int _Check_Cor(const std::string& received, const std::string& day_journal) {
    return check_journal(cor, received, day_journal);
}

void Add_Journaux(const HandheldFiles& files, const std::string& pattern) {
    auto search = find_files(files.path(pattern));
    if (!search) return;
    TRACE(BUG, "@@@Add_Journaux(%s)", pattern.c_str());
    const JournalKind* kind = kind_of(extension_of(pattern));
    if (kind == nullptr) return;
    // "*.JDC" gives the day journals' ".JDC".
    const std::string suffix = pattern.substr(1);
    Autorise_Acces2();
    do {
        merge_file(files, *kind, suffix, search->name());
    } while (search->next());
    search.reset();
    Init_Jeton2();
}

}  // namespace pocket
