// pocket-demo: lays out the demo installation, a server folder and a data
// directory with the point-of-sale program's files of the demo restaurant,
// and builds language files from their text sources.
//
//   pocket-demo make <folder> [--language us|fr] [--data-directory <path>]
//   pocket-demo texts <source.txt> <file.lgn>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "destinations/ansi_text.h"
#include "restaurant.h"
#include "shared/record_bytes.h"

namespace pocket::demo {
namespace {

namespace fs = std::filesystem;
using runtime::ansi_from_utf8;
using Record = std::vector<std::uint8_t>;

const char* const usage_text =
    "usage: pocket-demo make <folder> [--language us|fr] [--data-directory <path>]\n"
    "       pocket-demo texts <source.txt> <file.lgn>\n";

// Where the sources of the demo lie: the language texts and POCKET.WDL.
const fs::path sources = POCKET_DEMO_SOURCES;

constexpr std::size_t text_record_size = 128;
constexpr std::size_t parameter_size = 807;
constexpr std::size_t data_directory_offset = 412;
constexpr std::size_t kitchen_printer_offset = 125;
constexpr std::size_t kitchen_printer_width = 41;
constexpr std::size_t printer_size = 119;
constexpr std::size_t layout_size = 1077;
constexpr std::size_t establishment_size = 566;
constexpr std::size_t stock_size = 234;

// The files of one run: the first failure is kept, and nothing is written
// after it.
class Output {
public:
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    void fail(const std::string& reason) {
        if (!failed()) failure_ = reason;
    }

    // Callers need no check between two files, because after a failure each further write does
    // nothing. A folder that cannot be made is not reported by itself; opening the file in it then
    // fails and gives the message.
    void write(const fs::path& path, const void* data, std::size_t size) {
        if (failed()) return;
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        std::FILE* file = std::fopen(path.string().c_str(), "wb");
        if (file == nullptr) return fail("cannot create " + path.string());
        const bool written = std::fwrite(data, 1, size, file) == size;
        // fclose stands first so that the file is closed even after a short write. Its result
        // counts too, as buffered bytes may reach the disk only then, and a full disk can show up
        // at that point.
        if (std::fclose(file) != 0 || !written) fail("cannot write " + path.string());
    }
    void write(const fs::path& path, const std::string& text) { write(path, text.data(), text.size()); }
    // Records are joined with nothing between them and no header, so a record's place follows from
    // its index alone and each one must already have its full size.
    void write(const fs::path& path, const std::vector<Record>& records) {
        Record bytes;
        for (const Record& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
        write(path, bytes.data(), bytes.size());
    }

    // A file that cannot be opened gives an empty text and marks the run as failed. In
    // write(target, read(source)) the read happens before write() looks at failed(), so no empty
    // target is created.
    std::string read(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) fail("cannot read " + path.string());
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::string failure_;
};

// "number<TAB>text" lines in UTF-8, '#' comments, into 128-byte records of
// the Windows code page, record n - 1 for number n.
void build_language_file(Output& output, const fs::path& source, const fs::path& target) {
    std::istringstream lines(output.read(source));
    std::string bytes;
    int line_number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++line_number;
        // The source is read in binary, so a line ending of CR LF still has its CR here, which
        // would otherwise end up in the message.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        const std::string text = tab == std::string::npos ? std::string() : ansi_from_utf8(line.substr(tab + 1));
        int number = 0;
        const char* digits_end = tab == std::string::npos ? line.data() : line.data() + tab;
        const auto [end, error] = std::from_chars(line.data(), digits_end, number);
        const std::string where = source.string() + " line " + std::to_string(line_number);
        // The number must fill everything before the tab: from_chars skips no leading space, and
        // for "12a" it stops short of the tab. A negative number parses and is caught by the
        // limits, one too large for an int by the error code. Without a tab the range of digits is
        // empty, which is an error as well.
        if (error != std::errc() || end != digits_end || tab == std::string::npos || number < 1 || number > 9999) {
            return output.fail(where + ": no message number from 1 to 9999 and a tab");
        }
        // The length is taken after the conversion, so an accented letter counts as its one byte
        // in the code page, not as its two in UTF-8. At most 127 bytes leave room for a closing
        // zero.
        if (text.size() >= text_record_size) return output.fail(where + ": longer than 127 characters");
        const std::size_t offset = static_cast<std::size_t>(number - 1) * text_record_size;
        // Numbers may come in any order and with gaps: the buffer only grows, and missing numbers
        // stay records of zeros. Numbers 1 and 3 alone give 384 bytes, with zeros from 128 to 255.
        // A number given twice keeps its last text.
        if (bytes.size() < offset + text_record_size) bytes.resize(offset + text_record_size, '\0');
        bytes.replace(offset, text_record_size, text + std::string(text_record_size - text.size(), '\0'));
    }
    output.write(target, bytes);
}

struct Font {
    std::string face;
    std::string colour;  // UTF-8
    std::string style;
    std::int16_t size;
};

// A ticket layout with fonts 1 to 4: faces and colours stand in the order
// 1, 4, 2, 3, sizes and styles in the order 1, 4, 3, 2.
Record layout(const Font& f1, const Font& f2, const Font& f3, const Font& f4) {
    Record record(layout_size);
    const auto text = [&](std::size_t offset, const std::string& value) {
        write_text(record.data(), offset, 21, ansi_from_utf8(value));
    };
    text(817, f1.face), text(838, f4.face), text(859, f2.face), text(880, f3.face);
    text(901, f1.colour), text(922, f4.colour), text(943, f2.colour), text(964, f3.colour);
    // The sizes swap fonts 2 and 3 against the faces above: font 2 has its face at 859 but its
    // size at 991, font 3 its face at 880 but its size at 989.
    write_int16(record.data(), 985, f1.size), write_int16(record.data(), 987, f4.size);
    write_int16(record.data(), 989, f3.size), write_int16(record.data(), 991, f2.size);
    text(993, f1.style), text(1014, f4.style), text(1035, f3.style), text(1056, f2.style);
    return record;
}

// A printer of IMPRIM5.DAT: a system printer, or one on a port.
Record printer(std::string_view name, std::uint16_t flags) {
    Record record(printer_size);
    write_text(record.data(), 0, 41, std::string(name));
    write_int16(record.data(), 41, static_cast<std::int16_t>(flags));
    const std::int16_t values[] = {60, 40, 2, 0, 0};
    for (std::size_t i = 0; i < std::size(values); ++i) write_int16(record.data(), 43 + 2 * i, values[i]);
    return record;
}

// Both language files are built whatever language the demo has, as the choice between them is a
// number in ETAB.DAT. The data directory is stored as given, since make() has already completed
// and measured it.
void write_server_files(Output& output, const fs::path& server, const std::string& data_directory) {
    for (const char* language : {"US", "Francais"}) {
        build_language_file(output, sources / "texts" / (std::string(language) + ".txt"),
                            server / (std::string(language) + ".lgn"));
    }
    output.write(server / "POCKET.WDL", output.read(sources / "POCKET.WDL"));

    Record parameters(parameter_size);
    write_text(parameters.data(), data_directory_offset, parameter_size - data_directory_offset, data_directory);
    const std::string station_printers[] = {"Kitchen", "Bar", "DEFAULT"};  // stations 1 to 3
    for (std::size_t station = 0; station < std::size(station_printers); ++station) {
        // The index starts at 0 while stations start at 1: index 2 is station 3, at 125 + 2 * 41 =
        // 207.
        write_text(parameters.data(), kitchen_printer_offset + kitchen_printer_width * station, kitchen_printer_width,
                   station_printers[station]);
    }
    output.write(server / "Param.dat", {parameters});

    constexpr std::uint16_t com1 = 1u << 0;
    constexpr std::uint16_t windows_printer = 1u << 7;
    // The order is that of printer_names, in which receipt_printer is an index. The names given to
    // stations 1 and 2 above are spelled as they are here.
    output.write(server / "IMPRIM5.DAT",
                  {printer(printer_names[0], windows_printer), printer(printer_names[1], com1),
                   printer(printer_names[2], windows_printer)});

    // Receipts: a title, the articles, the total, the footer; one layout per
    // place, place 0 included.
    const Record receipt = layout({"Arial", "Noir", "Gras", 14}, {"Courier New", "Noir", "Normal", 10},
                                  {"Arial", "Noir", "Gras", 12}, {"Arial", "Gris Foncé", "Italique", 8});
    output.write(server / "Check6.dat", {receipt, receipt, receipt, receipt});
    // Kitchen orders: large articles, notes in red.
    const Record kitchen = layout({"Arial", "Noir", "Gras", 14}, {"Arial", "Noir", "Normal", 14},
                                  {"Arial", "Rouge Foncé", "Italique", 12}, {"Arial", "Noir", "Normal", 9});
    output.write(server / "Kitchen6.dat", {kitchen, kitchen, kitchen});
}

void write_data_files(Output& output, const fs::path& data, bool french) {
    Record establishment(establishment_size);
    write_text(establishment.data(), 0, 21, "01");
    write_float(establishment.data(), 51, french ? 10.0f : 8.875f);
    write_float(establishment.data(), 55, french ? 5.5f : 0.0f);
    write_int16(establishment.data(), 479, french ? 0 : 1);  // the language: Francais.lgn or US.lgn
    write_text(establishment.data(), 504, 21, french ? "TVA" : "Sales tax");
    write_text(establishment.data(), 546, 7, ansi_from_utf8(french ? "€" : "$"));
    output.write(data / "ETAB.DAT", {establishment});

    // The plan: every table, some busy since noon.
    const std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%d/%m/%Y", std::localtime(&now));
    const std::string busy = french ? "Occupée" : "Occupied";
    std::vector<Record> plan;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        TableState state{{}, 0, {}, {}, {}, french ? "€" : "$"};
        // Indexes 0, 3, 6 and so on up to 18 are busy, 7 of the 20 tables, each with all its seats
        // taken. The new state is built in full before it is assigned, so the currency read from
        // the old one is still there.
        if (busy_at_start(i)) state = {busy, tables[i].seats, std::string(waiters[i % waiters.size()]), "12:00", date, state.currency};
        const Table record = table_record(tables[i], state);
        plan.emplace_back(record.bytes.begin(), record.bytes.end());
    }
    output.write(data / "TBL" / "PLAN7.INF", plan);

    // The stock: a record per dish, its name where the point-of-sale program
    // keeps it, the key and the quantity where the server reads them.
    std::vector<Record> stock;
    std::string articles;
    for (const Dish& dish : dishes) {
        Record record(stock_size);
        write_text(record.data(), 0, 60, ansi_from_utf8(dish.name));
        // The key field runs from 85 to 146, directly up to the quantity at 147. The same code
        // stands in Articles.dat and in the menu, which ties the three together.
        write_text(record.data(), 85, 62, std::string(dish.code));
        write_int16(record.data(), 147, 500);
        stock.push_back(record);
        char price[16];
        std::snprintf(price, sizeof price, "%.2f", static_cast<double>(dish.price));
        // One dish makes one line, such as SOUP;Onion soup;7.50. Nothing is escaped, so a
        // semicolon in a name would add a field.
        articles += std::string(dish.code) + ";" + ansi_from_utf8(dish.name) + ";" + price + "\r\n";
    }
    output.write(data / "STOCK" / "STOCKS.DAT", stock);

    // Data files and menus for the handhelds, packed by the server at start.
    output.write(data / "Articles.dat", articles);
    std::string waiter_list;
    for (std::string_view waiter : waiters) waiter_list += ansi_from_utf8(waiter) + "\r\n";
    output.write(data / "Waiters.dat", waiter_list);
    std::string menu = "[Menu]\r\n";
    for (const Dish& dish : dishes) menu += std::string(dish.code) + "\r\n";
    output.write(data / "Carte.car", menu);
    output.write(data / "Pocket" / "Carte.car", menu);
    output.write(data / "Carte.mnu", "Starters;Mains;Drinks;Desserts\r\n");
    output.write(data / "Carte.typ", "1;Food\r\n2;Drinks\r\n");
    for (const char* name : {"___COM.CAR", "___SEND.CAR", "___STEP.CAR"}) output.write(data / name, "[Menu]\r\n");
}

// Returns an empty string on success and otherwise the reason. The paths are checked before the
// first file is written, but files written before a later failure stay, and a new run then refuses
// the folder as not empty.
std::string make(const fs::path& folder, bool french, std::string data_directory) {
    std::error_code error;
    if (fs::exists(folder, error) && !fs::is_empty(folder, error)) {
        return folder.string() + " exists and is not empty: the demo is made in a new folder";
    }
    const fs::path data = fs::absolute(folder / "data", error);
    if (error) return "no path for " + (folder / "data").string();
    // The option --data-directory changes only the path stored in the parameter file; the data
    // files still go to the data folder below the demo folder. An empty value counts as not given,
    // which also makes back() valid on the next line.
    if (data_directory.empty()) data_directory = (data / "").string();
    if (data_directory.back() != '\\' && data_directory.back() != '/') data_directory += '\\';
    // The field has 807 - 412 = 395 bytes, so a path of 394 characters, its final separator
    // included, still passes and leaves one byte for a zero.
    if (data_directory.size() >= parameter_size - data_directory_offset) return "the data directory is too long";
    Output output;
    write_server_files(output, folder / "server", data_directory);
    write_data_files(output, data, french);
    if (output.failed()) return output.failure();
    std::printf("demo installation made in %s: server folder %s, data directory %s\n", folder.string().c_str(),
                (folder / "server").string().c_str(), data_directory.c_str());
    return {};
}

int report(const std::string& failure) {
    if (failure.empty()) return 0;
    std::fprintf(stderr, "pocket-demo: %s\n", failure.c_str());
    return 1;
}

int run(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "texts") {
        Output output;
        build_language_file(output, arguments[1], arguments[2]);
        return report(output.failure());
    }
    if (arguments.size() < 2 || arguments[0] != "make") {
        std::fputs(usage_text, stderr);
        return 2;
    }
    bool french = false;
    std::string data_directory;
    // Options are read in pairs, and a repeated one takes its last value. A language other than us
    // or fr matches no branch and ends in the usage text.
    for (std::size_t i = 2; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--language" && (arguments[i + 1] == "us" || arguments[i + 1] == "fr")) {
            french = arguments[i + 1] == "fr";
        } else if (arguments[i] == "--data-directory") {
            data_directory = arguments[i + 1];
        } else {
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    // The loop leaves a last option without a value unread. The command, the folder and whole
    // pairs make an even count, so "make demo --language", with 3 arguments, is refused here.
    if (arguments.size() % 2 != 0) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    return report(make(arguments[1], french, data_directory));
}

}  // namespace
}  // namespace pocket::demo

int main(int argc, char** argv) { return pocket::demo::run(argc, argv); }
