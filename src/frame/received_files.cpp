#include "frame/received_files.h"

#include "handheld/intake.h"
#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "journals/journal_merge.h"
#include "journals/stock.h"
#include "platform/platform.h"
#include "print/print_dispatch.h"
#include "shared/file_utils.h"
#include "tables/table_files.h"
#include "tables/table_updates.h"

namespace pocket {

namespace {

// What the consumers take from a handheld's folder.
const char* const received_patterns[] = {"*.TIC", "*.CUI", "*.INF", "*.TAB", "*.RAZ", "*.JDC",
                                         "*.LGN", "*.COR", "*.VOI", "*.STO", "*.CTRL"};

}  // namespace

void hand_on_received_files(const HandheldFiles& files) {
    Imprime_Fichier(files, "*.TIC");
    Imprime_Fichier(files, "*.CUI");
    Maj_Plan7(files, "*.INF");
    Maj_Table(files, "*.TAB");
    RAZ_Table(files, "*.RAZ");
    for (const char* journal : {"*.JDC", "*.LGN", "*.COR", "*.VOI"}) Add_Journaux(files, journal);
    Consolide_Stock(files, "*.STO", 0);
    Consolide_Stock(files, "*.CTRL", 1);
}

bool holds_received_files(const std::string& handheld) {
    const auto search = find_files(exchange_path(handheld) + "\\*");
    if (!search) return false;
    do {
        for (const char* pattern : received_patterns) {
            if (match_wildcard(pattern, search->name())) return true;
        }
    } while (search->next());
    return false;
}

void KeptBackWork::note(const std::string& handheld) {
    if (!holds_received_files(handheld)) {
        due_.erase(handheld);
        return;
    }
    TRACE(BUG, "  files of %s wait for a later pass", handheld.c_str());
    due_[handheld] = platform().steady_ms() + kept_back_retry_ms;
}

void KeptBackWork::retry_due() {
    const std::uint64_t now = platform().steady_ms();
    for (auto it = due_.begin(); it != due_.end();) {
        const std::string handheld = it->first;
        if (it->second > now) {
            ++it;
            continue;
        }
        ++it;
        TRACE(BUG, "  files of %s handed on again", handheld.c_str());
        hand_on_received_files({handheld, ""});
        note(handheld);
    }
}

}  // namespace pocket
