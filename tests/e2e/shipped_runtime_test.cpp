// The real server with the runtime it ships with, pocket-runtime, as a
// service manager or an operator at a terminal runs it.
#include <signal.h>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

// No runtime named: the server loads pocket-runtime beside it. Its standard
// output is no terminal, so the status comes as one line per change.
const std::map<std::string, std::string> shipped_runtime = {{"POCKET_RUNTIME", ""}};

bool ready(const ServerProcess& server) { return server.output().find("CONNECTE: Connected 0\n") != std::string::npos; }

// A service manager stops the server with SIGTERM (SIGINT, Ctrl+C, takes
// the same way through the runtime).
TEST(ShippedRuntime, TerminationSignalEndsTheServerNormally) {
    TestInstallation installation;
    ServerProcess server(installation.server(), shipped_runtime);
    server.start();
    ASSERT_TRUE(ServerProcess::eventually([&] { return ready(server) || !server.running(); }));
    ASSERT_TRUE(server.running()) << server.output();
    write_file(installation.exchange() / "during.PING", "");

    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(), 0) << server.output();
    EXPECT_FALSE(fs::exists(installation.exchange() / "during.PING")) << "the exchange folder was not cleaned";
    EXPECT_NE(server.output().find("VERSION: Version US.lgn 7.24  build 001\n"), std::string::npos) << server.output();
}

}  // namespace
}  // namespace pocket::e2e
