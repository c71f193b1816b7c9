// Opens of the files whose names end with a suffix fail a number of times,
// as a file held by another program does.
#pragma once

#include <string>
#include <utility>

#include "platform/platform.h"

namespace pocket::testing {

class FailingOpens : public PlatformWrapper {
public:
    FailingOpens(std::string suffix, int failures)
        : PlatformWrapper(platform()), suffix_(std::move(suffix)), failures_(failures), scope_(*this) {}

    std::FILE* open_file(const std::string& path, const char* mode) override {
        if (failures_ > 0 && path.ends_with(suffix_)) {
            --failures_;
            ++refused;
            return nullptr;
        }
        return PlatformWrapper::open_file(path, mode);
    }

    int refused = 0;

private:
    std::string suffix_;
    int failures_;
    ScopedPlatform scope_;
};

}  // namespace pocket::testing
