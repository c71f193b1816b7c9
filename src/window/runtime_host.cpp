#include "window/runtime_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>

#include "installation/trace.h"
#include "platform/platform.h"
#include "window/runtime_abi.h"

namespace pocket {

WindowResults window_results;

namespace {

namespace abi = runtime_abi;

using EntryPoint = int (*)(char*);

// The loaded runtime; an empty library means not loaded.
struct Runtime {
    std::unique_ptr<DynamicLibrary> library;
    EntryPoint init_instance = nullptr;
    EntryPoint end_instance = nullptr;
    EntryPoint call = nullptr;
    bool initialised = false;
};

// Never destroyed: on the abrupt ends (a second server, a missing language
// file, a missing parameter file) the process leaves with the runtime loaded
// as it was. Unloading it during the process's own clean-up, without
// FinInstance, would pull the library from under an instance that may still
// hold windows and threads. Only `_Libere_Runtime` releases it.
Runtime& runtime = *new Runtime;
char exchange_block[abi::block_size];

// The block holds the longest command and its zero byte.
static_assert(abi::block_size == command_limit + 1);

// Texts of the Windows ANSI code page.
constexpr const char* error_title = "Erreur";
constexpr const char* load_failure_text =
    "La fonction loadlibrary sur la DLL WDEXE a \xe9"
    "chou\xe9.\nProgramme arr\xeat\xe9!";
constexpr const char* bind_failure_text =
    "La r\xe9solution des liens avec la DLL WDEXE a \xe9"
    "chou\xe9.\nProgramme arr\xeat\xe9!";

#if defined(_WIN32)
constexpr const char* folder_separator = "\\";
#else
constexpr const char* folder_separator = "/";
#endif

[[noreturn]] void stop(const char* text) {
    TRACE(GCH, "  runtime stops the server: %s", text);
    platform().message_box(error_title, text);
    std::exit(3);
}

// A path from a drive root, a share or the root; any other is relative.
bool is_absolute(const std::string& path) {
#if defined(_WIN32)
    if (path.size() >= 3 && path[1] == ':' && is_separator(path[2])) return true;
    return !path.empty() && is_separator(path[0]);
#else
    return !path.empty() && path[0] == '/';
#endif
}

// A relative name is taken in the executable's folder: the system would look
// for it in the current directory (System32 for a scheduled task) and along
// the PATH, where any program may have left a library of that name.
std::string runtime_path() {
    const char* chosen = std::getenv(runtime_variable);
    const std::string name = chosen != nullptr && *chosen != '\0' ? chosen : default_runtime_name;
    if (is_absolute(name)) return name;
    return platform().executable_directory() + folder_separator + name;
}

void load_runtime() {
    const std::string path = runtime_path();
    TRACE(GCH, "@@@load_runtime(%s)", path.c_str());
    std::unique_ptr<DynamicLibrary> library = platform().load_library(path);
    if (!library) stop(load_failure_text);

    const char* const names[] = {abi::init_instance, abi::end_instance, abi::call, abi::long_text, abi::sharing};
    void* addresses[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        addresses[i] = library->bind(names[i]);
        if (addresses[i] == nullptr) {
            TRACE(GCH, "  unbound=%s", names[i]);
            stop(bind_failure_text);
        }
    }
    runtime.init_instance = reinterpret_cast<EntryPoint>(addresses[0]);
    runtime.end_instance = reinterpret_cast<EntryPoint>(addresses[1]);
    runtime.call = reinterpret_cast<EntryPoint>(addresses[2]);
    runtime.library = std::move(library);
}

std::uint8_t block_byte(std::size_t offset) { return static_cast<std::uint8_t>(exchange_block[offset]); }

std::int32_t block_int32(std::size_t offset) {
    const std::uint32_t value = static_cast<std::uint32_t>(block_byte(offset)) |
                                static_cast<std::uint32_t>(block_byte(offset + 1)) << 8 |
                                static_cast<std::uint32_t>(block_byte(offset + 2)) << 16 |
                                static_cast<std::uint32_t>(block_byte(offset + 3)) << 24;
    return static_cast<std::int32_t>(value);
}

// The text of `length` bytes at `offset`, ending early at a zero byte.
std::string block_text(std::size_t offset, std::size_t length) {
    const char* start = exchange_block + offset;
    const void* zero = std::memchr(start, 0, length);
    return std::string(start, zero != nullptr ? static_cast<const char*>(zero) : start + length);
}

std::int32_t to_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);  // the fraction is dropped
}

std::int32_t integer_in_text(const std::string& text) {
    return static_cast<std::int32_t>(std::clamp<long long>(std::strtoll(text.c_str(), nullptr, 10),
                                                           std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

// The value is read only when the reply gives one (0x10); its kind says how.
void decode_value() {
    const std::uint8_t kind = block_byte(abi::flags_offset) & abi::kind_mask;
    const std::size_t length = block_byte(abi::value_length_offset);
    const std::string text = block_text(abi::value_offset, length);
    window_results.WDTexte = text.substr(0, text_result_limit);

    switch (kind) {
    case abi::kind_integer_text:
    case abi::kind_integer_text_2:
        window_results.WDEntier = integer_in_text(text);
        window_results.WDReel = static_cast<float>(window_results.WDEntier);
        break;
    case abi::kind_real_text:
    case abi::kind_real_text_2: {
        const double value = std::strtod(text.c_str(), nullptr);
        window_results.WDReel = static_cast<float>(value);
        window_results.WDEntier = to_int32(value);
        break;
    }
    case abi::kind_integer:
        window_results.WDEntier = block_int32(abi::integer_offset);
        break;
    case abi::kind_number_and_text: {
        // A number, a zero byte and a text, all within the value's length.
        window_results.WDEntier = integer_in_text(text);
        const std::size_t after_zero = std::min(text.size() + 1, length);
        window_results.WDTexte =
            block_text(abi::value_offset + after_zero, length - after_zero).substr(0, text_result_limit);
        break;
    }
    default:
        break;
    }
}

void decode_reply() {
    const std::uint8_t flags = block_byte(abi::flags_offset);
    TRACE(GCH, "  flags=%02X", static_cast<unsigned>(flags));
    if ((flags & abi::flag_key) != 0) window_results.WDTouche = block_text(abi::key_offset, abi::key_length);
    if ((flags & abi::flag_value) != 0) decode_value();
    TRACE(GCH, "  WDTouche=%s", window_results.WDTouche.c_str());
    TRACE(GCH, "  WDEntier=%ld", static_cast<long>(window_results.WDEntier));
    TRACE(GCH, "  WDReel=%f", static_cast<double>(window_results.WDReel));
    TRACE(GCH, "  WDTexte=%s", window_results.WDTexte.c_str());
}

}  // namespace

void _Commande(const char* format, ...) {
    char command[command_limit + 1];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    TRACE(GCH, "@@@_Commande(%s)", command);

    if (!runtime.library) load_runtime();
    if (!runtime.initialised) {
        std::memset(exchange_block, 0, sizeof exchange_block);
        if (runtime.init_instance(exchange_block) == 0) {
            window_results.WDTouche = "*E*";
            TRACE(GCH, "  WDInitInstance failed, command dropped");
            return;
        }
        runtime.initialised = true;
        window_results = WindowResults{};
    }

    // A cleared block: a runtime that writes no reply gives no result.
    std::memset(exchange_block, 0, sizeof exchange_block);
    std::memcpy(exchange_block, command, std::strlen(command) + 1);
    runtime.call(exchange_block);
    decode_reply();
}

void _Libere_Runtime() {
    TRACE(GCH, "@@@_Libere_Runtime()");
    if (!runtime.library) return;
    if (runtime.initialised) runtime.end_instance(exchange_block);
    runtime = Runtime{};
}

}  // namespace pocket
