// Puts a settable local time in force for a test's scope; everything else
// goes to the real platform.
#pragma once

#include "platform/platform.h"

namespace pocket::testing {

class FakeClock : public PlatformWrapper {
public:
    FakeClock() : PlatformWrapper(platform()), scope_(*this) {}

    void set(int year, int month, int day, int hour, int minute, int second) {
        now_ = LocalTime{year, month, day, hour, minute, second, weekday(year, month, day)};
    }
    void advance_seconds(int seconds) {
        int total = now_.hour * 3600 + now_.minute * 60 + now_.second + seconds;
        total = (total % 86400 + 86400) % 86400;
        now_.hour = total / 3600;
        now_.minute = total / 60 % 60;
        now_.second = total % 60;
    }

    LocalTime local_time() override { return now_; }

private:
    static int weekday(int year, int month, int day) {
        static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        if (month < 3) year -= 1;
        return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
    }

    LocalTime now_{2026, 12, 15, 12, 0, 0, 2};
    ScopedPlatform scope_;
};

}  // namespace pocket::testing
