// pocket-sim, run as an installer or a test would: a transfer sent into the
// exchange folder is a well-formed archive that list and unpack read back.
#include <cstdint>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/server_harness.h"

namespace pocket::e2e {
namespace {

using testing::read_file;
using testing::write_file;

ToolRun run_sim(const std::string& arguments) { return run_tool("pocket-sim", arguments); }

// Builds one archive entry: the name, a zero byte, the content's length in decimal, a zero byte,
// then the content itself. entry("A.TIC", "abc") is 11 bytes: 5 + 1 + 1 + 1 + 3. Nothing closes an
// entry or an archive, so joining results with + gives a longer valid archive.
std::string entry(const std::string& name, const std::string& content) {
    return name + '\0' + std::to_string(content.size()) + '\0' + content;
}

TEST(PocketSim, SendDropsAWellFormedTransferThatListAndUnpackReadBack) {
    TestInstallation installation;
    fs::create_directories(installation.exchange());
    const fs::path files = installation.server() / "to send";
    const std::string big(2500, 'k');
    write_file(files / "A.TIC", "abc");
    write_file(files / "Big.CUI", big);
    write_file(files / "Empty.INF", "");
    const std::string sent = quoted(files / "A.TIC") + " " + quoted(files / "Big.CUI") + " " + quoted(files / "Empty.INF");

    const ToolRun send = run_sim("send " + quoted(installation.data()) + " 0012AB " + sent);
    ASSERT_EQ(send.status, 0) << send.output;
    // Only the transfer is left: the temporary archive was renamed into place.
    std::set<std::string> names;
    // The whole folder is compared, so a leftover of any name fails the test, not only one with an
    // expected temporary name.
    for (const auto& item : fs::directory_iterator(installation.exchange())) names.insert(item.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"0012AB.TRF"});
    const fs::path transfer = installation.exchange() / "0012AB.TRF";
    // Comparing inside EXPECT_TRUE keeps the 2500-byte content out of the failure message. Entries
    // are expected in the order of the arguments, and the empty file still gets its entry, with
    // length 0.
    EXPECT_TRUE(read_file(transfer) == entry("A.TIC", "abc") + entry("Big.CUI", big) + entry("Empty.INF", ""));

    const ToolRun list = run_sim("list " + quoted(transfer));
    EXPECT_EQ(list.status, 0);
    // Sizes are right-aligned in ten columns, followed by two spaces and the name.
    EXPECT_EQ(list.output, "         3  A.TIC\n      2500  Big.CUI\n         0  Empty.INF\ncomplete: 3 entries\n");

    const fs::path out = installation.server() / "out";
    const ToolRun unpack = run_sim("unpack " + quoted(transfer) + " " + quoted(out));
    EXPECT_EQ(unpack.status, 0) << unpack.output;
    EXPECT_EQ(read_file(out / "A.TIC"), "abc");
    EXPECT_TRUE(read_file(out / "Big.CUI") == big);
    EXPECT_TRUE(fs::exists(out / "Empty.INF"));

    // A second transfer waits until the first has been taken.
    std::thread server([&] {
        // run_sim blocks this test until the tool ends, so the first transfer has to be removed
        // from another thread, half a second into the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::remove(transfer);
    });
    const ToolRun second = run_sim("send " + quoted(installation.data()) + " 0012AB " + quoted(files / "Big.CUI"));
    server.join();
    EXPECT_EQ(second.status, 0) << second.output;
    // The path is the same as for the first transfer, so only the content shows that the second
    // one took its place.
    EXPECT_TRUE(read_file(transfer) == entry("Big.CUI", big));
}

TEST(PocketSim, DamagedArchivesAndWrongArgumentsFail) {
    TestInstallation installation;
    const fs::path archive = installation.server() / "cut.TRF";
    // Two whole entries, then a name with no zero byte or length after it: reading stops there,
    // with 2 entries counted. The second entry is whole but its name climbs out of the target
    // folder, so list still counts it while unpack must skip it.
    write_file(archive, entry("A.TIC", "abc") + entry("..\\B.TIC", "x") + "C.TIC");
    const fs::path out = installation.server() / "out";

    const ToolRun list = run_sim("list " + quoted(archive));
    EXPECT_NE(list.status, 0);
    EXPECT_NE(list.output.find("(unsafe name: not unpacked)"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("truncated after 2 entries"), std::string::npos) << list.output;

    const ToolRun unpack = run_sim("unpack " + quoted(archive) + " " + quoted(out));
    EXPECT_NE(unpack.status, 0);
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(out)) names.insert(item.path().filename());
    // A failing status does not mean nothing was unpacked: the good entry ahead of the damage is
    // kept. The check after this one looks one level above `out`, where the climbing name would
    // have landed.
    EXPECT_EQ(names, std::set<std::string>{"A.TIC"});
    EXPECT_FALSE(fs::exists(installation.server() / "B.TIC"));

    // An entry that cannot take its place is reported, and only whole
    // entries are left behind.
    const fs::path whole = installation.server() / "whole.TRF";
    // Both entries are well formed, so the failure can only come from the target folder. Z.TIC
    // follows the blocked A.TIC and must not be written either.
    write_file(whole, entry("A.TIC", "new") + entry("Z.TIC", "z"));
    const fs::path held = installation.server() / "held";
    fs::create_directories(held / "A.TIC");  // a folder in the way
    const ToolRun refused = run_sim("unpack " + quoted(whole) + " " + quoted(held));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("cannot write the entry A.TIC"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(held / "Z.TIC"));
    EXPECT_FALSE(fs::exists(installation.server() / "held.unpacking"));

    // Status 2 means the command line itself is incomplete, here a missing folder or a send with
    // no file. Status 1 means the command was understood but could not be carried out.
    EXPECT_EQ(run_sim("connect").status, 2);
    EXPECT_EQ(run_sim("send " + quoted(installation.data()) + " 0012AB").status, 2);
    // No exchange folder yet: the server never ran on this data directory.
    EXPECT_EQ(run_sim("connect " + quoted(installation.data()) + " 0012AB").status, 1);
    // Needed before the next check: without the exchange folder, connect would return 1 for that
    // reason and the refusal of a handheld name containing a path would go untested.
    fs::create_directories(installation.exchange());
    EXPECT_EQ(run_sim("connect " + quoted(installation.data()) + " ../0012AB").status, 1);
    // Disconnecting succeeds with no server running, since it only leaves a request file in the
    // exchange folder.
    EXPECT_EQ(run_sim("disconnect " + quoted(installation.data()) + " 0012AB").status, 0);
    EXPECT_TRUE(fs::exists(installation.exchange() / "0012AB.DXN"));
}

TEST(PocketSim, RunningServerUnpacksWhatIsSentAndKeepsADamagedTransferAside) {
    TestInstallation installation;
    // The second entry announces a length of -1. The explicit count of 10 is needed because the
    // text holds zero bytes; it covers the nine characters written plus the literal's own closing
    // zero.
    const std::string damaged = entry("A.TXT", "before the damage") + std::string("B.TXT\0-1\0", 10);
    write_file(installation.exchange() / "BAD.TRF", damaged);
    write_file(installation.server() / "NOTE.TXT", "sent by pocket-sim");

    ServerProcess server(installation.server());
    server.start();
    ASSERT_TRUE(server.wait_for_command(ServerProcess::ready_command));
    const ToolRun send =
        run_sim("send " + quoted(installation.data()) + " 0012AB " + quoted(installation.server() / "NOTE.TXT"));
    EXPECT_EQ(send.status, 0) << send.output;

    const fs::path received = installation.exchange() / "0012AB" / "NOTE.TXT";
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::exists(received); }));
    const fs::path kept = installation.server() / "Rejected" / "BAD" / "BAD.TRF";
    // Both waits come before the escape key, because the server handles nothing more once it has
    // stopped.
    EXPECT_TRUE(ServerProcess::eventually([&] { return fs::exists(kept); }));
    server.press_escape();
    EXPECT_EQ(server.wait(), 0);

    EXPECT_EQ(read_file(received), "sent by pocket-sim");
    EXPECT_FALSE(fs::exists(installation.exchange() / "0012AB.TRF"));
    EXPECT_TRUE(read_file(kept) == damaged);
    EXPECT_FALSE(fs::exists(installation.exchange() / "BAD.TRF"));
    // The entry ahead of the damage stays unpacked in the handheld's folder, although the transfer
    // as a whole is set aside.
    EXPECT_EQ(read_file(installation.exchange() / "BAD" / "A.TXT"), "before the damage");

    // What an installer looks at next: the rejected transfer and why.
    const ToolRun rejected = run_sim("rejected " + quoted(installation.server()) + " --json");
    EXPECT_EQ(rejected.status, 0);
    // The size is that of the whole damaged transfer, 26 + 10 = 36 bytes. The text searched for
    // stops at the opening quote of "rejected", so that value is left unchecked.
    EXPECT_NE(rejected.output.find("{\"handheld\": \"BAD\", \"file\": \"BAD.TRF\", \"bytes\": " +
                                   std::to_string(damaged.size()) + ", \"rejected\": \""),
              std::string::npos)
        << rejected.output;
    EXPECT_EQ(rejected.output.find("no reason noted"), std::string::npos) << rejected.output;
}

// A record of `size` bytes with texts and little-endian numbers put at their
// offsets.
class RecordBytes {
public:
    // Every byte starts at zero, so a field that is not set reads as an empty text or 0, and a
    // shorter text is ended by the zeros behind it.
    explicit RecordBytes(std::size_t size) : bytes_(size, '\0') {}
    // Overwrites in place, so the record keeps its size only while offset plus length stays within
    // it; a text running past the end would lengthen the record.
    RecordBytes& text(std::size_t offset, const std::string& value) {
        bytes_.replace(offset, value.size(), value);
        return *this;
    }
    // Writes the lowest byte first: 1234 over 4 bytes gives D2 04 00 00, and -1 over 2 bytes gives
    // FF FF. The width must not exceed 4, the size of the value being shifted.
    RecordBytes& number(std::size_t offset, std::int32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) bytes_[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return *this;
    }
    // Returns a reference into this object, so a result built from a temporary has to be copied or
    // used within the same statement.
    operator const std::string&() const { return bytes_; }

private:
    std::string bytes_;
};

TEST(PocketSim, InspectorsShowRecordsAsTextOrJson) {
    testing::TempFolder folder;
    // The state is split into two literals because a hexadecimal escape would otherwise take the
    // following "e" as one more digit.
    const std::string table = RecordBytes(619)
                                  .text(0, "T12")
                                  .text(21, "Occup\xe9" "e")  // the code page's e acute
                                  .text(168, "ID7")
                                  .number(199, -1, 2)
                                  .number(224, 4, 2)
                                  .text(247, "Alice")
                                  .text(336, "12:30")
                                  .text(342, "14/12/2026")
                                  .number(372, 1, 2)
                                  .number(395, 2, 2)
                                  .text(397, "Terrace");
    // 619 + 619 + 7 bytes: a filled record, an all-zero one shown as a free slot, and a tail too
    // short to be a record.
    write_file("PLAN7.INF", table + std::string(619, '\0') + "partial");
    write_file("14-12-26.LGN", RecordBytes(654).number(21, 1234, 4).text(79, "Soup").number(621, 1, 1));
    // No text and no valid mark are set, hence the blank key text and the "no" in the expected
    // report.
    write_file("14-12-26.VOI", RecordBytes(264).number(43, -5, 4));
    const std::string soup = RecordBytes(234).text(85, "SOUP").number(147, -3, 2);
    // The explicit std::string is needed because + does not apply the class's conversion by
    // itself.
    write_file("STOCKS.DAT", soup + std::string(RecordBytes(234).text(85, "WINE").number(147, 120, 2)));
    write_file("data/Num_Poste.pkt", RecordBytes(4).number(0, 3, 4));
    // Written before 0012AB but expected after it, which shows that the report sorts the
    // handhelds.
    write_file("data/0012AC.pkt", RecordBytes(4).number(0, 2, 4));
    write_file("data/0012AB.pkt", RecordBytes(4).number(0, 1, 4));
    // Two bytes instead of four: the file is left out of the station list and the command still
    // succeeds.
    write_file("data/SHORT.pkt", "12");

    struct Case {
        std::string arguments;
        std::string output;
    };
    const Case cases[] = {
        {"plan PLAN7.INF",
         "PLAN7.INF: 2 records\n"
         "Record  Table        State    Covers  Point  Place  Place name  Opened            Waiter  Ident  Status\n"
         "     0  T12          Occupée       4      1      2  Terrace     14/12/2026 12:30  Alice   ID7        -1\n"
         "     1  (free slot)\n"
         "7 bytes after the last whole record, which nobody reads\n"},
        {"journal 14-12-26.LGN --json",
         "{\"source\": \"14-12-26.LGN\", \"records\": [\n"
         "  {\"record\": 0, \"key_number\": 1234, \"key_text\": \"Soup\", \"valid\": \"yes\"}\n]}\n"},
        {"journal 14-12-26.VOI",
         "14-12-26.VOI: 1 records\nRecord  Key number  Key text  Valid\n     0          -5            no\n"},
        {"stock STOCKS.DAT",
         "STOCKS.DAT: 2 records\nRecord  Key   Quantity\n     0  SOUP        -3\n     1  WINE       120\n"},
        {"stations data --json",
         "{\"source\": \"data\\\\*.pkt\", \"records\": [\n  {\"handheld\": \"0012AB\", \"station\": 1},\n"
         "  {\"handheld\": \"0012AC\", \"station\": 2}\n], \"note\": \"the next new handheld gets station 3\"}\n"},
        {"rejected .", ".\\Rejected: 0 records\n"},
    };
    // Outputs are compared whole, spacing included. The last case has no Rejected folder to read
    // and still succeeds with 0 records, unlike the missing plan file below, which gives status 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = run_sim(c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(run_sim("journal STOCKS.DAT").status, 1);
    EXPECT_EQ(run_sim("plan missing.INF").status, 1);
    EXPECT_EQ(run_sim("plan PLAN7.INF --yaml").status, 2);
}

}  // namespace
}  // namespace pocket::e2e
