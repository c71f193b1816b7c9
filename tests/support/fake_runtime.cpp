#include "support/fake_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "window/runtime_host.h"

namespace pocket::testing {

namespace abi = runtime_abi;

namespace {

FakeRuntime* active = nullptr;

}  // namespace

ReplyBlock key_reply(const std::string& key) {
    ReplyBlock reply{};
    reply[abi::flags_offset] = abi::flag_key;
    std::copy_n(key.begin(), std::min(key.size(), abi::key_length), reply.begin() + abi::key_offset);
    return reply;
}

ReplyBlock value_reply(std::uint8_t kind, const std::string& text) {
    ReplyBlock reply{};
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    reply[abi::flags_offset] = static_cast<unsigned char>(abi::flag_value | kind);
    reply[abi::value_length_offset] = static_cast<unsigned char>(length);
    std::copy_n(text.begin(), length, reply.begin() + abi::value_offset);
    return reply;
}

ReplyBlock integer_reply(std::int32_t value) {
    ReplyBlock reply = value_reply(abi::kind_integer, "");
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) reply[abi::integer_offset + i] = static_cast<unsigned char>(bits >> (8 * i));
    return reply;
}

class FakeRuntime::Library final : public DynamicLibrary {
public:
    explicit Library(FakeRuntime& owner) : owner_(owner) {}
    // Said on stderr as well, for a death test to see.
    ~Library() override {
        ++owner_.libraries_freed;
        std::fputs("fake runtime: library freed\n", stderr);
    }

    void* bind(const char* name) override {
        if (owner_.unbound_name == name) return nullptr;
        const std::pair<const char*, int (*)(char*)> entry_points[] = {
            {abi::init_instance, &FakeRuntime::init_instance}, {abi::end_instance, &FakeRuntime::end_instance},
            {abi::call, &FakeRuntime::call},                   {abi::long_text, &FakeRuntime::not_called},
            {abi::sharing, &FakeRuntime::not_called},
        };
        for (const auto& [entry_name, function] : entry_points) {
            if (std::strcmp(entry_name, name) == 0) return reinterpret_cast<void*>(function);
        }
        return nullptr;
    }

private:
    FakeRuntime& owner_;
};

FakeRuntime::FakeRuntime() : PlatformWrapper(platform()), scope_(*this) {
    active = this;
    window_results = WindowResults{};
}

FakeRuntime::~FakeRuntime() {
    _Libere_Runtime();
    active = nullptr;
}

void FakeRuntime::answer(const std::string& prefix, const ReplyBlock& reply) { replies_.emplace_back(prefix, reply); }

std::unique_ptr<DynamicLibrary> FakeRuntime::load_library(const std::string& path) {
    loaded_paths.push_back(path);
    if (!loads) return nullptr;
    return std::make_unique<Library>(*this);
}

void FakeRuntime::message_box(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s|%s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

int FakeRuntime::init_instance(char*) {
    ++active->init_calls;
    return active->init_answer;
}

int FakeRuntime::end_instance(char*) {
    ++active->end_calls;
    std::fputs("fake runtime: instance ended\n", stderr);
    return 0;
}

int FakeRuntime::call(char* block) {
    const std::string command(block, std::find(block, block + abi::block_size, '\0'));
    active->commands.push_back(command);
    ReplyBlock reply{};
    auto& replies = active->replies_;
    const auto prepared = std::find_if(replies.begin(), replies.end(),
                                       [&](const auto& entry) { return command.rfind(entry.first, 0) == 0; });
    if (prepared != replies.end()) {
        reply = prepared->second;
        replies.erase(prepared);
    }
    std::memcpy(block, reply.data(), reply.size());
    return 0;
}

int FakeRuntime::not_called(char*) {
    ADD_FAILURE() << "the server calls only WDInitInstance, FinInstance and WDCALLC";
    return 0;
}

}  // namespace pocket::testing
