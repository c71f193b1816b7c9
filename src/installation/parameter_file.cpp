#include "installation/parameter_file.h"

#include <algorithm>
#include <cstdio>

#include "installation/message_texts.h"
#include "installation/operator_screen.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"

namespace pocket {

namespace {

struct ParameterState {
    ParameterRecord record{};
    std::string data_directory;
};

ParameterState parameters;

// True once the record holds the file's bytes, up to its 807 (the rest is
// zero when the file is shorter); false when it cannot be opened, or a read
// falls short of what its length promises.
bool read_parameter_record(ParameterRecord& record) {
    std::FILE* file = platform().open_file(parameter_file_name, "rb");
    if (file == nullptr) return false;
    record.fill(0);
    const std::int64_t length = platform().stream_length(file);
    const std::size_t got = platform().read_file(file, record.data(), record.size());
    platform().close_file(file);
    if (length >= 0 && got == std::min<std::size_t>(static_cast<std::size_t>(length), record.size())) return true;
    TRACE(GCH, "  %s not read whole (%lld bytes of %lld)", parameter_file_name, static_cast<long long>(got),
          static_cast<long long>(length));
    return false;
}

}  // namespace

int INI_Param() {
    TRACE(GCH, "@@@INI_Param()");
    // The point-of-sale program may hold its parameter file for a moment:
    // it is read again until it is read whole, as far as it goes.
    while (!read_parameter_record(parameters.record)) platform().sleep_ms(poll_pause_ms);

    // A directory written without its final separator would run its own
    // name into every relative name built on it.
    parameters.data_directory =
        read_text(parameters.record.data(), parameter_data_directory_offset, parameter_data_directory_width);
    if (!parameters.data_directory.empty() && !is_separator(parameters.data_directory.back())) {
        parameters.data_directory += '\\';
    }
    TRACE(GCH, "  data directory=%s", parameters.data_directory.c_str());

    if (FIL_Existe_Rep(parameters.data_directory) == 1) return 0;
    operator_screen().warn(_Texte(57));
    return 1;
}

const std::string& data_directory() { return parameters.data_directory; }

std::string exchange_folder() { return parameters.data_directory + exchange_folder_name; }

std::string exchange_path(const std::string& name) { return exchange_folder() + "\\" + name; }

const ParameterRecord& parameter_record() { return parameters.record; }

}  // namespace pocket
