// The file operations through which every module reaches the shared folders.
// Paths are Windows paths of any length (see platform/platform.h); results
// are small integers as each operation states.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pocket {

// 1 when at least one file or folder matches the path (which may hold * and ?).
int FIL_Existe(const std::string& path);
// 1 when the folder exists; a bare drive ("C:" or "C:\") always does.
int FIL_Existe_Rep(const std::string& path);
// -1 when nothing matches, 0 when it exists but cannot be opened, else its length.
std::int32_t FIL_Len(const std::string& path);
// As FIL_Len, measured while holding the table-folder token.
std::int32_t FIL_Len_Jeton(const std::string& path);
// 0 copied (or source and destination are the same file), 1 failure.
int FIL_Cpy1(const std::string& source, const std::string& destination);
// Appends the source to the destination (created when missing): 0 done, 1 failure.
int FIL_Add(const std::string& source, const std::string& destination);
// 0 when the file is gone (deleted, or there was none), 1 when it stays.
int FIL_Des(const std::string& path);
// Deletes every file of the folder matching the pattern: 1 when at least one
// matched, 0 otherwise.
int FIL_DelAll(const std::string& folder, const std::string& pattern);
// Creates the folder when it does not exist.
void ensure_folder(const std::string& path);
// Opens a shared file, waiting without limit until it can be opened: the
// network check runs between attempts.
std::FILE* open_shared_file(const std::string& path, const char* mode);
// A stream open for writing on a new, empty file. Never fails: while the file
// cannot be created it runs the network check and tries again.
std::FILE* FIL_Open_Write(const std::string& path);

// Pause between two attempts to create a file that cannot be created yet.
inline constexpr std::uint32_t open_retry_pause_ms = 100;

// Copies the source beside the destination, under the destination's name
// followed by ".TMP", and puts the copy in the destination's place in one
// step: a reader that takes the destination at any moment, without a lock,
// finds the old file whole or the new one whole. 0 copied; 1 failure (a
// missing or empty source, a copy that falls short), the destination left as
// it was and the temporary copy removed (a copy cut short by a kill is left
// for the clean-up of "*.TMP" files).
int copy_into_place(const std::string& source, const std::string& destination);

// Writes a marker file, whose presence alone counts: the five bytes "JETON"
// (token files, the tell-tale file, the no-plan marker, refusal replies).
// False, traced, when the bytes could not be written whole; the file is
// there all the same.
bool write_marker_file(const std::string& path);

// Writes a small file whole under its name followed by ".TMP", pushes it to
// the disk and then puts it in the file's place in one step, so that neither
// a reader nor a kill ever finds it half written. False, traced, when a step
// fails: the file then keeps what it held before.
bool write_into_place(const std::string& path, const void* data, std::size_t size);

// Largest buffer a copy moves its data through.
inline constexpr std::int64_t copy_chunk_limit = 61440;

}  // namespace pocket
