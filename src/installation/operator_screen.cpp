#include "installation/operator_screen.h"

#include "installation/parameter_file.h"
#include "installation/trace.h"
#include "platform/platform.h"
#include "shared/clock.h"
#include "shared/file_utils.h"

namespace pocket {

namespace {

// Nothing to show on: the warning is traced, and the wait for the network
// looks for the data directory by the clock.
class NoScreen final : public OperatorScreen {
public:
    void warn(const char* text) override { TRACE(BUG, "  warning nobody sees: %s", text); }
    void wait_for_network() override {
        while (FIL_Existe_Rep(data_directory()) == 0) platform().sleep_ms(poll_pause_ms);
    }
};

NoScreen no_screen;
OperatorScreen* current_screen = &no_screen;

}  // namespace

OperatorScreen& operator_screen() { return *current_screen; }

void set_operator_screen(OperatorScreen& screen) { current_screen = &screen; }

ScopedOperatorScreen::ScopedOperatorScreen(OperatorScreen& screen) : previous_(*current_screen) {
    current_screen = &screen;
}

ScopedOperatorScreen::~ScopedOperatorScreen() { current_screen = &previous_; }

}  // namespace pocket
