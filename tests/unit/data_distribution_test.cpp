#include "handheld/data_distribution.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "handheld/archive.h"
#include "support/file_faults.h"
#include "support/installation.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::Installation;
using testing::KillAfterChanges;
using testing::read_file;
using testing::SimulatedKill;
using testing::write_file;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of an archive, read with the server's own reader; an archive
// that does not end after its last entry fails the test.
Entries entries_of(const fs::path& archive) {
    Entries entries;
    std::FILE* file = std::fopen(archive.string().c_str(), "rb");
    if (file == nullptr) return entries;
    std::int64_t remaining = static_cast<std::int64_t>(fs::file_size(archive));
    ArchiveEntry entry;
    ArchiveState state;
    while (next_entry(file, remaining, entry, state)) {
        std::string content(static_cast<std::size_t>(entry.length), '\0');
        EXPECT_EQ(std::fread(content.data(), 1, content.size(), file), content.size());
        entries.emplace_back(entry.name, content);
    }
    std::fclose(file);
    EXPECT_EQ(state, ArchiveState::complete) << archive;
    return entries;
}

std::map<std::string, std::string> sorted(const Entries& entries) { return {entries.begin(), entries.end()}; }

class DataDistribution : public ::testing::Test {
protected:
    fs::path data() const { return installation_.data(); }
    fs::path exchange() const { return data() / "_Receive_Pocket"; }
    fs::path dat_snd() const { return exchange() / "DAT.SND"; }
    fs::path cartes_snd() const { return exchange() / "CARTES.SND"; }

    Installation installation_;
};

TEST_F(DataDistribution, DatSndHoldsEveryDataFileButTheParameterFile) {
    write_file(data() / "ARTICLE.DAT", "articles");
    write_file(data() / "tva.dat", std::string("rates\0\1", 7));
    write_file(data() / "PARAM.DAT", "the server's parameters");
    Copy_dat();
    EXPECT_EQ(sorted(entries_of(dat_snd())),
              (std::map<std::string, std::string>{{"ARTICLE.DAT", "articles"}, {"tva.dat", std::string("rates\0\1", 7)}}));
    EXPECT_FALSE(fs::exists(exchange() / "Data" / "PARAM.DAT"));
    EXPECT_FALSE(fs::exists(exchange() / "DAT.SND.TMP"));
}

TEST_F(DataDistribution, NoDataFileNoDatSnd) {
    Copy_dat();
    EXPECT_FALSE(fs::exists(dat_snd()));
    EXPECT_FALSE(fs::exists(data() / "TBL" / "999.JTN"));
}

// A menu is sent as kept in Pocket; one missing there is sent as an earlier
// run staged it, if it did.
TEST_F(DataDistribution, MenusFromPocketThenCompanionsThenTypes) {
    write_file(data() / "A.car", "the data directory's menu");
    write_file(data() / "Pocket" / "A.car", "the handhelds' menu");
    write_file(data() / "B.car", "not in Pocket");
    write_file(exchange() / "MNU" / "B.car", "staged by an earlier run");
    write_file(data() / "C.car", "neither in Pocket nor staged");
    write_file(data() / "A.mnu", "companion");
    write_file(data() / "A.typ", "types");
    Copy_Cartes();
    const Entries entries = entries_of(cartes_snd());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(sorted({entries[0], entries[1]}),
              (std::map<std::string, std::string>{{"A.car", "the handhelds' menu"}, {"B.car", "staged by an earlier run"}}));
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"A.mnu", "companion"}));
    EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"A.typ", "types"}));
}

TEST_F(DataDistribution, WithoutMenusNothingIsSentAndWithoutCompanionsNoTypes) {
    write_file(data() / "A.mnu", "companion");
    write_file(data() / "A.typ", "types");
    write_file(data() / "A.car", "menu");
    Copy_Cartes();
    EXPECT_FALSE(fs::exists(cartes_snd())) << "no folder Pocket";

    fs::create_directory(data() / "Pocket");
    fs::remove(data() / "A.car");
    Copy_Cartes();
    EXPECT_FALSE(fs::exists(cartes_snd())) << "no menu";

    write_file(data() / "Pocket" / "A.car", "menu");
    write_file(data() / "A.car", "menu");
    fs::remove(data() / "A.mnu");
    Copy_Cartes();
    EXPECT_EQ(entries_of(cartes_snd()), (Entries{{"A.car", "menu"}}));
}

TEST_F(DataDistribution, TheServersOwnMenusReachPocketAndTheHandhelds) {
    write_file(data() / "___COM.CAR", "comments as changed");
    write_file(data() / "___send.car", "send");
    write_file(data() / "Pocket" / "___COM.CAR", "comments as they were");
    Copy_Cartes();
    EXPECT_EQ(read_file(data() / "Pocket" / "___COM.CAR"), "comments as changed");
    EXPECT_EQ(sorted(entries_of(cartes_snd())),
              (std::map<std::string, std::string>{{"___COM.CAR", "comments as changed"}, {"___send.car", "send"}}));
}

// A handheld may take an archive at any moment: whatever point a kill stops
// the distribution at, an archive is either absent or whole.
TEST_F(DataDistribution, AKillAtAnyMomentLeavesNoPartArchive) {
    write_file(data() / "ARTICLE.DAT", std::string(3000, 'a'));
    write_file(data() / "TVA.DAT", "rates");
    write_file(data() / "Pocket" / "A.car", "menu");
    write_file(data() / "A.car", "menu");
    write_file(data() / "A.mnu", std::string(2000, 'm'));
    const std::map<std::string, std::string> data_files{{"ARTICLE.DAT", std::string(3000, 'a')}, {"TVA.DAT", "rates"}};
    const Entries menus{{"A.car", "menu"}, {"A.mnu", std::string(2000, 'm')}};
    for (int k = 1;; ++k) {
        fs::remove(dat_snd());
        fs::remove(cartes_snd());
        bool finished = false;
        {
            KillAfterChanges kill(k);
            try {
                Copy_dat();
                Copy_Cartes();
                finished = true;
            } catch (const SimulatedKill&) {
            }
        }
        if (fs::exists(dat_snd())) {
            EXPECT_EQ(sorted(entries_of(dat_snd())), data_files) << k;
        }
        if (fs::exists(cartes_snd())) {
            EXPECT_EQ(entries_of(cartes_snd()), menus) << k;
        }
        if (finished) break;
    }
}

}  // namespace
}  // namespace pocket
