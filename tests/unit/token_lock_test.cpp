#include "shared/token_lock.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/installation.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::Installation;
using testing::read_file;
using testing::write_file;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A clock that moves one second forward at every reading.
class TickingClock : public FakeClock {
public:
    LocalTime local_time() override {
        ++readings;
        const LocalTime now = FakeClock::local_time();
        advance_seconds(1);
        return now;
    }
    int readings = 0;
};

// Another participant that writes its token whenever the server has just
// written its own, and takes it away when the server withdraws.
class EagerParticipant : public PlatformWrapper {
public:
    EagerParticipant(const fs::path& folder) : PlatformWrapper(platform()), folder_(folder), scope_(*this) {}

    std::FILE* open_file(const std::string& path, const char* mode) override {
        std::FILE* file = PlatformWrapper::open_file(path, mode);
        if (file != nullptr && is_server_token(path) && std::string(mode) == "wb") {
            ++server_writes;
            testing::write_file(folder_ / "12.JTN", "JETON");
        }
        return file;
    }
    bool delete_file(const std::string& path) override {
        const bool deleted = PlatformWrapper::delete_file(path);
        if (deleted && is_server_token(path)) fs::remove(folder_ / "12.JTN");
        return deleted;
    }

    int server_writes = 0;

private:
    static bool is_server_token(const std::string& path) {
        return path.size() >= 7 && path.substr(path.size() - 7) == "999.JTN";
    }
    fs::path folder_;
    ScopedPlatform scope_;
};

class TokenLock : public ::testing::Test {
protected:
    fs::path tbl() const { return installation_.data() / "TBL"; }
    fs::path exchange() const { return installation_.data() / "_Receive_Pocket"; }

    Installation installation_;
};

TEST_F(TokenLock, TakenOnAnEmptyFolderAndReleased) {
    fs::create_directory(tbl());
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
    EXPECT_EQ(read_file(tbl() / "999.JTN"), "JETON");
    Init_Jeton();
    EXPECT_TRUE(names_in(tbl()).empty());
}

TEST_F(TokenLock, TableFolderIsCreatedWhenMissing) {
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
}

TEST_F(TokenLock, StaleForeignTokenIsRemovedAfterTenSeconds) {
    write_file(tbl() / "12.JTN", "JETON");
    write_file(tbl() / "13.jtn", "JETON");
    TickingClock clock;
    clock.set(2026, 12, 15, 12, 0, 0);
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
    // Waited from 12:00:00 until a reading more than ten seconds later.
    EXPECT_EQ(clock.readings, token_stale_seconds + 2);
}

TEST_F(TokenLock, WaitEndsAtMidnight) {
    write_file(tbl() / "12.JTN", "JETON");
    TickingClock clock;
    clock.set(2026, 12, 15, 23, 59, 58);
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
    EXPECT_EQ(clock.readings, 3);  // 23:59:58, 23:59:59, then 00:00:00
}

TEST_F(TokenLock, TokenWithTheServersStemIsTheServersOwn) {
    write_file(tbl() / "999.jtn", "left by anyone");
    TickingClock clock;
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(clock.readings, 1);  // no wait at all
    EXPECT_EQ(names_in(tbl()).size(), 1u);
    EXPECT_EQ(Autre_Jeton(), 0);
}

TEST_F(TokenLock, DottedStemIsClearedWhenStale) {
    write_file(tbl() / "192.168.1.5.JTN", "JETON");
    TickingClock clock;
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
}

TEST_F(TokenLock, ForcedAtTheEleventhCollision) {
    fs::create_directory(tbl());
    EagerParticipant other(tbl());
    EXPECT_EQ(Autorise_Acces(), 0);
    // Eleven rounds that each collided, then the forced write.
    EXPECT_EQ(other.server_writes, token_collision_limit + 2);
    EXPECT_TRUE(fs::exists(tbl() / "999.JTN"));
}

TEST_F(TokenLock, NestedTakeIsEndedByOneRelease) {
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(Autorise_Acces(), 0);
    Init_Jeton();
    EXPECT_TRUE(names_in(tbl()).empty());
}

TEST_F(TokenLock, ExchangeFolderTwin) {
    fs::create_directory(exchange());
    write_file(exchange() / "0012AB.JTN", "JETON");
    EXPECT_EQ(Jeton_Present2(), 1);
    EXPECT_EQ(Autre_Jeton2(), 1);
    {
        TickingClock clock;
        EXPECT_EQ(Autorise_Acces2(), 0);
    }
    EXPECT_EQ(names_in(exchange()), std::set<std::string>{"999.JTN"});
    // The presence test of this twin does not remove the server's own token.
    EXPECT_EQ(Jeton_Present2(), 1);
    EXPECT_EQ(Autre_Jeton2(), 0);
    Init_Jeton2();
    EXPECT_TRUE(names_in(exchange()).empty());
    EXPECT_FALSE(fs::exists(tbl()));
}

TEST_F(TokenLock, ExchangeTwinDoesNotCreateItsFolder) {
    EXPECT_EQ(Jeton_Present2(), 0);
    EXPECT_EQ(Autre_Jeton2(), 0);
    Init_AllJeton2();
    EXPECT_FALSE(fs::exists(exchange()));
}

}  // namespace
}  // namespace pocket
