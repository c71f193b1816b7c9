// The parameter record of Param.dat: where the point-of-sale installation
// keeps its data, and the kitchen printers' names. Loaded once at start and
// kept for the life of the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pocket {

inline constexpr std::size_t parameter_record_size = 807;
inline constexpr std::size_t parameter_kitchen_printer_offset = 125;  // 6 names of 41 bytes
inline constexpr std::size_t parameter_kitchen_printer_width = 41;
inline constexpr std::size_t parameter_data_directory_offset = 412;
inline constexpr std::size_t parameter_data_directory_width = 395;
static_assert(parameter_kitchen_printer_offset + 6 * parameter_kitchen_printer_width <= parameter_data_directory_offset);
static_assert(parameter_data_directory_offset + parameter_data_directory_width == parameter_record_size);

inline constexpr const char* parameter_file_name = "Param.dat";

using ParameterRecord = std::array<std::uint8_t, parameter_record_size>;

// Reads Param.dat from the current directory into the parameter record.
// 0 when the data directory exists; otherwise shows message text 57 and
// answers 1.
int INI_Param();

// The data directory, always ending with a separator: every shared path is
// this followed directly by a relative name.
const std::string& data_directory();

// The exchange folder shared with the handhelds, and a name inside it.
inline constexpr const char* exchange_folder_name = "_Receive_Pocket";
std::string exchange_folder();
std::string exchange_path(const std::string& name);

// The loaded record, for the readers of its other fields.
const ParameterRecord& parameter_record();

}  // namespace pocket
