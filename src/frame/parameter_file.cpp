#include "frame/parameter_file.h"

#include <cstdio>

#include "frame/message_texts.h"
#include "frame/trace.h"
#include "platform/platform.h"
#include "shared/record_bytes.h"
#include "shared/file_utils.h"
#include "window/window_commands.h"

namespace pocket {

namespace {

struct ParameterState {
    ParameterRecord record{};
    std::string data_directory;
};

ParameterState parameters;

}  // namespace

int INI_Param() {
    TRACE(GCH, "@@@INI_Param()");
    std::FILE* file;
    while ((file = platform().open_file(parameter_file_name, "rb")) == nullptr) platform().sleep_ms(0);
    parameters.record.fill(0);
    std::fread(parameters.record.data(), 1, parameters.record.size(), file);
    platform().close_file(file);

    // A directory written without its final separator would run its own
    // name into every relative name built on it.
    parameters.data_directory =
        read_text(parameters.record.data(), parameter_data_directory_offset, parameter_data_directory_width);
    if (!parameters.data_directory.empty() && !is_separator(parameters.data_directory.back())) {
        parameters.data_directory += '\\';
    }
    TRACE(GCH, "  data directory=%s", parameters.data_directory.c_str());

    if (FIL_Existe_Rep(parameters.data_directory) == 1) return 0;
    _Danger(_Texte(57));
    return 1;
}

const std::string& data_directory() { return parameters.data_directory; }

std::string exchange_folder() { return parameters.data_directory + exchange_folder_name; }

std::string exchange_path(const std::string& name) { return exchange_folder() + "\\" + name; }

const ParameterRecord& parameter_record() { return parameters.record; }

}  // namespace pocket
