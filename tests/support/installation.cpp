#include "support/installation.h"

#include <cstring>

#include <gtest/gtest.h>

#include "installation/parameter_file.h"

namespace pocket::testing {

Installation::Installation() : data_(folder_.path() / "Data Dir") {
    std::filesystem::create_directories(data_);
    write_parameter_file(folder_.path(), data_prefix());
    EXPECT_EQ(INI_Param(), 0);
}

std::string Installation::data_prefix() const {
    return (data_ / "").string();
}

void write_language_file(const std::filesystem::path& file, const std::map<int, std::string>& texts) {
    std::string records;
    for (const auto& [number, text] : texts) {
        const std::size_t offset = static_cast<std::size_t>(number - 1) * 128;
        if (records.size() < offset + 128) records.resize(offset + 128, '\0');
        records.replace(offset, text.size(), text);
    }
    write_file(file, records);
}

void write_parameter_file(const std::filesystem::path& folder, const std::string& data_directory) {
    std::string record(parameter_record_size, '\0');
    std::memcpy(record.data() + parameter_data_directory_offset, data_directory.data(),
                std::min(data_directory.size(), parameter_data_directory_width));
    write_file(folder / parameter_file_name, record);
}

}  // namespace pocket::testing
