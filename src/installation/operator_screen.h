// What the installation's services show the operator: a warning to
// validate, and the network-loss window while the data directory does not
// answer. The window layer, a floor above these services, draws them; the
// frame sets its screen once at start-up, as the platform is set. Without
// one (a lower floor's own tests), a warning only goes to the trace and the
// network is waited for by the clock.
#pragma once

namespace pocket {

class OperatorScreen {
public:
    virtual ~OperatorScreen() = default;
    // Shows the warning and returns once the operator has validated it.
    virtual void warn(const char* text) = 0;
    // Called once the data directory no longer answers: returns when it
    // answers again, or ends the process when the operator gives up.
    virtual void wait_for_network() = 0;
};

// The screen in force.
OperatorScreen& operator_screen();
void set_operator_screen(OperatorScreen& screen);

// Puts a screen in force for the lifetime of this object.
class ScopedOperatorScreen {
public:
    explicit ScopedOperatorScreen(OperatorScreen& screen);
    ~ScopedOperatorScreen();
    ScopedOperatorScreen(const ScopedOperatorScreen&) = delete;
    ScopedOperatorScreen& operator=(const ScopedOperatorScreen&) = delete;

private:
    OperatorScreen& previous_;
};

}  // namespace pocket
