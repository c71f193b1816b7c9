/*
 * Supplies the establishment record as a fixed image of 566 bytes, its fields reached by offset
 * rather than through a struct. INI_StructEtab zeroes the record, has _Make_Etab put a default
 * file in place when none exists, then reads the file into the record. The defaults thus reach its
 * caller by way of the disk, not directly. Working folders are created along the way, some by
 * relative name and one in the data directory.
 */
#include "frame/establishment.h"

#include <algorithm>

#include <cstdio>
#include <string>

#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

// Field offsets of the record (the fields the server writes into a new file).
struct EtabField {
    static constexpr std::size_t code = 0, code_width = 21;
    static constexpr std::size_t setting_21 = 21;
    // Six 32-bit numbers in a row, the last ending at 47; bytes 47 to 50 have no name here and
    // stay zero in a default record.
    static constexpr std::size_t settings_23_to_43[] = {23, 27, 31, 35, 39, 43};
    static constexpr std::size_t first_tax_rate = 51;
    static constexpr std::size_t second_tax_rate = 55;
    static constexpr std::size_t folder_width = 61;
    static constexpr std::size_t temporary_folder = 71;
    static constexpr std::size_t cards_folder = 132;
    static constexpr std::size_t results_folder = 376;
    static constexpr std::size_t setting_481 = 481;
    static constexpr std::size_t tax_name_width = 21;
    static constexpr std::size_t first_tax_name = 504;
    static constexpr std::size_t second_tax_name = 525;
    static constexpr std::size_t currency_width = 7;
    static constexpr std::size_t first_currency = 546;
    static constexpr std::size_t setting_560 = 560;
    static constexpr std::size_t setting_564 = 564;
};
static_assert(EtabField::setting_564 + 2 == etab_record_size);
// The two currency texts end at 546 + 14 = 560, and the 32-bit number there ends at 564, where the
// last field starts.
static_assert(EtabField::first_currency + 2 * EtabField::currency_width + 4 == EtabField::setting_564);

std::string etab_path() { return data_directory() + "ETAB.DAT"; }

}  // namespace

std::int16_t etab_language(const EtabRecord& record) { return read_int16(record.data(), etab_language_offset); }

void _INI_DefEtab(EtabRecord& record) {
    TRACE(VEN, "@@@_INI_DefEtab()");
    record.fill(0);
    std::uint8_t* r = record.data();
    write_text(r, EtabField::code, EtabField::code_width, "01");
    write_int16(r, EtabField::setting_21, 1);
    for (std::size_t offset : EtabField::settings_23_to_43) write_int32(r, offset, 0);
    write_float(r, EtabField::first_tax_rate, 19.6f);
    write_float(r, EtabField::second_tax_rate, 5.5f);
    write_text(r, EtabField::temporary_folder, EtabField::folder_width, ".\\Tmp\\");
    write_text(r, EtabField::cards_folder, EtabField::folder_width, ".\\CARDS\\");
    write_text(r, EtabField::results_folder, EtabField::folder_width, ".\\result\\");
    write_int16(r, etab_language_offset, 1);
    write_int16(r, EtabField::setting_481, 0);
    // The degree-like sign is the single byte 0xB0 of the Windows ANSI code page.
    write_text(r, EtabField::first_tax_name, EtabField::tax_name_width, "TVA n\xb0" "1");
    // The literal is in two parts because a hex escape takes in every hex digit that follows:
    // joined, the 2 would become part of the byte's value.
    write_text(r, EtabField::second_tax_name, EtabField::tax_name_width, "TVA n\xb0" "2");
    write_text(r, EtabField::first_currency, EtabField::currency_width, "$");
    write_int32(r, EtabField::setting_560, 0);
    write_int16(r, EtabField::setting_564, 1);
    // Filling a record also touches the disk. INI_StructEtab makes cards itself but not Tmp, so in
    // this code Tmp comes only with a default record.
    ensure_folder("Tmp");
    ensure_folder("cards");
}

void _Make_Etab() {
    const std::string path = data_directory() + "Etab.DAT";
    TRACE(GCH, "@@@_Make_Etab(%s)", path.c_str());
    if (FIL_Existe(path) == 1) return;
    EtabRecord record;
    _INI_DefEtab(record);
    // Made only where none is: the point-of-sale program's own file, should it
    // appear meanwhile, is never overwritten with defaults.
    if (!create_missing_file(path, record.data(), record.size())) TRACE(GCH, "  %s kept", path.c_str());
}

int INI_StructEtab(EtabRecord& record) {
    TRACE(GCH, "@@@INI_StructEtab()");
    record.fill(0);
    Autorise_Acces();
    if (FIL_Existe(etab_path()) == 0) _Make_Etab();
    // A failed read leaves the record all zero: the language is then 0, not the default 1, and the
    // answer is still 0.
    if (const auto bytes = read_shared_file(etab_path(), record.size())) {
        std::copy(bytes->begin(), bytes->end(), record.begin());
    }
    ensure_folder("cards");
    ensure_folder(data_directory() + "_Inbox");
    ensure_folder("Data");
    Init_Jeton();
    TRACE(GCH, "  language=%d", etab_language(record));
    return 0;
}

}  // namespace pocket
