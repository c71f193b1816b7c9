// Pieces of a file written at their places, in flight together: over a
// share each write of a handle opened the usual way waits for the file
// server's answer before the next one goes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/platform_win32.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace pocket::win32 {

namespace {

OVERLAPPED request_at(std::int64_t offset, HANDLE event) {
    OVERLAPPED request{};
    request.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    request.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    request.hEvent = event;
    return request;
}

// One piece after the other through the stream's own handle.
bool write_in_turn(HANDLE file, std::span<const FilePiece> pieces) {
    for (const FilePiece& piece : pieces) {
        OVERLAPPED request = request_at(piece.offset, nullptr);
        DWORD written = 0;
        if (!::WriteFile(file, piece.data, static_cast<DWORD>(piece.size), &written, &request) ||
            written != piece.size) {
            return false;
        }
    }
    return true;
}

// Sends the pieces at once and waits for every one sent, whatever became of
// the others: their bytes are the caller's until the system is done.
bool write_in_flight(HANDLE overlapped, std::span<const FilePiece> pieces) {
    std::vector<OVERLAPPED> requests(pieces.size());
    std::size_t sent = 0;
    bool whole = true;
    for (const FilePiece& piece : pieces) {
        const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            whole = false;
            break;
        }
        requests[sent] = request_at(piece.offset, event);
        if (!::WriteFile(overlapped, piece.data, static_cast<DWORD>(piece.size), nullptr, &requests[sent]) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            ::CloseHandle(event);
            whole = false;
            break;
        }
        ++sent;
    }
    for (std::size_t i = 0; i < sent; ++i) {
        DWORD written = 0;
        whole = ::GetOverlappedResult(overlapped, &requests[i], &written, TRUE) && written == pieces[i].size && whole;
        ::CloseHandle(requests[i].hEvent);
    }
    return whole;
}

}  // namespace

bool write_pieces(void* file, std::span<const FilePiece> pieces) {
    if (std::any_of(pieces.begin(), pieces.end(),
                    [](const FilePiece& piece) { return piece.size > std::numeric_limits<DWORD>::max(); })) {
        return false;
    }
    if (pieces.empty()) return true;
    // The first piece goes through the stream's own handle, which has only
    // the rights the stream was opened with: a second handle gets whatever
    // the file's permissions give, to a stream opened to read as well.
    if (!write_in_turn(file, pieces.first(1))) return false;
    const std::span<const FilePiece> rest = pieces.subspan(1);
    // A second handle of the same file, for overlapped writes. It shares
    // every access, so that it is refused nothing the stream's own open and
    // the other programs' opens were given.
    const HANDLE overlapped = ::ReOpenFile(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           FILE_FLAG_OVERLAPPED);
    if (overlapped == INVALID_HANDLE_VALUE) return write_in_turn(file, rest);
    bool whole = true;
    for (std::size_t first = 0; first < rest.size() && whole; first += pieces_in_flight) {
        whole = write_in_flight(overlapped, rest.subspan(first, std::min(pieces_in_flight, rest.size() - first)));
    }
    return ::CloseHandle(overlapped) && whole;
}

}  // namespace pocket::win32
