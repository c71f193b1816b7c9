// Runs the real pocket-server against a temporary installation, driving it
// only through files and the recording window runtime.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace pocket::e2e {

namespace fs = std::filesystem;

// Message texts of the test language files.
inline const char* const version_label = "Version";
inline const char* const connected_label = "Connected";
inline const char* const missing_data_text = "No data directory";
// The printer name that means: print nothing.
inline const char* const print_nothing_text = "AUCUNE";

// A server folder and a data directory, laid out as an installer would.
class TestInstallation {
public:
    TestInstallation();

    const fs::path& server() const { return folder_.path(); }
    const fs::path& data() const { return data_; }
    fs::path exchange() const { return data_ / "_Receive_Pocket"; }
    // The data directory as the parameter file names it.
    std::string data_directory() const { return data_.string() + "/"; }

    void write_parameter_file(const std::string& data_directory) const;
    // A language file of the given number (0 to 6) holding the test texts.
    void write_language_file(const std::string& name) const;

private:
    testing::TempFolder folder_;
    fs::path data_;
};

// The environment of a server that loads the shipped runtime beside it: no
// runtime named. Its standard output is no terminal, as in a service, so the
// status comes as one line per change.
inline const std::map<std::string, std::string> shipped_runtime = {{"POCKET_RUNTIME", ""}};

class ServerProcess {
public:
    // `folder` is the server's current directory.
    explicit ServerProcess(const fs::path& folder, std::map<std::string, std::string> environment = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The command the server sends once its status window is up and minimised.
    static constexpr const char* ready_command = "HANDLE";

    // The program started: the server of the build unless a test runs a copy.
    fs::path executable = POCKET_SERVER;
    // Its command line, after the program's name.
    std::vector<std::string> arguments;

    void start();
    // Starts the server, lets it come up, then ends it with the escape key:
    // its exit status, or -2 when it never showed its status window.
    int run_until_escape();
    // The exit status, or -1 when the server was still running after the
    // timeout (it is then killed).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running();
    pid_t pid() const { return pid_; }
    // Answers ESC to the server's next input.
    void press_escape() const;
    // What the server wrote to its standard output and error.
    std::string output() const;
    // The window commands the server sent, in order.
    std::vector<std::string> commands() const;
    // Waits until the server has sent a command equal to `command`.
    bool wait_for_command(const std::string& command,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until `condition` holds, polling.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    fs::path folder_;
    fs::path control_;
    std::map<std::string, std::string> environment_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The file of `folder` named `name` without regard to case (as the server
// sees it), or `folder / name` when there is none.
fs::path find_named(const fs::path& folder, const std::string& name);

// A program built beside pocket-server (pocket-sim, pocket-demo), run to its
// end: its exit status (-1 when it did not end normally) and what it wrote to
// its standard output and error.
struct ToolRun {
    int status = -1;
    std::string output;
};
ToolRun run_tool(const std::string& tool, const std::string& arguments);
// A shell command, run to its end.
ToolRun run_command(const std::string& command);
// A path quoted for the shell.
std::string quoted(const fs::path& path);

// The demo installation pocket-demo lays out in `folder`, its kitchen (COM1)
// on an ESC/POS printer at `port` of the loopback interface, tried again
// every 0.05 to 0.2 seconds.
struct DemoWithKitchenPrinter {
    fs::path server;
    fs::path data;
};
DemoWithKitchenPrinter make_demo_with_kitchen_printer(const fs::path& folder, const std::string& port);

// Runs the server to its end: start, then wait.
int run_server(const fs::path& folder, std::map<std::string, std::string> environment = {});

template <typename Condition>
bool ServerProcess::eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace pocket::e2e
