// The command line: `--version` alone answers and touches nothing; anything
// else leaves the server as it is without one.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

// Every path under `folder`, with each file's size: what an installation
// holds, apart from the harness's own control folders.
std::vector<std::string> snapshot(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string line = fs::relative(entry.path(), folder).string();
        if (line.starts_with("control-")) continue;
        if (entry.is_regular_file()) line += " " + std::to_string(entry.file_size());
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(CommandLine, VersionIsPrintedWithoutTouchingTheInstallation) {
    TestInstallation installation;
    const auto before = snapshot(installation.server());
    // With the trace switched on, any start would at least write its trace.
    ServerProcess server(installation.server(), {{"POCKET_TRACE", "1"}});
    server.arguments = {"--version"};
    server.start();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.output(), std::string("pocket-server ") + POCKET_PROJECT_VERSION + "\n");
    EXPECT_TRUE(server.commands().empty()) << "the window runtime was loaded";
    EXPECT_EQ(snapshot(installation.server()), before);
}

TEST(CommandLine, AnyOtherCommandLineRunsTheServerAsUsual) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"--help"}, {"--version", "now"}, {"-version"}, {"--VERSION"}, {"C:\\Caisse"}};
    for (const auto& arguments : command_lines) {
        TestInstallation installation;
        ServerProcess server(installation.server());
        server.arguments = arguments;
        EXPECT_EQ(server.run_until_escape(), 0) << arguments[0];
        EXPECT_EQ(server.output().find("pocket-server "), std::string::npos) << arguments[0];
        EXPECT_TRUE(fs::is_directory(installation.exchange())) << arguments[0];
    }
}

}  // namespace
}  // namespace pocket::e2e
