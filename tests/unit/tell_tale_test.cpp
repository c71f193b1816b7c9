// The single-instance check: the tell-tale file Mouchard.txt, written at
// start, held without sharing for the whole run, and deleted by each pass
// when another server wrote it.
#include "frame/main_loop.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/installation.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The 3-second wait of the check passes at once.
class NoWaits : public PlatformWrapper {
public:
    NoWaits() : PlatformWrapper(platform()), scope_(*this) {}
    void sleep_ms(std::uint32_t) override {}

private:
    ScopedPlatform scope_;
};

class TellTaleCheck : public ::testing::Test {
protected:
    fs::path tell_tale() const { return installation_.data() / "_Receive_Pocket" / "Mouchard.txt"; }

    testing::Installation installation_;
    NoWaits waits_;
};

TEST_F(TellTaleCheck, ServersOwnTellTaleIsHeldAndLeftByItsPasses) {
    write_file(tell_tale(), "left by a crashed server");
    TellTale own = _Check_Mouchard();
    ASSERT_NE(own.held, nullptr);
    EXPECT_EQ(fs::file_size(tell_tale()), 5u);  // "JETON", which nobody can read while held
    delete_other_tell_tale(own);
    delete_other_tell_tale(own);
    EXPECT_TRUE(fs::exists(tell_tale()));
}

// An antivirus scanning the tell-tale file at the start holds it for a
// moment: the check starts over rather than take it for another server's.
TEST_F(TellTaleCheck, TellTaleScannedForAMomentIsNoOtherServer) {
    write_file(tell_tale(), "left by a crashed server");
    class Antivirus : public PlatformWrapper {
    public:
        Antivirus() : PlatformWrapper(platform()), scope_(*this) {}
        GuardedOpen hold_file(const std::string& path) override {
            if (scans-- > 0) return {nullptr, OpenAnswer::held};
            return PlatformWrapper::hold_file(path);
        }
        int scans = 1;

    private:
        ScopedPlatform scope_;
    } antivirus;
    TellTale own = _Check_Mouchard();
    EXPECT_NE(own.held, nullptr);
    EXPECT_EQ(fs::file_size(tell_tale()), 5u);
}

#if defined(_WIN32)
// Held without sharing, by a server on this PC or, through the file server,
// on another: a second server cannot even write it, and ends as it does when
// the running server deleted it, whatever its PC's caches show.
TEST_F(TellTaleCheck, SecondServerFindingTheTellTaleHeldEnds) {
    write_file(tell_tale(), "JETON");
    const HANDLE running = ::CreateFileA(tell_tale().string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    EXPECT_EXIT(_Check_Mouchard(), ::testing::ExitedWithCode(1), "");
    ::CloseHandle(running);
}
#else
// Without sharing modes the hold keeps nobody out: a second server writes its
// tell-tale file over the name, and the running server's pass deletes it, as
// the second one waits to see.
TEST_F(TellTaleCheck, SecondServersTellTaleIsDeletedByThePass) {
    TellTale own = _Check_Mouchard();
    write_file(installation_.data() / "_Receive_Pocket" / "second", "JETON");
    fs::rename(installation_.data() / "_Receive_Pocket" / "second", tell_tale());
    delete_other_tell_tale(own);
    EXPECT_FALSE(fs::exists(tell_tale()));
}
#endif

}  // namespace
}  // namespace pocket
