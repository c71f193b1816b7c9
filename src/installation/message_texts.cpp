#include "installation/message_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installation/operator_screen.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/file_utils.h"

namespace pocket {

std::int32_t language_number = 0;

namespace {

struct Language {
    const char* file;
    const char* missing_message;
};

// Texts in the Windows ANSI code page.
const Language languages[] = {
    {"Francais.lgn", "Fichier langue en Fran\xe7" "ais absent !"},
    {"US.lgn", "No american english file language !"},
    {"English.lgn", "No English file language !"},
    {"Spanish.lgn", "No Spanish file language !"},
    {"Italian.lgn", "No Italian file language !"},
    {"German.lgn", "No German file language !"},
    {"Tcheque.lgn", "No Czech file language !"},
};

struct MessageRing {
    // One byte more than a record, so that a record without a NUL is
    // still a terminated text.
    char buffers[message_ring_size][message_record_size + 1] = {};
    int position = 0;
};

MessageRing ring;

// Language files are only read: a server installed under Program Files, or a
// language file another program holds open for reading, must not count as a
// missing file and end the server.
std::FILE* open_language_file() {
    if (language_number == 0 && FIL_Existe("Retail.txt") == 1) {
        if (std::FILE* retail = platform().open_file("Ret_Fr.lgn", "rb")) return retail;
    }
    std::FILE* file = platform().open_file(languages[language_number].file, "rb");
    if (file != nullptr) return file;
    operator_screen().warn(languages[language_number].missing_message);
    std::exit(0);
}

}  // namespace

const char* _Texte(int n) {
    char* buffer = ring.buffers[ring.position];
    if (language_number < 0 || language_number > 6) {
        TRACE(GCH, "  _Texte(%d): no language file for language %d", n, static_cast<int>(language_number));
    } else {
        std::FILE* file = open_language_file();
        if (n >= 1 && std::fseek(file, static_cast<long>(n - 1) * message_record_size, SEEK_SET) == 0) {
            platform().read_file(file, buffer, message_record_size);
        }
        platform().close_file(file);
    }
    ring.position = (ring.position + 1) % message_ring_size;
    TRACE(GCH, "  _Texte(%d)=%s", n, buffer);
    return buffer;
}

void reset_message_texts() { ring = MessageRing{}; }

}  // namespace pocket
