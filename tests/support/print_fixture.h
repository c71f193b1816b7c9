// A test installation for printing: the server's folder with Param.dat and a
// language file that names the "print nothing" printer, a fake window
// runtime, and writers for the point-of-sale program's printer files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installation/message_texts.h"
#include "support/fake_runtime.h"
#include "support/installation.h"
#include "support/printer_bytes.h"

namespace pocket::testing {

// Message text 321 of the test language file.
inline const char* const print_nothing_text = "AUCUNE";

class PrintFixture : public ::testing::Test {
protected:
    PrintFixture() {
        write_language_file(installation_.server() / "Francais.lgn", {{321, print_nothing_text}});
        language_number = 0;
        reset_message_texts();
    }

    std::filesystem::path server_file(const std::string& name) const { return installation_.server() / name; }

    void write_printers(const std::vector<std::string>& records) const {
        std::string file;
        for (const std::string& record : records) file += record;
        write_file(server_file("IMPRIM5.DAT"), file);
    }

    void write_layouts(const std::string& file_name, const std::vector<std::string>& records) const {
        std::string file;
        for (const std::string& record : records) file += record;
        write_file(server_file(file_name), file);
    }

    void set_kitchen(int station, const std::string& name) const {
        std::string record = read_file(server_file("Param.dat"));
        set_kitchen_printer(record, station, name);
        write_file(server_file("Param.dat"), record);
    }

    Installation installation_;
    FakeRuntime runtime_;
};

}  // namespace pocket::testing
