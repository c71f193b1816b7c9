// A window runtime library loaded from the build tree and driven through its
// entry points as the server's host drives them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/reply_text.h"
#include "window/runtime_abi.h"

namespace pocket::testing {

// A runtime library and the one exchange block its host keeps for it from
// command to command, so that a reply left from an earlier command shows.
class RuntimeLibrary {
public:
    static constexpr std::size_t block_size = runtime_abi::block_size;

    using EntryPoint = int (*)(char*);

    ~RuntimeLibrary() {
        if (running_) end();
    }

    ::testing::AssertionResult load(const std::filesystem::path& relative_path) {
        const std::filesystem::path path = std::filesystem::path(platform().executable_directory()) / relative_path;
        library_ = platform().load_library(path.string());
        if (!library_) return ::testing::AssertionFailure() << path << " does not load";
        for (const char* name :
             {runtime_abi::init_instance, runtime_abi::end_instance, runtime_abi::call, runtime_abi::long_text,
              runtime_abi::sharing}) {
            if (!library_->bind(name)) return ::testing::AssertionFailure() << name << " does not bind";
        }
        init_ = bind(runtime_abi::init_instance);
        end_ = bind(runtime_abi::end_instance);
        call_ = bind(runtime_abi::call);
        block_.fill('\xff');
        return ::testing::AssertionSuccess();
    }

    int init() {
        const int initialised = init_(block_.data());
        running_ = initialised != 0;
        return initialised;
    }

    void end() {
        end_(block_.data());
        running_ = false;
    }

    // Hands a command over and gives the reply as the host reads it.
    std::string call(std::string_view command) {
        std::memcpy(block_.data(), command.data(), command.size());
        block_[command.size()] = '\0';
        call_(block_.data());
        return reply();
    }

    std::uint8_t byte(std::size_t offset) const { return static_cast<std::uint8_t>(block_[offset]); }

private:
    EntryPoint bind(const char* name) { return reinterpret_cast<EntryPoint>(library_->bind(name)); }

    std::string reply() const { return reply_text(block_.data()); }

    std::unique_ptr<DynamicLibrary> library_;
    EntryPoint init_ = nullptr;
    EntryPoint end_ = nullptr;
    EntryPoint call_ = nullptr;
    std::array<char, block_size> block_{};
    bool running_ = false;
};

}  // namespace pocket::testing
