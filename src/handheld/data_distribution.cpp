#include "handheld/data_distribution.h"

#include "handheld/archive.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/token_lock.h"

namespace pocket {

namespace {

constexpr int data_type = 0;
constexpr int menu_type = 1;

std::string staging_folder(int Type) { return exchange_path(Type == data_type ? "Data" : "MNU"); }

// Pack_All takes its pattern relative to the data directory.
std::string staged_pattern(int Type, const std::string& pattern) {
    return std::string(exchange_folder_name) + (Type == data_type ? "\\Data\\" : "\\MNU\\") + pattern;
}

// A handheld may take an archive at any moment: it is built under a name
// the handhelds do not look for, which the start-up clean-up removes (*.TMP)
// should a kill leave it, and renamed into place once whole.
std::string building_name(int Type) { return archive_of(Type) + ".TMP"; }

void place_archive(int Type) {
    const std::string building = building_name(Type);
    if (FIL_Existe(building) == 0) return;
    if (platform().replace_file(building, archive_of(Type))) return;
    TRACE(GCH, "  %s cannot take the place of %s", building.c_str(), archive_of(Type).c_str());
    FIL_Des(building);
}

// Copies every file of the data directory matching `pattern`, taking it from
// `source_folder` under the same name, into the staging folder of `Type`.
// Called holding the table-folder token, which keeps the point-of-sale
// program from changing the files while they are copied, and releases it.
// False when the data directory holds no such file.
bool stage(int Type, const std::string& pattern, const std::string& source_folder) {
    auto search = find_files(data_directory() + pattern);
    if (!search) {
        Init_Jeton();
        TRACE(GCH, "  no %s in the data directory", pattern.c_str());
        return false;
    }
    do {
        FIL_Cpy1(source_folder + search->name(), staging_folder(Type) + "\\" + search->name());
    } while (search->next());
    search.reset();
    Init_Jeton();
    return true;
}

// Packing reads only the staging folder, outside the token.
void pack(int Type, const std::string& pattern) {
    Pack_All(staged_pattern(Type, pattern), Type, building_name(Type));
}

}  // namespace

void Copy_dat() {
    TRACE(GCH, "==>Copy_dat()");
    Autorise_Acces();
    ensure_folder(exchange_folder());
    ensure_folder(staging_folder(data_type));
    FIL_Des(building_name(data_type));
    if (!stage(data_type, "*.dat", data_directory())) return;
    // The parameter file is the server's own, not the handhelds'.
    FIL_Des(staging_folder(data_type) + "\\param.dat");
    pack(data_type, "*.dat");
    place_archive(data_type);
}

void Copy_Cartes() {
    TRACE(GCH, "==>Copy_Cartes()");
    const std::string pocket_folder = data_directory() + "Pocket";
    if (FIL_Existe_Rep(pocket_folder) == 0) return;
    Autorise_Acces();
    for (const char* menu : {"___COM.CAR", "___SEND.CAR", "___STEP.CAR"}) Copy_Comment(menu);
    ensure_folder(exchange_folder());
    ensure_folder(staging_folder(menu_type));
    FIL_Des(building_name(menu_type));
    // The handhelds receive the menus as kept in Pocket. Without any menu
    // neither their companions (.mnu) nor their types (.typ) are sent, and
    // without companions no types.
    if (stage(menu_type, "*.car", pocket_folder + "\\")) {
        pack(menu_type, "*.car");
        Autorise_Acces();
        if (stage(menu_type, "*.mnu", data_directory())) {
            pack(menu_type, "*.mnu");
            Autorise_Acces();
            if (stage(menu_type, "*.typ", data_directory())) pack(menu_type, "*.typ");
        }
    }
    place_archive(menu_type);
}

void Copy_Comment(const std::string& name) {
    TRACE(GCH, "==>Copy_Comment(%s)", name.c_str());
    const std::string source = data_directory() + name;
    if (FIL_Existe(source) == 0) return;
    FIL_Cpy1(source, data_directory() + "Pocket\\" + name);
}

}  // namespace pocket
