#include "shared/token_lock.h"

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/file_faults.h"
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

// A steady clock that moves `step_ms` forward at every reading, beside a time
// of day that misbehaves: each reading of it is an hour earlier than the one
// before (a clock correction, the end of daylight saving), passing midnight.
// Notes the steady time at which the first token file of another
// participant is deleted.
class TickingClock : public FakeClock {
public:
    explicit TickingClock(std::uint64_t step_ms = 1000) : step_ms_(step_ms) { set(2026, 10, 25, 0, 30, 0); }

    std::uint64_t steady_ms() override {
        ++readings;
        now_ms_ += step_ms_;
        return now_ms_;
    }
    LocalTime local_time() override {
        const LocalTime now = FakeClock::local_time();
        advance_seconds(-3600);
        return now;
    }
    bool delete_file(const std::string& path) override {
        const bool deleted = FakeClock::delete_file(path);
        if (deleted && !path.ends_with("999.JTN") && !foreign_deleted_ms) foreign_deleted_ms = now_ms_ - start_ms_;
        return deleted;
    }
    void sleep_ms(std::uint32_t milliseconds) override { pauses.push_back(milliseconds); }

    int readings = 0;
    std::vector<std::uint32_t> pauses;
    std::optional<std::uint64_t> foreign_deleted_ms;  // steady time since the first reading

private:
    std::uint64_t step_ms_;
    std::uint64_t now_ms_ = 5000000;
    std::uint64_t start_ms_ = now_ms_ + step_ms_;
};

// Another participant that writes its token whenever the server has just
// written its own, and takes it away when the server withdraws.
class EagerParticipant : public PlatformWrapper {
public:
    EagerParticipant(const fs::path& folder) : PlatformWrapper(platform()), folder_(folder), scope_(*this) {}

    bool replace_file(const std::string& from, const std::string& to) override {
        const bool replaced = PlatformWrapper::replace_file(from, to);
        if (replaced && is_server_token(to)) {
            ++server_writes;
            testing::write_file(folder_ / "12.JTN", "JETON");
        }
        return replaced;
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

TEST_F(TokenLock, StaleForeignTokenIsRemovedAfterTenSecondsOfTheSteadyClock) {
    write_file(tbl() / "12.JTN", "JETON");
    write_file(tbl() / "13.jtn", "JETON");
    // The wait starts at 00:30 and every reading of the time of day is an
    // hour earlier: it passes midnight at once and keeps stepping back.
    TickingClock clock;
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
    // From the first reading until one more than ten seconds later.
    EXPECT_EQ(clock.readings, 12);
    ASSERT_TRUE(clock.foreign_deleted_ms.has_value());
    EXPECT_GT(*clock.foreign_deleted_ms, token_stale_ms);
    // Each round of the wait asks the file server once, then pauses.
    EXPECT_EQ(clock.pauses.size(), 10u);
    EXPECT_THAT(clock.pauses, ::testing::Each(::testing::AllOf(::testing::Ge(10u), ::testing::Le(20u))));
}

TEST_F(TokenLock, LiveTokenIsWaitedForWhateverTheTimeOfDay) {
    write_file(exchange() / "0012AB.JTN", "JETON");
    TickingClock clock(250);
    // The handheld releases its token after 9.5 seconds of the steady clock.
    class Releasing : public PlatformWrapper {
    public:
        Releasing(TickingClock& clock, fs::path token)
            : PlatformWrapper(platform()), clock_(clock), token_(std::move(token)), scope_(*this) {}
        SearchStart find_first(const std::string& pattern) override {
            if (clock_.readings * 250 >= 9500) fs::remove(token_);
            return PlatformWrapper::find_first(pattern);
        }

    private:
        TickingClock& clock_;
        fs::path token_;
        ScopedPlatform scope_;
    } handheld(clock, exchange() / "0012AB.JTN");
    EXPECT_EQ(Autorise_Acces2(), 0);
    EXPECT_FALSE(clock.foreign_deleted_ms.has_value());
    EXPECT_EQ(names_in(exchange()), std::set<std::string>{"999.JTN"});
}

TEST_F(TokenLock, TokenWithTheServersStemIsTheServersOwn) {
    write_file(tbl() / "999.jtn", "left by anyone");
    TickingClock clock;
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(clock.readings, 1);  // no wait at all
    EXPECT_EQ(names_in(tbl()).size(), 1u);
    EXPECT_EQ(Autre_Jeton(), 0);
}

// An antivirus scanning the server's token keeps its name listed after the
// delete: the server does not wait for its own deleted token, which would
// end in clearing every token of the folder after 10 seconds.
TEST_F(TokenLock, OwnDeletedTokenStillListedIsNotWaitedFor) {
    for (const fs::path& folder : {tbl(), exchange()}) write_file(folder / "999.JTN", "JETON");
    TickingClock clock;
    testing::LingeringDeletes antivirus(3);
    EXPECT_EQ(Autorise_Acces(), 0);
    EXPECT_EQ(clock.readings, 1);
    EXPECT_EQ(Autorise_Acces2(), 0);
    EXPECT_EQ(clock.readings, 2);
    EXPECT_EQ(names_in(tbl()), std::set<std::string>{"999.JTN"});
    EXPECT_EQ(names_in(exchange()), std::set<std::string>{"999.JTN"});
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
