#include "handheld/connections.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installation/message_texts.h"
#include "platform/platform.h"
#include "shared/file_utils.h"
#include "shared/record_bytes.h"
#include "support/failing_opens.h"
#include "support/fake_runtime.h"
#include "support/file_faults.h"
#include "support/handheld_link_fixture.h"
#include "support/installation.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::FailingOpens;
using testing::KillAfterChanges;
using testing::SimulatedKill;
using testing::UnansweredSearches;
using testing::read_file;
using testing::write_file;

std::string number_bytes(std::int32_t value) {
    std::string bytes(4, '\0');
    write_int32(reinterpret_cast<std::uint8_t*>(bytes.data()), 0, value);
    return bytes;
}

class Connections : public testing::HandheldLinkFixture {
protected:
    void drop(const std::string& name) const { write_file(exchange() / name, ""); }

    std::string station_number(const std::string& handheld) const {
        return read_file(installation_.data() / (handheld + ".pkt"));
    }
    std::string counter() const { return read_file(installation_.data() / "Num_Poste.pkt"); }

    std::vector<std::string> counts_shown() const {
        std::vector<std::string> shown;
        for (const std::string& command : runtime_.commands) {
            if (command.starts_with("AFFICHE,CONNECTE=")) shown.push_back(command.substr(17));
        }
        return shown;
    }
    std::vector<std::string> registered() const {
        std::vector<std::string> names;
        for (const std::string& name : registered_handhelds()) {
            if (!name.empty()) names.push_back(name);
        }
        return names;
    }
};

TEST_F(Connections, NewHandheldsGetStationNumbersInTheOrderTheyConnect) {
    drop("0012AB.CXN");
    drop("0034CD.CXN");
    // The first request the search returns is handled first, one per pass.
    std::string first = platform().find_first(exchange().string() + "\\*.CXN").search->name();
    first = first.substr(0, first.find('.'));
    const std::string second = first == "0012AB" ? "0034CD" : "0012AB";

    _Scan_Connect_Pocket();
    EXPECT_EQ(registered(), std::vector<std::string>{first});
    EXPECT_FALSE(fs::exists(exchange() / (first + ".CXN")));
    EXPECT_TRUE(fs::exists(exchange() / (second + ".CXN")));

    _Scan_Connect_Pocket();
    EXPECT_EQ(registered(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(station_number(first), number_bytes(1));
    EXPECT_EQ(station_number(second), number_bytes(2));
    EXPECT_EQ(counter(), number_bytes(3));
    EXPECT_EQ(NbConnecte, 2);
    EXPECT_EQ(counts_shown(), (std::vector<std::string>{"Connected 1", "Connected 2"}));
    EXPECT_TRUE(fs::is_directory(exchange() / first));
    EXPECT_TRUE(fs::is_directory(exchange() / second));
    EXPECT_TRUE(fs::is_empty(exchange() / first));
}

TEST_F(Connections, ReconnectionKeepsTheNumberAndOnlyRemovesTheRequest) {
    // A number given in an earlier run survives the restart.
    write_file(installation_.data() / "0012AB.pkt", number_bytes(7));
    write_file(installation_.data() / "Num_Poste.pkt", number_bytes(8));
    for (int pass = 0; pass < 2; ++pass) {
        drop("0012AB.CXN");
        _Scan_Connect_Pocket();
        EXPECT_FALSE(fs::exists(exchange() / "0012AB.CXN"));
    }
    EXPECT_EQ(station_number("0012AB"), number_bytes(7));
    EXPECT_EQ(counter(), number_bytes(8));
    EXPECT_EQ(registered(), std::vector<std::string>{"0012AB"});
    EXPECT_EQ(counts_shown(), std::vector<std::string>{"Connected 1"});
}

TEST_F(Connections, EleventhHandheldIsAcceptedWithoutASlot) {
    for (int i = 1; i <= 11; ++i) {
        drop("HH" + std::to_string(i) + ".CXN");
        _Scan_Connect_Pocket();
    }
    EXPECT_EQ(NbConnecte, 11);
    EXPECT_EQ(counts_shown().back(), "Connected 11");
    const auto slots = registered();
    EXPECT_EQ(slots.size(), 10u);
    EXPECT_EQ(counter(), number_bytes(12));

    // Leaving without a slot changes nothing; a slot given up goes to the
    // next newcomer, and the count is that of the occupied slots plus one.
    std::string without_slot;
    for (int i = 1; i <= 11; ++i) {
        const std::string name = "HH" + std::to_string(i);
        if (std::find(slots.begin(), slots.end(), name) == slots.end()) without_slot = name;
    }
    ASSERT_FALSE(without_slot.empty());
    _Deconnexion_Pocket(without_slot);
    EXPECT_EQ(NbConnecte, 11);
    _Deconnexion_Pocket(slots[3]);
    EXPECT_EQ(NbConnecte, 10);
    EXPECT_EQ(registered_handhelds()[3], "");
    EXPECT_EQ(_Autorise_Connexion("NEWCOMER"), 1);
    EXPECT_EQ(registered_handhelds()[3], "NEWCOMER");
    EXPECT_EQ(NbConnecte, 10);
}

TEST_F(Connections, DisconnectionFreesTheSlotAndTheCountNeverGoesBelowZero) {
    _Autorise_Connexion("0012AB");
    _Autorise_Connexion("0034CD");
    drop("0012AB.DXN");
    _Scan_DeConnect_Pocket();
    EXPECT_FALSE(fs::exists(exchange() / "0012AB.DXN"));
    EXPECT_TRUE(fs::is_directory(exchange() / "0012AB"));
    EXPECT_EQ(registered(), std::vector<std::string>{"0034CD"});
    EXPECT_EQ(NbConnecte, 1);

    drop("unknown.DXN");
    _Scan_DeConnect_Pocket();
    EXPECT_EQ(NbConnecte, 1);
    EXPECT_EQ(counts_shown().back(), "Connected 1");
    EXPECT_EQ(counts_shown().size(), 4u);  // shown again

    NbConnecte = 0;  // a count already at 0 while a slot is still held
    _Deconnexion_Pocket("0034CD");
    EXPECT_EQ(NbConnecte, 0);
    EXPECT_EQ(counts_shown().back(), "Connected 0");
    EXPECT_TRUE(registered().empty());
}

TEST_F(Connections, RefusedRequestsGetANocReplyAndNoNumber) {
    const struct {
        const char* request;
        std::string name;
    } cases[] = {
        {".CXN", ""},
        {".second.CXN", ""},
        {"Tmp.CXN", "Tmp"},  // the server's own working folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        drop(c.request);
        drop(c.name + ".PKT");
        _Scan_Connect_Pocket();
        EXPECT_EQ(read_file(exchange() / (c.name + ".NOC")), "JETON");
        EXPECT_FALSE(fs::exists(exchange() / c.request));
        EXPECT_FALSE(fs::exists(exchange() / (c.name + ".PKT")));
        fs::remove(exchange() / (c.name + ".NOC"));
    }
    EXPECT_TRUE(registered().empty());
    EXPECT_TRUE(counts_shown().empty());
    EXPECT_FALSE(fs::exists(installation_.data() / "Num_Poste.pkt"));
    EXPECT_FALSE(fs::exists(installation_.data() / ".pkt"));
    EXPECT_TRUE(fs::is_empty(exchange()));

#ifndef _WIN32
    // A device name (a file Windows itself could not hold) is refused
    // without a reply, whose name would be the device as well.
    drop("COM1.CXN");
    _Scan_Connect_Pocket();
    EXPECT_TRUE(fs::is_empty(exchange()));
    EXPECT_TRUE(registered().empty());
#endif

    // A longer name is cut to sixteen characters, as its transfers' are.
    drop("0123456789ABCDEFG.CXN");
    _Scan_Connect_Pocket();
    EXPECT_EQ(registered(), std::vector<std::string>{"0123456789ABCDEF"});
    EXPECT_FALSE(fs::exists(exchange() / "0123456789ABCDEF.NOC"));
    EXPECT_FALSE(fs::exists(exchange() / "0123456789ABCDEFG.CXN"));
}

TEST_F(Connections, TransferRegistersOnTheSpotWithoutAStationNumber) {
    EXPECT_EQ(_Check_Autorisation_Connexion("0012AB", 0), 0);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(_Check_Autorisation_Connexion("0012AB", 1), 1);
    EXPECT_EQ(_Check_Autorisation_Connexion("0012AB", 0), 1);
    EXPECT_EQ(_Check_Autorisation_Connexion("0012ab", 0), 0);  // names compare exactly
    EXPECT_EQ(_Check_Autorisation_Connexion("", 1), 0);
    EXPECT_EQ(registered(), std::vector<std::string>{"0012AB"});
    EXPECT_FALSE(fs::exists(installation_.data() / "0012AB.pkt"));

    // The refusal of a transfer writes no reply.
    drop(".PKT");
    drop(".CXN");
    _Msg_Pocket_Notallowed("", 1);
    EXPECT_TRUE(fs::is_empty(exchange()));
}

TEST_F(Connections, CounterThatCannotBeOpenedYetIsWaitedFor) {
    write_file(installation_.data() / "Num_Poste.pkt", number_bytes(5));
    FailingOpens held("Num_Poste.pkt", 3);
    drop("0012AB.CXN");
    _Scan_Connect_Pocket();
    EXPECT_EQ(held.refused, 3);
    EXPECT_EQ(station_number("0012AB"), number_bytes(5));
    EXPECT_EQ(counter(), number_bytes(6));
}

// A share that does not answer for a moment, or answers "access denied",
// never makes the counter or a station number file look missing.
TEST_F(Connections, UnansweredSearchesNeverHandANumberOutTwice) {
    write_file(installation_.data() / "Num_Poste.pkt", number_bytes(7));
    write_file(installation_.data() / "0012AB.pkt", number_bytes(3));
    {
        UnansweredSearches counter_share("Num_Poste.pkt", 2);
        UnansweredSearches station_share("0012AB.pkt", 2);
        drop("0012AB.CXN");
        _Scan_Connect_Pocket();
        drop("0034CD.CXN");
        _Scan_Connect_Pocket();
        EXPECT_EQ(counter_share.unanswered, 2);
        EXPECT_EQ(station_share.unanswered, 2);
    }
    EXPECT_EQ(station_number("0012AB"), number_bytes(3));
    EXPECT_EQ(station_number("0034CD"), number_bytes(7));
    EXPECT_EQ(counter(), number_bytes(8));
}

TEST_F(Connections, StationFileThatCannotBeMadeAtOnceIsWaitedFor) {
    FailingOpens held(std::string("0012AB.pkt") + pending_suffix, 2);
    drop("0012AB.CXN");
    _Scan_Connect_Pocket();
    EXPECT_EQ(held.refused, 2);
    EXPECT_EQ(station_number("0012AB"), number_bytes(1));
    EXPECT_EQ(counter(), number_bytes(2));
}

TEST_F(Connections, CounterAtItsLastNumberGivesNoMore) {
    write_file(installation_.data() / "Num_Poste.pkt", number_bytes(2147483647));
    drop("0012AB.CXN");
    _Scan_Connect_Pocket();
    EXPECT_FALSE(fs::exists(installation_.data() / "0012AB.pkt"));
    EXPECT_EQ(counter(), number_bytes(2147483647));
    EXPECT_EQ(registered(), std::vector<std::string>{"0012AB"});
}

TEST_F(Connections, ARequestThatCannotBeDeletedHoldsUpNoOther) {
    fs::create_directory(exchange() / "X.CXN");
    fs::create_directory(exchange() / "Y.DXN");
    drop("B.CXN");
    for (int pass = 0; pass < 3; ++pass) {
        _Scan_Connect_Pocket();
        _Scan_DeConnect_Pocket();
    }
    std::vector<std::string> names = registered();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "X"}));
    EXPECT_FALSE(fs::exists(exchange() / "B.CXN"));

    // A disconnection of B behind the stuck Y.DXN still goes through.
    drop("B.DXN");
    _Scan_DeConnect_Pocket();
    EXPECT_EQ(registered(), std::vector<std::string>{"X"});
    EXPECT_FALSE(fs::exists(exchange() / "B.DXN"));

    // Once it can go, it goes.
    fs::remove(exchange() / "X.CXN");
    write_file(exchange() / "X.CXN", "");
    _Scan_Connect_Pocket();
    EXPECT_FALSE(fs::exists(exchange() / "X.CXN"));
}

// A run killed at any change while it gives a handheld its number, then the
// next run: that handheld and the next one never share a number.
TEST_F(Connections, KillNeverGivesOneNumberTwice) {
    for (int k = 1;; ++k) {
        for (const char* name : {"Num_Poste.pkt", "0012AB.pkt", "0034CD.pkt"}) fs::remove(installation_.data() / name);
        _Init_Connexions();
        bool finished = false;
        drop("0012AB.CXN");
        {
            KillAfterChanges kill(k);
            try {
                _Scan_Connect_Pocket();
                finished = true;
            } catch (const SimulatedKill&) {
            }
        }
        _Init_Connexions();
        for (const char* request : {"0012AB.CXN", "0034CD.CXN"}) {
            drop(request);
            _Scan_Connect_Pocket();
        }
        ASSERT_EQ(station_number("0012AB").size(), station_number_size) << k;
        ASSERT_EQ(station_number("0034CD").size(), station_number_size) << k;
        EXPECT_NE(station_number("0012AB"), station_number("0034CD")) << k;
        if (finished) break;
    }
}

}  // namespace
}  // namespace pocket
