/*
 * Lays out temporary server folders, runs the server in a forked child and lets a test follow it
 * through files. Each ServerProcess has a control folder: the child's output and recorded commands
 * are read back from it, and the escape key is a file written into it. A test calls start first,
 * then polls for a command or a file, and ends with wait, which collects the exit status. That
 * status is kept in status_, because a child can be reaped just once. Tools that run to their end
 * go through a shell pipe instead.
 */
#include "e2e/server_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace pocket::e2e {

namespace {

// Turns a backslash pair back into one character: r and n become CR and LF, and a second backslash
// stands for itself. A lone backslash at the end of the line is kept.
std::string unescape(const std::string& line) {
    std::string command;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            command += line[i];
            continue;
        }
        const char next = line[++i];
        command += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return command;
}

// Records are 128 bytes and numbered from 1, so record 57 starts at byte 56 * 128 = 7168. The file
// grows with zero bytes as needed. The text must fit in 128 bytes, or it runs into the next
// record.
void write_text_record(std::string& file, int number, const std::string& text) {
    const std::size_t offset = static_cast<std::size_t>(number - 1) * 128;
    if (file.size() < offset + 128) file.resize(offset + 128, '\0');
    file.replace(offset, text.size(), text);
}

}  // namespace

TestInstallation::TestInstallation() : data_(folder_.path() / "pos data") {
    fs::create_directories(data_);
    testing::write_file(folder_.path() / "POCKET.WDL", "window library");
    write_parameter_file(data_directory());
    for (const char* name : {"Francais.lgn", "US.lgn", "English.lgn", "Spanish.lgn", "Italian.lgn", "German.lgn",
                             "Tcheque.lgn"}) {
        write_language_file(name);
    }
}

void TestInstallation::write_parameter_file(const std::string& data_directory) const {
    // The path is cut to 394 bytes from offset 412, so it ends by byte 805 and the last byte of
    // the record stays zero.
    std::string record(807, '\0');
    record.replace(412, std::min<std::size_t>(data_directory.size(), 394), data_directory.substr(0, 394));
    testing::write_file(folder_.path() / "Param.dat", record);
}

void TestInstallation::write_language_file(const std::string& name) const {
    std::string file;
    write_text_record(file, 7, "Quit?");
    write_text_record(file, 57, missing_data_text);
    write_text_record(file, 76, std::string(version_label) + " " + name);
    write_text_record(file, 321, print_nothing_text);
    write_text_record(file, 2349, connected_label);
    testing::write_file(folder_.path() / name, file);
}

ServerProcess::ServerProcess(const fs::path& folder, std::map<std::string, std::string> environment)
    : folder_(folder), environment_(std::move(environment)) {
    // Servers started one after another in the same folder get separate control folders, so a new
    // one does not meet the escape flag or log of the one before.
    static std::atomic<int> counter{0};
    control_ = folder_ / ("control-" + std::to_string(counter++));
    fs::create_directories(control_);
}

ServerProcess::~ServerProcess() {
    // running() reaps a child that has already ended, so the signal goes to a process that is
    // still ours.
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ServerProcess::start() {
    std::map<std::string, std::string> environment = {
        {"POCKET_RUNTIME", POCKET_RECORDING_RUNTIME},
        {"POCKET_RECORD", (control_ / "commands.log").string()},
        {"POCKET_ESC_WHEN", (control_ / "escape.flag").string()},
    };
    // The caller's values replace the defaults. An empty value stays in the map and makes the
    // child unset that variable, which is how shipped_runtime removes POCKET_RUNTIME.
    for (const auto& [name, value] : environment_) environment[name] = value;

    const std::string output = (control_ / "output.txt").string();
    std::vector<char*> argv = {const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        // The child leaves with _exit so that it does not run the test program's exit handlers or
        // flush its copied buffers. Status 120 means the folder could not be entered, 121 that the
        // program could not be executed.
        if (::chdir(folder_.c_str()) != 0) ::_exit(120);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        ::execv(executable.c_str(), argv.data());
        ::_exit(121);
    }
}

int ServerProcess::run_until_escape() {
    start();
    // Relies on the recorded commands, so it needs the recording runtime. On -2 the child is still
    // running and the destructor kills it.
    if (!wait_for_command(ready_command)) return -2;
    press_escape();
    return wait();
}

bool ServerProcess::running() {
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    // Death by a signal is reported as 128 plus its number, so SIGKILL gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

int ServerProcess::wait(std::chrono::milliseconds timeout) {
    if (!eventually([this] { return !running(); }, timeout)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // The child is reaped here, so forgetting its pid keeps the destructor from signalling it;
        // later calls return -1 again.
        pid_ = -1;
        return -1;
    }
    return status_;
}

void ServerProcess::press_escape() const { testing::write_file(control_ / "escape.flag", "ESC"); }

std::string ServerProcess::output() const { return testing::read_file(control_ / "output.txt"); }

std::vector<std::string> ServerProcess::commands() const {
    std::vector<std::string> commands;
    const std::string text = testing::read_file(control_ / "commands.log");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        // Unescaping comes after the split, so a line feed inside a command does not cut it in
        // two.
        commands.push_back(unescape(text.substr(start, end - start)));
        start = end + 1;
    }
    return commands;
}

bool ServerProcess::wait_for_command(const std::string& command, std::chrono::milliseconds timeout) const {
    // Looks through the whole log each time, so a command sent before the call counts too. The log
    // is read at least once even with a timeout of 0.
    return eventually(
        [&] {
            for (const std::string& sent : commands()) {
                if (sent == command) return true;
            }
            return false;
        },
        timeout);
}

fs::path find_named(const fs::path& folder, const std::string& name) {
    const auto fold = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // With the error code, a missing folder gives an empty loop instead of an exception, and the
    // fallback path is returned.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (fold(entry.path().filename().string()) == fold(name)) return entry.path();
    }
    return folder / name;
}

// Keeps spaces in a path together; the path itself must not contain a single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

ToolRun run_tool(const std::string& tool, const std::string& arguments) {
    const fs::path program = fs::path(POCKET_SERVER).parent_path() / tool;
    // The pipe carries standard output alone, so errors are redirected into it.
    return run_command(quoted(program) + " " + arguments + " 2>&1");
}

ToolRun run_command(const std::string& command) {
    ToolRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    // The output is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it.
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

DemoWithKitchenPrinter make_demo_with_kitchen_printer(const fs::path& folder, const std::string& port) {
    const ToolRun made = run_tool("pocket-demo", "make " + quoted(folder / "demo"));
    // A failure is recorded but does not stop the function, since gtest's ASSERT macros need one
    // that returns void.
    EXPECT_EQ(made.status, 0) << made.output;
    const DemoWithKitchenPrinter demo{folder / "demo" / "server", folder / "demo" / "data"};
    testing::write_file(demo.server / "POCKET.WDL",
                        "[Ports]\nCOM1=Kitchen\n[Destination Kitchen]\nType=escpos\nHost=127.0.0.1\nPort=" + port +
                            "\n[Spool]\nRetryFirst=0.05\nRetryLongest=0.2\n");
    return demo;
}

int run_server(const fs::path& folder, std::map<std::string, std::string> environment) {
    ServerProcess server(folder, std::move(environment));
    server.start();
    return server.wait();
}

}  // namespace pocket::e2e
