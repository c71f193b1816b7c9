// A data directory with its exchange folder, a language file for the status
// window's count, a fake window runtime and an empty registry: what the
// handheld link's modules need.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "handheld/connections.h"
#include "installation/message_texts.h"
#include "support/fake_runtime.h"
#include "support/installation.h"

namespace pocket::testing {

class HandheldLinkFixture : public ::testing::Test {
protected:
    HandheldLinkFixture() {
        write_language_file(installation_.server() / "Francais.lgn", {{2349, "Connected"}});
        language_number = 0;
        reset_message_texts();
        std::filesystem::create_directory(exchange());
        _Init_Connexions();
    }

    std::filesystem::path exchange() const { return installation_.data() / "_Receive_Pocket"; }

    Installation installation_;
    FakeRuntime runtime_;
};

}  // namespace pocket::testing
