// pocket-sim's inspectors, for installers: the files the server shares with
// the point-of-sale program and the handhelds, shown record by record as a
// table of text, or as JSON for scripts. Texts of the Windows code page come
// out in UTF-8.
#include "inspectors.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "destinations/ansi_text.h"
#include "handheld/connections.h"
#include "handheld/rejected.h"
#include "journals/journal_merge.h"
#include "journals/stock.h"
#include "platform/platform.h"
#include "pocket_sim.h"
#include "shared/record_bytes.h"
#include "tables/table_plan.h"

namespace pocket::sim {
namespace {

using runtime::utf8_from_ansi;

// The flag decides the form in both outputs: print_text aligns numbers to the right, and
// print_json writes their text without quotes, so a cell marked as a number must hold a plain
// decimal number.
struct Cell {
    std::string text;  // UTF-8
    bool number = false;
};

// What an inspector shows: named columns, one row per record, and a note
// (bytes past the last whole record, say).
struct Listing {
    std::string subject;  // the file or files shown
    // Column titles, which json_key also turns into the keys of each JSON record. Every row needs
    // exactly as many cells as there are columns, because print_json indexes the cells by column
    // and print_text indexes the widths by cell.
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
    std::string note;
};

// For texts read from records and for file names, which are in the Windows code page. A string
// that is already UTF-8 goes straight into a Cell, or it would be converted twice.
Cell text(const std::string& ansi) { return {utf8_from_ansi(ansi), false}; }
Cell number(long long value) { return {std::to_string(value), true}; }

std::string json_string(const std::string& utf8) {
    std::string quoted = "\"";
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            // The cast to unsigned just below matters where char is signed: the bytes of an
            // accented letter would be negative there, pass for less than 0x20 and be escaped one
            // by one.
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// "Last name" -> "last_name": the column's key in JSON.
std::string json_key(const std::string& column) {
    std::string key;
    // Folds only A to Z, whatever the locale, so renaming a column title also renames the key that
    // scripts look up.
    for (const char c : column) key += c == ' ' ? '_' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return key;
}

void print_json(const Listing& listing) {
    std::printf("{\"source\": %s, \"records\": [", json_string(listing.subject).c_str());
    for (std::size_t row = 0; row < listing.rows.size(); ++row) {
        // The comma goes before each record but the first, so none trails after the last. With no
        // rows the array closes at once as [].
        std::printf("%s\n  {", row == 0 ? "" : ",");
        for (std::size_t column = 0; column < listing.columns.size(); ++column) {
            const Cell& cell = listing.rows[row][column];
            // The temporary strings behind these c_str() calls live until the whole printf call
            // ends, so the pointers stay valid while it prints.
            std::printf("%s%s: %s", column == 0 ? "" : ", ", json_string(json_key(listing.columns[column])).c_str(),
                        cell.number ? cell.text.c_str() : json_string(cell.text).c_str());
        }
        std::printf("}");
    }
    std::printf("%s]", listing.rows.empty() ? "" : "\n");
    if (!listing.note.empty()) std::printf(", \"note\": %s", json_string(listing.note).c_str());
    std::printf("}\n");
}

void print_text(const Listing& listing) {
    // Widths are measured over the titles and all rows before anything is printed. They use
    // utf8_width, not the byte count, because an accented letter takes more than one byte and
    // would push its column out of line.
    std::vector<std::size_t> widths;
    for (const std::string& column : listing.columns) widths.push_back(runtime::utf8_width(column));
    for (const auto& row : listing.rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], runtime::utf8_width(row[column].text));
        }
    }
    const auto print_row = [&](const std::vector<Cell>& row) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            // This unsigned subtraction can't wrap, since the width is the largest of the column.
            // In a column 8 wide, titled "Quantity", the number 12 gets 6 spaces before it.
            const std::string padding(widths[column] - runtime::utf8_width(row[column].text), ' ');
            line += column == 0 ? "" : "  ";
            line += row[column].number ? padding + row[column].text : row[column].text + padding;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    };
    std::printf("%s: %zu records\n", listing.subject.c_str(), listing.rows.size());
    std::vector<Cell> header;
    for (const std::string& column : listing.columns) header.push_back({column, false});
    if (!listing.rows.empty()) print_row(header);
    for (const auto& row : listing.rows) print_row(row);
    if (!listing.note.empty()) std::printf("%s\n", listing.note.c_str());
}

// Gives nullopt only when the file can't be opened. A length that can't be told, reported as
// negative, counts as 0 and gives an empty string.
std::optional<std::string> read_whole(const std::string& path) {
    std::FILE* file = platform().open_file(path, "rb");
    if (file == nullptr) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(platform().stream_length(file), 0)), '\0');
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    platform().close_file(file);
    // Fewer bytes than the length announced may arrive, for instance if the file was cut
    // meanwhile. Trimming keeps the zero filler from being taken for records.
    bytes.resize(got);
    return bytes;
}

// Calls `show` on each whole record of a file of fixed-size records.
template <typename Show>
bool list_records(Listing& listing, const std::string& path, std::size_t size, Show show) {
    const std::optional<std::string> bytes = read_whole(path);
    if (!bytes) return false;
    listing.subject = path;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    // The bound guarantees `show` a full `size` bytes at its pointer, which is valid only during
    // the call. With records of 100 bytes, a file of 250 gives records 0 and 1 at offsets 0 and
    // 100, and a note about the last 50 bytes.
    for (std::size_t at = 0; at + size <= bytes->size(); at += size) show(data + at, at / size);
    if (const std::size_t rest = bytes->size() % size; rest != 0) {
        listing.note = std::to_string(rest) + " bytes after the last whole record, which nobody reads";
    }
    return true;
}

int show(const Listing& listing, bool json) {
    json ? print_json(listing) : print_text(listing);
    return done;
}

// The case is folded so that a .jdc file is looked up like a .JDC one. A path without a dot gives
// an empty extension, which matches no journal kind.
std::string extension_of(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : extension) c = fold_case(c);
    return extension;
}

// "date time", either part left out when the record has none.
std::string opened(const Table& record) {
    const std::string date = record.text(Table::Date_Ouverture);
    const std::string time = record.text(Table::Heure_Ouverture);
    return date.empty() || time.empty() ? date + time : date + " " + time;
}

}  // namespace

int show_plan(const std::string& path, bool json) {
    Listing listing;
    listing.columns = {"Record", "Table", "State", "Covers", "Point", "Place", "Place name", "Opened", "Waiter",
                       "Ident", "Status"};
    const bool read = list_records(listing, path, Table::size, [&](const std::uint8_t* bytes, std::size_t index) {
        Table record;
        std::copy(bytes, bytes + Table::size, record.bytes.begin());
        if (record.free_slot()) {
            // A free slot keeps its row, so the record numbers remain positions in the file. Its
            // other cells are empty texts, so in JSON even columns such as covers hold "" there
            // instead of a number.
            std::vector<Cell> row(listing.columns.size());
            row[0] = number(static_cast<long long>(index));
            row[1] = {"(free slot)", false};
            listing.rows.push_back(row);
            return;
        }
        listing.rows.push_back({number(static_cast<long long>(index)), text(record.text(Table::Nom_Table)),
                                text(record.text(Table::Etat)), number(record.number(Table::NbCouv)),
                                number(record.number(Table::Num_Point)), number(record.number(Table::Num_Lieu)),
                                text(record.text(Table::Nom_Lieu)),
                                text(opened(record)),
                                text(record.text(Table::Vendeur_Ouv)), text(record.text(Table::Ident)),
                                number(record.number(Table::Statut))});
    });
    return read ? show(listing, json) : fail("cannot read %s", path.c_str());
}

int show_journal(const std::string& path, bool json) {
    // Each kind's key, where the duplicate check reads it, and its validity byte.
    struct Kind {
        std::size_t size;
        std::size_t number_offset;
        // The text runs from here up to the validity byte, which gives its width: 296 - 105 = 191
        // bytes for JDC and 621 - 79 = 542 for LGN.
        std::size_t text_offset;  // 0: the key has no text
        std::size_t valid_offset;
    };
    static const std::map<std::string, Kind> kinds = {
        {"JDC", {jdc_record_size, 21, 105, 296}},
        {"LGN", {lgn_record_size, 21, 79, 621}},
        {"COR", {cor_record_size, 43, 0, 112}},
        {"VOI", {cor_record_size, 43, 0, 112}},
    };
    const auto kind = kinds.find(extension_of(path));
    // The kind is settled before the file is opened, since the record size depends on it and
    // nothing in the bytes is checked against it.
    if (kind == kinds.end()) return fail("%s is no journal: .JDC, .LGN, .COR or .VOI", path.c_str());
    const Kind& k = kind->second;

    Listing listing;
    listing.columns = {"Record", "Key number", "Key text", "Valid"};
    const bool read = list_records(listing, path, k.size, [&](const std::uint8_t* bytes, std::size_t index) {
        const std::string key_text =
            k.text_offset == 0 ? std::string() : read_text(bytes, k.text_offset, k.valid_offset - k.text_offset);
        // Records marked invalid are listed too, with "no" in the last column.
        listing.rows.push_back({number(static_cast<long long>(index)), number(read_int32(bytes, k.number_offset)),
                                text(key_text), {bytes[k.valid_offset] != 0 ? "yes" : "no", false}});
    });
    return read ? show(listing, json) : fail("cannot read %s", path.c_str());
}

int show_stock(const std::string& path, bool json) {
    Listing listing;
    listing.columns = {"Record", "Key", "Quantity"};
    const bool read = list_records(listing, path, stock_record_size, [&](const std::uint8_t* bytes, std::size_t index) {
        listing.rows.push_back({number(static_cast<long long>(index)),
                                text(read_text(bytes, stock_key_offset, stock_key_width)),
                                number(read_int16(bytes, stock_quantity_offset))});
    });
    return read ? show(listing, json) : fail("cannot read %s", path.c_str());
}

int show_stations(const std::string& data_dir, bool json) {
    std::string folder = data_dir;
    if (!folder.empty() && !is_separator(folder.back())) folder += '\\';
    // Tells a wrong path, which is a failure, from a directory without any station files, which
    // gives an empty listing.
    if (!platform().folder_exists(folder)) return fail("no data directory %s", data_dir.c_str());

    Listing listing;
    listing.subject = folder + "*.pkt";
    listing.columns = {"Handheld", "Station"};
    // The station comes first in the pair so that the sort below orders by station number, then by
    // handheld name.
    std::vector<std::pair<std::int32_t, std::string>> stations;
    std::optional<std::int32_t> next;
    const SearchStart start = platform().find_first(folder + "*.pkt");
    if (start.failed) return fail("cannot search %s", folder.c_str());
    if (const auto& search = start.search) {
        // The search already stands on its first match, hence the test at the end. A `continue` in
        // the body still goes through search->next(), so skipping a file moves on to the following
        // one.
        do {
            const std::string name = search->name();
            const std::optional<std::string> bytes = read_whole(folder + name);
            // Only a file of exactly the size of a station number is decoded, so read_int32 never
            // runs past the bytes.
            if (!bytes || bytes->size() != station_number_size) continue;
            const std::int32_t station = read_int32(reinterpret_cast<const std::uint8_t*>(bytes->data()), 0);
            // The counter matches the same *.pkt pattern as the handhelds' files. It goes into the
            // note and must not be listed as a handheld.
            if (equal_fold_case(name, station_counter_name)) {
                next = station;
            } else {
                // Drops the four characters of ".pkt", which the search pattern ensures are there.
                stations.emplace_back(station, name.substr(0, name.size() - 4));
            }
        } while (search->next());
    }
    std::sort(stations.begin(), stations.end());
    for (const auto& [station, handheld] : stations) listing.rows.push_back({text(handheld), number(station)});
    listing.note = next ? "the next new handheld gets station " + std::to_string(*next)
                        : std::string(station_counter_name) + " is missing: the next new handheld gets station 1";
    return show(listing, json);
}

// Joins two sources: the files found on disk decide the rows, and the log only adds when and why.
// A log line whose file is gone therefore shows nothing.
int show_rejected(const std::string& server_folder, bool json) {
    std::string folder = server_folder;
    if (!folder.empty() && !is_separator(folder.back())) folder += '\\';
    folder += rejected_folder_name;

    // REASONS.TXT: "when<TAB>handheld\file<TAB>why" lines; the last for a file counts.
    std::map<std::string, std::pair<std::string, std::string>> reasons;
    // A log that can't be read counts as empty, and the files are then listed with "(no reason
    // noted)".
    const std::string log = read_whole(folder + "\\" + rejected_reasons_name).value_or("");
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find('\n', start);
        // A last line without a line end is still taken.
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find('\t');
        // The second search is skipped when there is no first tab, as npos + 1 wraps to 0 and
        // would restart from the beginning. Tabs after the second stay in the reason.
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        reasons[line.substr(first + 1, second - first - 1)] = {line.substr(0, first), line.substr(second + 1)};
    }

    Listing listing;
    listing.subject = folder;
    listing.columns = {"Handheld", "File", "Bytes", "Rejected", "Reason"};
    const SearchStart start = platform().find_first(folder + "\\*");
    if (start.failed) return fail("cannot search %s", folder.c_str());
    if (const auto& handhelds = start.search) {
        do {
            const std::string handheld = handhelds->name();
            // The pattern also matches plain files beside the handhelds' folders, such as the log
            // itself, and these are passed over.
            if (!platform().folder_exists(folder + "\\" + handheld)) continue;
            const SearchStart in_folder = platform().find_first(folder + "\\" + handheld + "\\*");
            if (in_folder.failed) return fail("cannot search %s\\%s", folder.c_str(), handheld.c_str());
            const auto& files = in_folder.search;
            if (!files) continue;
            do {
                // Built in the same handheld\file form as the log's second field and compared byte
                // for byte, before any conversion to UTF-8.
                const std::string kept_as = handheld + "\\" + files->name();
                const auto reason = reasons.find(kept_as);
                const std::optional<std::string> bytes = read_whole(folder + "\\" + kept_as);
                listing.rows.push_back({text(handheld), text(files->name()),
                                        number(bytes ? static_cast<long long>(bytes->size()) : -1),
                                        text(reason == reasons.end() ? "" : reason->second.first),
                                        text(reason == reasons.end() ? "(no reason noted)" : reason->second.second)});
            } while (files->next());
        } while (handhelds->next());
    }
    // Rows stay in the order the searches returned them, unlike the stations, which are sorted.
    return show(listing, json);
}

}  // namespace pocket::sim
