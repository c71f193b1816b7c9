#include "journals/stock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "handheld/intake.h"
#include "handheld/rejected.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"
#include "shared/token_lock.h"
#include "shared/undo_marker.h"

namespace pocket {

namespace {

// Received files whose work was kept back, nothing of it applied, after
// their names went into the processed-files log: by the log alone they would
// be deleted unapplied the next time they are found.
std::set<std::string> kept_back;

// A record's key, the letters a to z taken as capitals: its length and a
// hash of it, taken in one loop for every record of the stock file. The key
// itself is spelt out only for the few whose hash a movement shares.
class FoldedKey {
public:
    explicit FoldedKey(const std::uint8_t* record) : text_(record + stock_key_offset) {
        // A rotation and an exclusive or a character, one multiplication at
        // the end: the loop waits on no multiplication.
        std::size_t length = 0;
        std::uint64_t hash = 0;
        for (; length < stock_key_width && text_[length] != 0; ++length) {
            const std::uint8_t c = text_[length];
            hash = std::rotl(hash, 7) ^ (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        length_ = length;
        hash_ = (hash ^ length) * 0x9E3779B97F4A7C15ULL;
    }
    std::uint64_t hash() const { return hash_; }
    std::string text() const {
        std::string folded(reinterpret_cast<const char*>(text_), length_);
        for (char& c : folded) c = fold_case(c);
        return folded;
    }

private:
    const std::uint8_t* text_;
    std::size_t length_;
    std::uint64_t hash_;
};

std::string stock_folder() { return data_directory() + "STOCK"; }

// About a megabyte of stock records: as much as a file server hands over in
// one answer.
constexpr std::size_t records_per_slice = (std::size_t{1} << 20) / stock_record_size;

// Movements by folded key, each key's in their order. Most stock records
// are moved by none: a bit per slice of the keys' hashes turns those away
// before any look-up.
class MovementsByKey {
public:
    void add(const FoldedKey& key, std::size_t movement) {
        moved_[slot(key)] = true;
        by_key_[key.text()].push_back(movement);
    }
    const std::vector<std::size_t>* find(const FoldedKey& key) const {
        if (!moved_[slot(key)]) return nullptr;
        const auto found = by_key_.find(key.text());
        return found == by_key_.end() ? nullptr : &found->second;
    }

private:
    // The hash's upper bits, which its last multiplication mixes best.
    static std::size_t slot(const FoldedKey& key) { return static_cast<std::size_t>(key.hash() >> 48); }
    std::bitset<65536> moved_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
};

std::int16_t quantity_of(const std::uint8_t* record) { return read_int16(record, stock_quantity_offset); }

// A quantity beyond the signed 16-bit field stops at its end rather than
// wrap round to the other sign.
std::int16_t saturated(std::int32_t value, const std::uint8_t* record) {
    const std::int32_t kept = std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                       std::numeric_limits<std::int16_t>::max());
    if (kept != value) {
        TRACE(VEN, "  quantity of %s would be %ld: kept at %ld",
              read_text(record, stock_key_offset, stock_key_width).c_str(), static_cast<long>(value),
              static_cast<long>(kept));
    }
    return static_cast<std::int16_t>(kept);
}

// Reads every whole record of a file open at its start; a part record at
// the end is left out. False when a read falls short.
bool read_records(std::FILE* file, std::vector<std::uint8_t>& records) {
    const std::int64_t length = platform().stream_length(file);
    if (length < 0) return false;
    records.resize(static_cast<std::size_t>(length) / stock_record_size * stock_record_size);
    return read_exactly(file, records.data(), records.size());
}

const std::uint8_t* record_at(const std::vector<std::uint8_t>& records, std::size_t index) {
    return records.data() + index * stock_record_size;
}

// The stock file is read once, a slice at a time, and every movement
// applied in memory; only the records that change are written back, in
// place: the point-of-sale program may hold the file open, so it is never
// replaced. Each stock record takes the movements of its key in their order,
// as a pass of every movement over every record would leave it.
bool subtract_movements(const HandheldFiles& files, const std::string& path, const std::string& stock, std::FILE* file,
                        std::int64_t length, const std::vector<std::uint8_t>& movements) {
    // Straight between the file and memory: a stream buffer would copy the
    // file once more, and refill itself at every record written back.
    std::setvbuf(file, nullptr, _IONBF, 0);
    MovementsByKey moved_by_key;
    const std::size_t moved_count = movements.size() / stock_record_size;
    for (std::size_t i = 0; i < moved_count; ++i) moved_by_key.add(FoldedKey(record_at(movements, i)), i);

    // A part record at the end is left out.
    const std::size_t stock_count = static_cast<std::size_t>(length) / stock_record_size;
    PendingChange change =
        records_change(path, files.handheld, stock, static_cast<std::int32_t>(stock_count * stock_record_size),
                       static_cast<std::int32_t>(stock_record_size));
    // Each slice is looked through while the processor still holds it, and
    // no copy of the whole file is kept.
    std::vector<std::uint8_t> slice(std::min(stock_count, records_per_slice) * stock_record_size);
    for (std::size_t first = 0; first < stock_count; first += records_per_slice) {
        const std::size_t count = std::min(records_per_slice, stock_count - first);
        if (!read_exactly(file, slice.data(), count * stock_record_size)) {
            platform().close_file(file);
            TRACE(VEN, "  %s not read whole", stock.c_str());
            return false;
        }
        for (std::size_t s = 0; s < count; ++s) {
            const std::uint8_t* record = record_at(slice, s);
            const std::vector<std::size_t>* moved = moved_by_key.find(FoldedKey(record));
            if (moved == nullptr) continue;
            std::int16_t quantity = quantity_of(record);
            for (std::size_t i : *moved) quantity = saturated(quantity - quantity_of(record_at(movements, i)), record);
            if (quantity == quantity_of(record)) continue;
            RecordChange changed;
            changed.position = static_cast<std::int32_t>(first + s);
            changed.before.assign(record, record + stock_record_size);
            changed.after = changed.before;
            write_int16(changed.after.data(), stock_quantity_offset, quantity);
            change.records.push_back(std::move(changed));
        }
    }
    TRACE(VEN, "  movements=%ld stock records=%ld changed=%ld", static_cast<long>(moved_count),
          static_cast<long>(stock_count), static_cast<long>(change.records.size()));
    std::vector<FilePiece> pieces;
    pieces.reserve(change.records.size());
    for (const RecordChange& record : change.records) {
        pieces.push_back({static_cast<std::int64_t>(record.position) * static_cast<std::int64_t>(stock_record_size),
                          record.after.data(), stock_record_size});
    }
    const bool applied = apply_under_marker(change, [&] {
        bool written = platform().write_pieces(file, pieces) && platform().sync_file(file);
        written = platform().close_file(file) && written;
        file = nullptr;
        return written;
    });
    if (file != nullptr) platform().close_file(file);
    return applied;
}

// No stock file yet, or one without a byte: it is filled with the movements,
// their quantities negated, every other byte as received. `file` is the stock
// file open to write, empty.
bool fill_stock(const HandheldFiles& files, const std::string& path, const std::string& stock, std::FILE* file, std::vector<std::uint8_t> records) {
    for (std::size_t i = 0; i < records.size() / stock_record_size; ++i) {
        std::uint8_t* record = records.data() + i * stock_record_size;
        write_int16(record, stock_quantity_offset, saturated(-std::int32_t{quantity_of(record)}, record));
    }
    TRACE(VEN, "  %s filled with %ld records", stock.c_str(), static_cast<long>(records.size() / stock_record_size));
    const PendingChange change = append_change(path, files.handheld, stock, 0, std::move(records));
    const bool applied = apply_under_marker(change, [&] {
        const bool written = platform().write_file(file, change.added.data(), change.added.size()) &&
                             platform().sync_file(file);
        const bool closed = platform().close_file(file);
        file = nullptr;
        // The stock file may have been made just now: its name must outlive
        // a power cut as well.
        return closed && written && platform().sync_folder(stock_folder());
    });
    if (file != nullptr) platform().close_file(file);
    return applied;
}

}  // namespace

void _Ajoute_Stock(const HandheldFiles& files, const std::string& path) {
    TRACE(VEN, "@@@_Ajoute_Stock(%s)", path.c_str());
    const std::string stock = stock_folder() + "\\STOCKS.DAT";
    std::FILE* in = open_busy_file(path, "rb");
    if (in == nullptr && FIL_Existe(path) == 0) return;
    std::vector<std::uint8_t> movements;
    const bool read = in != nullptr && read_records(in, movements);
    if (in != nullptr) platform().close_file(in);
    if (!read) {
        TRACE(VEN, "  %s cannot be read whole: kept", path.c_str());
        kept_back.insert(path);
        return;
    }
    if (movements.empty()) {
        TRACE(VEN, "  shorter than one record: deleted");
        FIL_Des(path);
        return;
    }
    // An existing stock file is read and written in place. Only one that is
    // not there is opened to append: a missing one is made, and one that a
    // search failed to see is never cut. One made here and left empty by a
    // kill is filled the next time, as a missing one would be.
    std::FILE* file = open_busy_file(stock, "r+b");
    bool appends = false;
    if (file == nullptr && FIL_Existe(stock) == 0) {
        ensure_folder(stock_folder());
        file = open_busy_file(stock, "ab");
        appends = true;
    }
    const std::int64_t length = file == nullptr ? -1 : platform().stream_length(file);
    bool applied = false;
    if (file == nullptr) {
        TRACE(VEN, "  %s held by another program", stock.c_str());
    } else if (length < 0) {
        TRACE(VEN, "  length of %s not read", stock.c_str());
        platform().close_file(file);
    } else if (length == 0) {
        applied = fill_stock(files, path, stock, file, std::move(movements));
    } else if (appends) {
        TRACE(VEN, "  %s appeared meanwhile: taken the next time", stock.c_str());
        platform().close_file(file);
    } else {
        applied = subtract_movements(files, path, stock, file, length, movements);
    }
    if (!applied) kept_back.insert(path);
}

void _Ajoute_Control(const HandheldFiles& files, const std::string& path) {
    TRACE(VEN, "@@@_Ajoute_Control(%s)", path.c_str());
    const std::string folder = data_directory() + "Control";
    ensure_folder(folder);
    if (FIL_Existe(path) == 1 && !append_under_marker(path, files.handheld, folder + "\\STOCKS.DAT")) {
        kept_back.insert(path);
    }
}

void Consolide_Stock(const HandheldFiles& files, const std::string& pattern, int control) {
    auto search = find_files(files.path(pattern));
    if (!search) return;
    TRACE(VEN, "@@@Consolide_Stock(%s,%d)", pattern.c_str(), control);
    do {
        const std::string name = search->name();
        const std::string path = files.path(name);
        Autorise_Acces2();
        Autorise_Acces();
        // A change that could not be taken back holds every further change
        // until it is: this file and the ones after it wait for a later pass.
        if (!settle_pending_change(reject_file)) {
            Init_Jeton();
            TRACE(VEN, "  an earlier change waits to be taken back: %s kept", name.c_str());
            break;
        }
        const bool retried = kept_back.erase(path) > 0;
        if (name.size() > name_log_name_limit) {
            // The processed-files log cannot hold its name: taken, it could
            // be taken again; deleted, it would be lost.
            Init_Jeton();
            reject_file(path, files.handheld, "name longer than the processed-files log holds");
        } else if (_Check_Log_Fichier(name) == 1 || retried) {
            // The received file goes, with its undo marker, while the token
            // still keeps the point-of-sale program from the stock file: a
            // change taken back after a kill is then exactly this one.
            if (control == 0) {
                _Ajoute_Stock(files, path);
            } else {
                _Ajoute_Control(files, path);
            }
            Init_Jeton();
        } else {
            Init_Jeton();
            TRACE(VEN, "  %s taken before: deleted", name.c_str());
            FIL_Des(path);
        }
    } while (search->next());
    search.reset();
    Init_Jeton2();
}

}  // namespace pocket
