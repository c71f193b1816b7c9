// A data directory with the handheld folder of 0012AB and that handheld's
// transfer in progress.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "handheld/intake.h"
#include "support/installation.h"
#include "support/received_records.h"

namespace pocket::testing {

class ReceivedFiles : public ::testing::Test {
protected:
    ReceivedFiles() { receive_from("0012AB"); }

    // Makes `handheld` the one whose transfer is handled.
    void receive_from(const std::string& handheld) {
        files_ = {handheld, ""};
        std::filesystem::create_directories(handheld_path());
    }
    std::filesystem::path handheld_path() const { return exchange() / files_.handheld; }
    std::filesystem::path exchange() const { return installation_.data() / "_Receive_Pocket"; }
    std::filesystem::path data() const { return installation_.data(); }
    std::filesystem::path received(const std::string& name) const { return handheld_path() / name; }
    void receive(const std::string& name, const std::string& bytes) const { write_file(received(name), bytes); }
    std::filesystem::path rejected(const std::string& name) const {
        return installation_.server() / "Rejected" / files_.handheld / name;
    }
    std::filesystem::path stock_file() const { return data() / "STOCK" / "STOCKS.DAT"; }
    std::filesystem::path control_file() const { return data() / "Control" / "STOCKS.DAT"; }

    Installation installation_;
    // The handheld whose files the consumers are given.
    HandheldFiles files_;
};

}  // namespace pocket::testing
