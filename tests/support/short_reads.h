// Every read falls short of what was asked, as a read does when a share goes
// in the middle of it or another program has locked a range of the file.
#pragma once

#include "platform/platform.h"

namespace pocket::testing {

class ShortReads : public PlatformWrapper {
public:
    ShortReads() : PlatformWrapper(platform()), scope_(*this) {}
    std::size_t read_file(std::FILE* stream, void* data, std::size_t size) override {
        return PlatformWrapper::read_file(stream, data, size / 2);
    }

private:
    ScopedPlatform scope_;
};

}  // namespace pocket::testing
