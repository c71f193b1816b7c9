// The establishment settings ETAB.DAT of the data directory: one record that
// describes the establishment. The server reads it once at start for its
// language number, and creates it with defaults on a fresh installation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pocket {

inline constexpr std::size_t etab_record_size = 566;
inline constexpr std::size_t etab_language_offset = 479;

using EtabRecord = std::array<std::uint8_t, etab_record_size>;

// Loads the establishment record (creating the file when missing) and makes
// sure the working folders exist. Answers 0.
int INI_StructEtab(EtabRecord& record);
// Creates ETAB.DAT with the default record when it does not exist.
void _Make_Etab();
// Fills a record with the defaults; creates the folders Tmp and cards of
// the current directory when missing.
void _INI_DefEtab(EtabRecord& record);
// The record's language number.
std::int16_t etab_language(const EtabRecord& record);

}  // namespace pocket
