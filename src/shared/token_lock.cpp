#include "shared/token_lock.h"

#include "installation/network.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "shared/file_utils.h"

namespace pocket {

namespace {

// The two locks differ only in how carefully they treat their folder.
struct TokenFamily {
    const char* folder;             // under the data directory
    bool checks_network;            // the acquisition waits for the network first
    bool deletes_twice;             // a token file that stays is deleted once more after 100 ms
    bool maintains_folder;          // creates the folder when it is missing
    bool presence_clears_own;       // the presence test first removes the server's own token
};

const TokenFamily table_family{"TBL", true, true, true, true};
const TokenFamily exchange_family{"_Receive_Pocket", false, false, false, false};

std::string folder_path(const TokenFamily& family) { return data_directory() + family.folder; }

std::string token_path(const TokenFamily& family, const std::string& stem) {
    return folder_path(family) + "\\" + stem + ".JTN";
}

std::string token_pattern(const TokenFamily& family) { return folder_path(family) + "\\*.JTN"; }

std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

// True when the file is gone: the delete call said so, or there was none.
// Only a delete the system refused is tried again; a name still listed after
// a delete that succeeded is a file another program (an antivirus, a backup)
// holds open, and it goes when that program lets go.
bool delete_token_file(const TokenFamily& family, const std::string& path) {
    if (FIL_Des(path) == 0) return true;
    if (!family.deletes_twice) return false;
    platform().sleep_ms(100);
    return FIL_Des(path) == 0;
}

bool is_own_token(const std::string& name) { return equal_fold_case(stem_of(name), server_token_stem); }

bool delete_token(const TokenFamily& family, const std::string& stem) {
    TRACE(VEN, "=@@@_Del_Jeton(%s,%s)", family.folder, stem.c_str());
    return delete_token_file(family, token_path(family, stem));
}

void delete_all_tokens(const TokenFamily& family) {
    TRACE(VEN, "=@@@Init_AllJeton(%s)", family.folder);
    // A missing folder answers the search with nothing.
    auto search = find_files(token_pattern(family));
    if (!search) return;
    // Each file goes by the name it was found under: a stem holding a full
    // stop would otherwise name another file and leave this one in place.
    do {
        delete_token_file(family, folder_path(family) + "\\" + search->name());
    } while (search->next());
}

// 1 when a token file is in the folder. The server's own, once it deleted it,
// is not counted even while its name stays listed: waiting for it would end
// in taking every token of the folder for stale, a live one of the
// point-of-sale program included.
int token_present(const TokenFamily& family, bool own_deleted) {
    if (family.presence_clears_own) {
        if (FIL_Des(token_path(family, server_token_stem)) == 0) own_deleted = true;
        ensure_folder(folder_path(family));
    }
    auto search = find_files(token_pattern(family));
    if (!search) return 0;
    do {
        if (!own_deleted || !is_own_token(search->name())) return 1;
    } while (search->next());
    return 0;
}

// The 10 seconds are measured on the steady clock: the time of day passes
// midnight, changes with daylight saving and is stepped by clock
// corrections, and a wait cut short by any of them would clear a live token.
void wait_for_no_token(const TokenFamily& family, bool own_deleted) {
    const std::uint64_t start = platform().steady_ms();
    for (;;) {
        if (token_present(family, own_deleted) == 0) return;
        if (platform().steady_ms() - start > token_stale_ms) {
            TRACE(VEN, "  stale token files in %s removed", family.folder);
            delete_all_tokens(family);
            return;
        }
        platform().sleep_ms(poll_pause_ms);
    }
}

void write_token(const TokenFamily& family) {
    if (family.maintains_folder) ensure_folder(folder_path(family));
    // Its presence alone counts, and only while it is held: one a power cut
    // leaves behind is stale after 10 seconds, whatever it holds.
    write_marker_file(token_path(family, server_token_stem), Push::left_to_cache);
}

int other_token(const TokenFamily& family) {
    // A missing folder answers the search with nothing.
    auto search = find_files(token_pattern(family));
    if (!search) return 0;
    do {
        if (!is_own_token(search->name())) return 1;
    } while (search->next());
    return 0;
}

int acquire(const TokenFamily& family) {
    TRACE(GCH, "=@@@Autorise_Acces(%s)", family.folder);
    if (family.checks_network) _Network();
    int collisions = 0;
    for (;;) {
        const bool own_deleted = delete_token(family, server_token_stem);
        wait_for_no_token(family, own_deleted);
        write_token(family);
        if (other_token(family) == 0) return 0;
        if (++collisions > token_collision_limit) {
            TRACE(GCH, "  lock of %s forced after %d collisions", family.folder, collisions);
            delete_all_tokens(family);
            write_token(family);
            return 0;
        }
    }
}

}  // namespace

int Autorise_Acces() { return acquire(table_family); }
void Init_Jeton() { delete_token(table_family, server_token_stem); }
void _Del_Jeton(const std::string& stem) { delete_token(table_family, stem); }
void Init_AllJeton() { delete_all_tokens(table_family); }
int Jeton_Present() { return token_present(table_family, false); }
void Attend_Plus_De_Jeton() { wait_for_no_token(table_family, false); }
void Ecrit_Jeton() { write_token(table_family); }
int Autre_Jeton() { return other_token(table_family); }

int Autorise_Acces2() { return acquire(exchange_family); }
void Init_Jeton2() { delete_token(exchange_family, server_token_stem); }
void _Del_Jeton2(const std::string& stem) { delete_token(exchange_family, stem); }
void Init_AllJeton2() { delete_all_tokens(exchange_family); }
int Jeton_Present2() { return token_present(exchange_family, false); }
void Attend_Plus_De_Jeton2() { wait_for_no_token(exchange_family, false); }
void Ecrit_Jeton2() { write_token(exchange_family); }
int Autre_Jeton2() { return other_token(exchange_family); }

}  // namespace pocket
