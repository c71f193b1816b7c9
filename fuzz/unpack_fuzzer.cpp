// Fuzz target of the unpacking: whatever bytes a handheld drops as its
// transfer, UnPack must not crash, must not hang, must not create, change or
// delete a file outside the handheld folder, its staging folder and the
// handheld's folder of Rejected (with the list of reasons), must move into
// the handheld folder only whole entries from the staging folder, and must
// not leave the transfer in place for ever.
//
// Each input is dropped as 0012AB.TRF into a scratch installation and
// unpacked twice, the steady clock moved past the settle time between the
// two calls, so that a transfer that ends inside an entry is taken as
// damaged on the second call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "handheld/archive.h"
#include "handheld/intake.h"
#include "handheld/rejected.h"
#include "handheld/settling.h"
#include "installation/parameter_file.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace fs = std::filesystem;

namespace pocket {
namespace {

// The handheld and the transfer every input is unpacked as.
const HandheldFiles files{"0012AB", "0012AB.TRF"};

[[noreturn]] void violation(const char* what, const std::string& path) {
    std::fprintf(stderr, "unpack_fuzzer: %s: %s\n", what, path.c_str());
    std::abort();
}

// The names a Windows folder holds as plain files, told apart here without
// the server's own test: no separator, drive colon or other character among
// <>:"|?*, nothing below 32, no final space or dot, no device.
bool windows_holds(const std::string& name) {
    if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
    for (unsigned char c : name) {
        if (c < 32 || std::string("\\/:<>\"|?*").find(static_cast<char>(c)) != std::string::npos) return false;
    }
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = fold_case(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return false;
    const bool port = base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0);
    const auto digit = port ? static_cast<unsigned char>(base[3]) : 0;
    return !(port && ((digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3));
}

// True when `path` is `folder`, a backslash and a bare name.
bool directly_in(const std::string& path, const std::string& folder, std::string& name) {
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '\\')
        return false;
    name = path.substr(folder.size() + 1);
    return name.find_first_of("\\/") == std::string::npos;
}

// Lets the unpacking touch only its own places, and gives it a clock that
// the target moves and no pauses.
class Guard : public PlatformWrapper {
public:
    Guard() : PlatformWrapper(system_platform()) {}

    std::FILE* open_file(const std::string& path, const char* mode) override {
        if (std::strcmp(mode, "rb") != 0 && !may_write(path)) violation("written", path);
        return PlatformWrapper::open_file(path, mode);
    }
    bool delete_file(const std::string& path) override {
        if (path != exchange_path(files.transfer) && !may_write(path)) violation("deleted", path);
        return PlatformWrapper::delete_file(path);
    }
    bool rename_file(const std::string& from, const std::string& to) override {
        std::string name;
        const bool rejecting = from == exchange_path(files.transfer) && directly_in(to, rejected(), name);
        if (!rejecting && !puts_in_place(from, to)) violation("moved", from + " -> " + to);
        return PlatformWrapper::rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        if (!puts_in_place(from, to) && !moves_staged_entry(from, to)) violation("replaced", from + " -> " + to);
        return PlatformWrapper::replace_file(from, to);
    }
    bool create_folder(const std::string& path) override {
        if (path != rejected_folder_name && path != rejected() && path != exchange_path("Tmp") &&
            path != unpack_staging_folder()) {
            violation("folder created", path);
        }
        return PlatformWrapper::create_folder(path);
    }
    std::uint64_t steady_ms() override { return now_ms; }
    void sleep_ms(std::uint32_t) override {}

    std::uint64_t now_ms = 1000000;

private:
    static std::string rejected() { return std::string(rejected_folder_name) + "\\" + files.handheld; }

    // An entry staged under its number, taking its place in the handheld
    // folder under a name Windows can hold.
    static bool moves_staged_entry(const std::string& from, const std::string& to) {
        std::string staged;
        std::string name;
        return directly_in(from, unpack_staging_folder(), staged) && directly_in(to, files.folder(), name) &&
               staged.find_first_not_of("0123456789") == std::string::npos && windows_holds(name);
    }

    // A file written under its pending name, taking its place.
    static bool puts_in_place(const std::string& from, const std::string& to) {
        return from == pending_path(to) && may_write(to);
    }

    static bool may_write(const std::string& path) {
        std::string name;
        if (directly_in(path, unpack_staging_folder(), name)) {
            if (name.find_first_not_of("0123456789") != std::string::npos) violation("staged under a name", path);
            return true;
        }
        const std::string blacklist = exchange_path("Log_TRF.log");
        const std::string reasons = std::string(rejected_folder_name) + "\\" + rejected_reasons_name;
        return directly_in(path, rejected(), name) || path == reasons || path == blacklist ||
               path == pending_path(blacklist);
    }
};

Guard* guard = nullptr;
fs::path root;

void setup() {
    char scratch[] = "/tmp/pocket-unpack-fuzz-XXXXXX";
    if (::mkdtemp(scratch) == nullptr) violation("no scratch folder", scratch);
    root = scratch;
    std::atexit([] {
        std::error_code ignored;
        fs::current_path("/", ignored);
        fs::remove_all(root, ignored);
    });
    fs::create_directories(root / "data" / "_Receive_Pocket" / "0012AB");
    std::string record(parameter_record_size, '\0');
    const std::string data = (root / "data").string() + "/";
    record.replace(parameter_data_directory_offset, data.size(), data);
    std::ofstream(root / parameter_file_name, std::ios::binary) << record;
    fs::current_path(root);
    if (INI_Param() != 0) violation("no data directory", data);
    static Guard instance;
    static ScopedPlatform scope(instance);
    guard = &instance;
}

// Every file and folder left must be one the unpacking may leave.
void check_tree() {
    const fs::path exchange = root / "data" / "_Receive_Pocket";
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const fs::path& path = item.path();
        const fs::path parent = path.parent_path();
        const bool allowed = path == root / parameter_file_name || path == root / "data" || path == exchange ||
                             path == exchange / "0012AB" || path == exchange / "Log_TRF.log" ||
                             path == exchange / "Tmp" || path == exchange / "Tmp" / "Unpack" ||
                             path == root / "Rejected" || path == root / "Rejected" / "0012AB" ||
                             path == root / "Rejected" / rejected_reasons_name ||
                             (item.is_regular_file() &&
                              (parent == exchange / "0012AB" || parent == root / "Rejected" / "0012AB"));
        if (!allowed) violation("left behind", path.string());
    }
}

void clean() {
    const fs::path exchange = root / "data" / "_Receive_Pocket";
    fs::remove_all(exchange / "0012AB");
    fs::create_directory(exchange / "0012AB");
    fs::remove_all(root / "Rejected");
    fs::remove(exchange / "0012AB.TRF");
    fs::remove(exchange / "Log_TRF.log");
}

}  // namespace
}  // namespace pocket

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pocket;
    if (guard == nullptr) setup();
    const fs::path transfer = root / "data" / "_Receive_Pocket" / "0012AB.TRF";
    std::ofstream(transfer, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    if (UnPack(files) != 1) violation("transfer not seen", transfer.string());
    guard->now_ms += transfer_settle_ms;
    UnPack(files);
    if (fs::exists(transfer) || transfer_is_waiting("0012AB.TRF")) violation("transfer left in place", transfer.string());
    check_tree();
    clean();
    return 0;
}
