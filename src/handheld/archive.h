// Packed archives: a plain sequence of entries, each a zero-terminated file
// name, a zero-terminated decimal length and the content. Handhelds send
// their transfers (*.TRF) in this form; the server packs DAT.SND and
// CARTES.SND for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "handheld/intake.h"
#include "shared/file_utils.h"

namespace pocket {

// A name or length field, its zero byte included, fits in this many bytes.
inline constexpr std::size_t archive_field_limit = 256;
// Contents are copied through a buffer of this size.
inline constexpr std::size_t archive_chunk_size = 1024;

// Appends one entry for the file `Nom_Fichier` of the source folder of `Type`
// (0: _Receive_Pocket\Data into DAT.SND, 1: _Receive_Pocket\MNU into
// CARTES.SND).
void Pack(const std::string& Nom_Fichier, int Type);
// Packs every file matching `pattern` (a folder and a name pattern, relative
// to the data directory): 0 when nothing matches, 1 otherwise.
int Pack_All(const std::string& pattern, int Type);
// As Pack and Pack_All, appending to the archive at `archive`: the data
// distribution builds its archives under a name the handhelds do not take.
void Pack(const std::string& Nom_Fichier, int Type, const std::string& archive);
int Pack_All(const std::string& pattern, int Type, const std::string& archive);
// The archive of `Type` the handhelds take: DAT.SND or CARTES.SND in the
// exchange folder.
std::string archive_of(int Type);
// Unpacks the selected transfer into its handheld's folder: 0 when there is
// no transfer in the exchange folder, 1 otherwise. A transfer still open to
// its writer, cut short or that cannot be unpacked whole stays, neither
// deleted nor blacklisted, for a later pass; a share lost on the way shows
// the network-loss window, and the unpacking starts again once it is back.
int UnPack(const HandheldFiles& files);


// How an archive ends: after its last entry, inside an entry (cut short), on
// a field outside the format, or where a read failed short of the length the
// archive has (a range another program locked, the share gone): never its
// end.
enum class ArchiveState { complete, truncated, malformed, unreadable };

// The header of one entry.
struct ArchiveEntry {
    char name[archive_field_limit];
    std::int32_t length;
};

// An archive's shape: how it ends, and how many whole entries come first.
struct ArchiveScan {
    ArchiveState state = ArchiveState::complete;
    int entries = 0;
};

// Writes one entry into an archive open for appending: `name`, then `length`
// bytes read from the source's position. A source that comes up short is
// made up with zero bytes, so that the entries after it stay readable. False
// when the name does not fit a field (nothing is written), a write fails or
// the source came up short.
bool write_entry(std::FILE* archive, const std::string& name, std::FILE* source, std::int32_t length);

// Reads the header at the archive's position. `remaining` counts the
// archive's bytes from there; it is reduced by the header and the content.
// True for a whole entry: the stream stands on its content, which the caller
// reads or skips. False at the end, `state` telling how the archive ended.
bool next_entry(std::FILE* archive, std::int64_t& remaining, ArchiveEntry& entry, ArchiveState& state);

// Walks the headers of an archive of `length` bytes from its start, and
// puts the stream back at the start.
ArchiveScan scan_archive(std::FILE* archive, std::int64_t length);

// True for an entry name that a Windows folder can hold as a plain file of
// its own: not empty, no folder part or drive, not "." or "..", no device
// name, no character among <>:"|?* or below 32, not ending in a space or a
// dot.
bool is_safe_entry_name(const char* name);

// What became of an archive's entries.
struct UnpackResult {
    int written = 0;           // entries moved, whole, into the folder
    int passed = 0;            // entries read past: a name no folder can hold
    bool failed = false;       // an entry could not be written whole
    std::string failed_entry;  // its name
};

// Unpacks the first `entries` entries of an archive of `length` bytes,
// standing at its start, into `folder`: each is written into `staging` (an
// existing folder on the same volume; a later entry of a name replaces an
// earlier one), and only once every entry is written whole
// and closed are they moved into `folder`, replacing files of their names. An
// entry whose name no folder can hold, or whose path would be too long, is
// read past. When an entry cannot be written whole (a full disk, the share
// gone) nothing is moved; when a move is refused, the entries moved before it
// stay. Either way the result is `failed`, and `staging` is left empty.
// `before_move`, when given, is called with each entry's name and staged
// path just before it takes its place.
UnpackResult unpack_entries(std::FILE* archive, std::int64_t length, int entries, const std::string& staging,
                            const std::string& folder,
                            const std::function<void(const std::string&, const std::string&)>& before_move = {});

// Where the server stages a transfer's entries: Tmp\Unpack in the exchange
// folder, beside the handheld folders. What a kill leaves there goes at the
// next start.
std::string unpack_staging_folder();
void clear_unpack_staging();

}  // namespace pocket
