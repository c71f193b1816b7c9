#include "shared/file_utils.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "frame/network.h"
#include "frame/trace.h"
#include "platform/platform.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

bool ends_with_separator(const std::string& path) { return !path.empty() && is_separator(path.back()); }

std::string without_trailing_separator(const std::string& path) {
    return ends_with_separator(path) ? path.substr(0, path.size() - 1) : path;
}

// The copy buffer: the chunk shrinks by a fifth while memory is short, down
// to 11 bytes, before the copy gives up.
struct CopyBuffer {
    std::unique_ptr<char[]> data;
    std::int64_t size = 0;
};

CopyBuffer obtain_copy_buffer(std::int64_t length) {
    std::int64_t chunk = std::min(length, copy_chunk_limit);
    do {
        CopyBuffer buffer{std::unique_ptr<char[]>(new (std::nothrow) char[chunk]), chunk};
        if (buffer.data) return buffer;
        chunk = chunk * 8 / 10;
    } while (chunk > 10);
    return {};
}

// Copies `length` bytes from the source's position to the destination's;
// false when a read comes back empty or a write is short.
bool copy_bytes(std::FILE* source, std::FILE* destination, std::int64_t length) {
    if (length == 0) return true;
    CopyBuffer buffer = obtain_copy_buffer(length);
    if (!buffer.data) return false;
    std::int64_t copied = 0;
    while (copied < length) {
        const std::size_t wanted = static_cast<std::size_t>(std::min(buffer.size, length - copied));
        const std::size_t got = std::fread(buffer.data.get(), 1, wanted, source);
        if (got == 0) return false;
        if (!platform().write_file(destination, buffer.data.get(), got)) return false;
        copied += static_cast<std::int64_t>(got);
    }
    return true;
}

// The length of an existing file: 0 when it cannot be opened.
std::int32_t measure(const std::string& path) {
    std::FILE* file = platform().open_file(path, "rb");
    if (file == nullptr) {
        TRACE(GCH, "  FIL_Len(%s)=0 (cannot be opened)", path.c_str());
        return 0;
    }
    // Unbuffered: a buffered stream reads the file's last block to seek to
    // its end, and a length test reads nothing.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::int64_t length = platform().stream_length(file);
    platform().close_file(file);
    const auto result =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::int32_t>::max()));
    TRACE(GCH, "  FIL_Len(%s)=%ld", path.c_str(), static_cast<long>(result));
    return result;
}

}  // namespace

int FIL_Existe(const std::string& path) {
    const int result = platform().find_first(path) ? 1 : 0;
    TRACE(GCH, "  FIL_Existe(%s)=%d", path.c_str(), result);
    return result;
}

int FIL_Existe_Rep(const std::string& path) {
    if (path.size() <= 3 && path.size() >= 2 && path[1] == ':') {
        TRACE(GCH, "  FIL_Existe_Rep(%s)=1", path.c_str());
        return 1;
    }
    const int result = platform().find_first(without_trailing_separator(path)) ? 1 : 0;
    TRACE(GCH, "  FIL_Existe_Rep(%s)=%d", path.c_str(), result);
    return result;
}

std::int32_t FIL_Len(const std::string& path) {
    if (FIL_Existe(path) == 0) {
        TRACE(GCH, "  FIL_Len(%s)=-1", path.c_str());
        return -1;
    }
    return measure(path);
}

std::int32_t FIL_Len_Jeton(const std::string& path) {
    if (FIL_Existe(path) == 0) {
        TRACE(GCH, "  FIL_Len_Jeton(%s)=-1", path.c_str());
        return -1;
    }
    Autorise_Acces();
    const std::int32_t result = measure(path);
    Init_Jeton();
    return result;
}

int FIL_Cpy1(const std::string& source, const std::string& destination) {
    TRACE(GCH, "=@@@FIL_Cpy1(%s,%s)", source.c_str(), destination.c_str());
    if (FIL_Existe(source) == 0) return 1;
    if (equal_fold_case(source, destination)) return 0;
    // The same file reached through another form of its path: copying would
    // truncate it before reading it.
    const auto source_identity = platform().file_identity(source);
    if (source_identity && source_identity == platform().file_identity(destination)) {
        TRACE(GCH, "  same file, nothing copied");
        return 0;
    }

    std::FILE* in = platform().open_file(source, "rb");
    if (in == nullptr) return 1;
    FIL_Des(destination);
    std::FILE* out = platform().open_file(destination, "wb");
    if (out == nullptr) {
        platform().close_file(in);
        return 1;
    }
    const std::int64_t length = platform().stream_length(in);
    const bool copied = length > 0 && copy_bytes(in, out, length);
    platform().close_file(in);
    const bool closed = platform().close_file(out);
    const int result = copied && closed ? 0 : 1;
    TRACE(GCH, "  FIL_Cpy1 length=%lld result=%d", static_cast<long long>(length), result);
    return result;
}

int FIL_Add(const std::string& source, const std::string& destination) {
    TRACE(GCH, "=@@@FIL_Add(%s,%s)", source.c_str(), destination.c_str());
    std::FILE* in = platform().open_file(source, "rb");
    if (in == nullptr) return 1;
    std::FILE* out = platform().open_file(destination, "ab");
    if (out == nullptr) {
        platform().close_file(in);
        return 1;
    }
    const bool copied = copy_bytes(in, out, platform().stream_length(in));
    platform().close_file(in);
    const bool closed = platform().close_file(out);
    const int result = copied && closed ? 0 : 1;
    TRACE(GCH, "  FIL_Add result=%d", result);
    return result;
}

int FIL_Des(const std::string& path) {
    if (FIL_Existe(path) == 0) return 0;
    const int result = platform().delete_file(path) ? 0 : 1;
    TRACE(GCH, "  FIL_Des(%s)=%d", path.c_str(), result);
    return result;
}

int FIL_DelAll(const std::string& folder, const std::string& pattern) {
    TRACE(VEN, "=@@@FIL_DelAll(%s,%s)", folder.c_str(), pattern.c_str());
    // A relative folder is taken in the current directory; the current
    // directory itself is never changed.
    const std::string base = without_trailing_separator(folder);
    if (!platform().folder_exists(base)) return 0;
    auto search = platform().find_first(base + "\\" + pattern);
    if (!search) return 0;
    do {
        FIL_Des(base + "\\" + search->name());
    } while (search->next());
    return 1;
}

void ensure_folder(const std::string& path) {
    if (!platform().folder_exists(path)) platform().create_folder(path);
}

std::FILE* open_shared_file(const std::string& path, const char* mode) {
    for (;;) {
        if (std::FILE* file = platform().open_file(path, mode)) return file;
        TRACE(GCH, "  %s cannot be opened (%s) yet", path.c_str(), mode);
        // The network check returns at once when the data directory answers
        // (the file is held by another program): pause before the next try
        // rather than spin.
        _Network();
        platform().sleep_ms(open_retry_pause_ms);
    }
}

int copy_into_place(const std::string& source, const std::string& destination) {
    TRACE(GCH, "=@@@copy_into_place(%s,%s)", source.c_str(), destination.c_str());
    std::FILE* in = platform().open_file(source, "rb");
    if (in == nullptr) return 1;
    const std::string temporary = destination + ".TMP";
    std::FILE* out = platform().open_file(temporary, "wb");
    if (out == nullptr) {
        platform().close_file(in);
        return 1;
    }
    const std::int64_t length = platform().stream_length(in);
    const bool copied = length > 0 && copy_bytes(in, out, length);
    platform().close_file(in);
    const bool closed = platform().close_file(out);
    if (copied && closed && platform().replace_file(temporary, destination)) return 0;
    TRACE(GCH, "  %s not put in place", destination.c_str());
    FIL_Des(temporary);
    return 1;
}

bool write_marker_file(const std::string& path) {
    std::FILE* file = FIL_Open_Write(path);
    const bool written = platform().write_file(file, "JETON", 5);
    if (platform().close_file(file) && written) return true;
    TRACE(GCH, "  %s not written whole", path.c_str());
    return false;
}

bool write_into_place(const std::string& path, const void* data, std::size_t size) {
    const std::string temporary = path + ".TMP";
    std::FILE* file = platform().open_file(temporary, "wb");
    if (file == nullptr) {
        TRACE(GCH, "  %s cannot be created", temporary.c_str());
        return false;
    }
    const bool written = platform().write_file(file, data, size) && platform().sync_file(file);
    const bool closed = platform().close_file(file);
    if (written && closed && platform().replace_file(temporary, path)) return true;
    TRACE(GCH, "  %s not written: %s kept as it was", temporary.c_str(), path.c_str());
    FIL_Des(temporary);
    return false;
}

std::FILE* FIL_Open_Write(const std::string& path) {
    TRACE(GCH, "=@@@FIL_Open_Write(%s)", path.c_str());
    FIL_Des(path);
    return open_shared_file(path, "wb");
}

}  // namespace pocket
