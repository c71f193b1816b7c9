// The operator's screen drawn by the window library: the warning window
// DANGER and the network-loss window NETOUT.
#pragma once

#include "installation/operator_screen.h"

namespace pocket {

class WindowScreen final : public OperatorScreen {
public:
    void warn(const char* text) override;
    void wait_for_network() override;
};

}  // namespace pocket
