/*
 * Runs the publication of the table plan on real files and checks what the handhelds would find in
 * the exchange folder. A test writes the plan in the data folder, publishes it at start-up,
 * registers handhelds and lets plan_check make their copies; later changes are staged and then
 * published by plan_refresh. Platform wrappers stand in front of the file calls for as long as
 * they live, to count them or to answer for the folder watch. Tests of the watch pass one
 * PublicationWatch from check to check, since a quiet check relies on what the earlier ones left
 * in it.
 */
#include "handheld/plan_copies.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "handheld/connections.h"
#include "platform/platform.h"
#include "support/file_faults.h"
#include "support/handheld_link_fixture.h"
#include "support/table_records.h"
#include "support/windows_files.h"

namespace pocket {
namespace {

namespace fs = std::filesystem;
using testing::names_of;
using testing::read_file;
using testing::read_plan;
using testing::table;
using testing::write_file;
using testing::write_plan;

// Counts what changes the file system: opens for writing, renames,
// replaces and deletions.
class ChangeCounter : public PlatformWrapper {
public:
    // The base is built before scope_, so platform() still gives the platform in place until now,
    // and forwarded calls go there instead of coming back to this object.
    ChangeCounter() : PlatformWrapper(platform()), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        // Any mode but plain reading counts, appending included. The count goes up before the
        // call, so a failed attempt counts as well.
        if (std::string(mode) != "rb") ++changes;
        return PlatformWrapper::open_file(path, mode);
    }
    bool delete_file(const std::string& path) override {
        ++changes;
        return PlatformWrapper::delete_file(path);
    }
    bool rename_file(const std::string& from, const std::string& to) override {
        ++changes;
        return PlatformWrapper::rename_file(from, to);
    }
    bool replace_file(const std::string& from, const std::string& to) override {
        ++changes;
        return PlatformWrapper::replace_file(from, to);
    }
    int changes = 0;

private:
    ScopedPlatform scope_;
};

// Counts every question asked of the files and folders.
class QuestionCounter : public PlatformWrapper {
public:
    // Counting starts with construction, so a test builds the counter after its preparations.
    // Renames and replaces aren't overridden here and pass uncounted.
    QuestionCounter() : PlatformWrapper(platform()), scope_(*this) {}
    std::FILE* open_file(const std::string& path, const char* mode) override {
        ++questions;
        return PlatformWrapper::open_file(path, mode);
    }
    SearchStart find_first(const std::string& pattern) override {
        ++questions;
        return PlatformWrapper::find_first(pattern);
    }
    bool folder_exists(const std::string& path) override {
        ++questions;
        return PlatformWrapper::folder_exists(path);
    }
    bool delete_file(const std::string& path) override {
        ++questions;
        return PlatformWrapper::delete_file(path);
    }
    std::optional<FileStamp> file_stamp(const std::string& path) override {
        ++questions;
        return PlatformWrapper::file_stamp(path);
    }
    int questions = 0;

private:
    ScopedPlatform scope_;
};

// Shared steps and checks for the tests below. A handheld has either its two copies or its marker,
// and expect_copies and expect_marker each check that the other kind is gone.
class PlanCopies : public testing::HandheldLinkFixture {
protected:
    // The source plan in the data folder, not to be confused with the published file of the same
    // name in the exchange folder.
    fs::path plan() const { return installation_.data() / "TBL" / "PLAN7.INF"; }
    fs::path file(const std::string& name) const { return exchange() / name; }
    std::string content(const std::string& name) const { return read_file(file(name)); }

    // The exchange folder's files, temporary ones included.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(exchange())) {
            if (item.is_regular_file()) names.insert(item.path().filename().string());
        }
        return names;
    }
    // Registers in the order given, which decides who is left over once the ten slots are taken.
    void register_handhelds(const std::vector<std::string>& names) const {
        for (const std::string& name : names) _Autorise_Connexion(name);
    }
    // The plan published and 0012AB's copies made by a check under the watch.
    void publish_to_one_handheld(PublicationWatch& publication) const {
        // The handheld registers after the start-up publication, so its copies can come only from
        // the check. A test that plays the folder's reports must create its ReportedChanges before
        // calling this, or the first watch would be made without it.
        write_plan(plan(), {table("T1")});
        publish_plan_at_start();
        register_handhelds({"0012AB"});
        plan_check(&publication);
    }
    // A change of the table plan, staged as the table updates stage it.
    void change_plan(const std::vector<Table>& records) const {
        write_plan(plan(), records);
        Make_Inf_Pocket();
    }
    // Compares with the published files, not with the source plan, so it also holds while a change
    // is still waiting to be published.
    void expect_copies(const std::string& handheld) const {
        EXPECT_EQ(content(handheld + ".INF"), content("PLAN7.INF")) << handheld;
        EXPECT_EQ(content(handheld + ".SORT"), content("PLAN7.SORT")) << handheld;
        EXPECT_FALSE(fs::exists(file(handheld + ".NO"))) << handheld;
    }
    void expect_marker(const std::string& handheld) const {
        EXPECT_EQ(content(handheld + ".NO"), "JETON") << handheld;
        EXPECT_FALSE(fs::exists(file(handheld + ".INF"))) << handheld;
        EXPECT_FALSE(fs::exists(file(handheld + ".SORT"))) << handheld;
    }
};

TEST_F(PlanCopies, StartUpPublishesThePlanWithItsSortedList) {
    // Written out of order: the published plan keeps B before A, and only the sorted list turns
    // them round.
    write_plan(plan(), {table("B"), table("A")});
    write_file(file("NOPLAN.INF"), "JETON");
    publish_plan_at_start();
    EXPECT_EQ(content("PLAN7.INF"), read_file(plan()));
    EXPECT_EQ(content("PLAN7.pkt"), read_file(plan()));
    EXPECT_EQ(names_of(read_plan(file("PLAN7.SORT"))), (std::vector<std::string>{"A", "B"}));
    // The exact set shows that the old marker is gone and that no temporary file stayed behind.
    EXPECT_EQ(files(), (std::set<std::string>{"PLAN7.INF", "PLAN7.pkt", "PLAN7.SORT"}));
}

TEST_F(PlanCopies, StartUpWithoutAPlanPublishesTheMarker) {
    // A plan file of no bytes counts as no plan. The old copies must go too, although their
    // handheld isn't registered in this run.
    write_file(plan(), "");
    write_file(file("0012AB.INF"), "old copy");
    write_file(file("0012AB.SORT"), "old list");
    publish_plan_at_start();
    EXPECT_EQ(files(), (std::set<std::string>{"NOPLAN.INF"}));
    EXPECT_EQ(content("NOPLAN.INF"), "JETON");
}

TEST_F(PlanCopies, PlanCheckKeepsEveryRegisteredHandheldsCopiesPresent) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    register_handhelds({"0012AB", "0034CD"});
    write_file(file("0012AB.NO"), "JETON");
    plan_check();
    expect_copies("0012AB");
    expect_copies("0034CD");

    // A handheld that takes its copies away gets them again.
    fs::remove(file("0012AB.INF"));
    fs::remove(file("0012AB.SORT"));
    // An empty copy is treated like a missing one and has to be filled again.
    write_file(file("0034CD.SORT"), "");
    plan_check();
    expect_copies("0012AB");
    expect_copies("0034CD");
    EXPECT_EQ(files().count("0012AB.INF.TMP"), 0u);
}

TEST_F(PlanCopies, AnIdlePlanCheckChangesNothingWhileEveryCopyIsPresent) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    register_handhelds({"0012AB", "0034CD"});
    plan_check();
    // Created after the first check has made the copies, so only the two idle passes are counted.
    ChangeCounter counter;
    plan_check();
    plan_refresh(true);
    EXPECT_EQ(counter.changes, 0);
}

// The exchange folder's report of changes, as the test tells it: each wait
// answers what was last reported, once.
class ReportedChanges : public PlatformWrapper {
public:
    ReportedChanges() : PlatformWrapper(platform()), scope_(*this) {}
    std::unique_ptr<FolderWatch> watch_changes(const std::string&, const std::vector<std::string>&) override {
        ++watches_made;
        // A new watch starts with nothing to report; a report still pending for an earlier one is
        // dropped.
        pending = FolderWatch::Wake::timeout;
        return std::make_unique<Watch>(*this);
    }
    FolderWatch::Wake pending = FolderWatch::Wake::timeout;
    int watches_made = 0;

private:
    class Watch : public FolderWatch {
    public:
        explicit Watch(ReportedChanges& reports) : reports_(reports) {}
        // Answers at once, whatever time is allowed. The exchange hands out a report and puts
        // timeout in its place, so an arrival is seen by one wait and the next finds nothing.
        Wake wait(std::uint32_t) override { return std::exchange(reports_.pending, Wake::timeout); }

    private:
        // The watch refers back to its maker and must not outlive it. The tests declare the
        // ReportedChanges before the PublicationWatch, so it is destroyed after it.
        ReportedChanges& reports_;
    };
    ScopedPlatform scope_;
};

// Where the exchange folder reports its changes, a plan check after which
// nothing was reported asks nothing; what a handheld removes, a copy that
// could not be made, a handheld registered since and a watch lost are all
// looked after by the next check all the same.
TEST_F(PlanCopies, AQuietCheckAsksNothingYetMissesNoCopy) {
    ReportedChanges reports;
    PublicationWatch publication;
    publish_to_one_handheld(publication);
    expect_copies("0012AB");
    {
        QuestionCounter counter;
        plan_check(&publication);
        EXPECT_EQ(counter.questions, 0);
    }

    fs::remove(file("0012AB.INF"));
    reports.pending = FolderWatch::Wake::arrival;
    {
        // With no room on the disk the copy can't be made, although the removal was reported.
        testing::FullDisk full(0);
        plan_check(&publication);
    }
    EXPECT_FALSE(fs::exists(file("0012AB.INF")));
    // No new report is set for this check: it has to know by itself that the last one left a copy
    // unmade.
    plan_check(&publication);
    expect_copies("0012AB");

    // A quiet check in between settles everything, so that the registration alone must bring the
    // next check to work.
    plan_check(&publication);
    register_handhelds({"0034CD"});
    plan_check(&publication);
    expect_copies("0034CD");

    fs::remove(file("0012AB.SORT"));
    reports.pending = FolderWatch::Wake::lost;
    plan_check(&publication);
    expect_copies("0012AB");
    // One watch from the first check and one in place of the lost one; the checks in between kept
    // the watch they had.
    EXPECT_EQ(reports.watches_made, 2);
}

// A watch that never reports a removal (a file server that dropped the
// notification) still lets the copy come back within a minute of idle passes.
TEST_F(PlanCopies, ACopyRemovedUnseenByTheWatchComesBackAllTheSame) {
    ReportedChanges reports;
    PublicationWatch publication;
    publish_to_one_handheld(publication);

    fs::remove(file("0012AB.INF"));
    // No report is ever set here, so the copy can come back only through a check that looks
    // without being told. The limit of 120 passes ends the loop if it never does.
    for (int pass = 0; pass < 120 && !fs::exists(file("0012AB.INF")); ++pass) plan_check(&publication);
    expect_copies("0012AB");
}

TEST_F(PlanCopies, AChangedPlanRenewsEveryCopy) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    register_handhelds({"0012AB", "0034CD"});
    plan_check();

    // T2 comes first so that the sorted list differs from the plan's own order.
    change_plan({table("T2"), table("T1")});
    write_file(file("12.new"), "JETON");  // a second flag: one refresh all the same
    plan_refresh(true);
    EXPECT_EQ(content("PLAN7.INF"), read_file(plan()));
    EXPECT_EQ(names_of(read_plan(file("PLAN7.SORT"))), (std::vector<std::string>{"T1", "T2"}));
    expect_copies("0012AB");
    expect_copies("0034CD");
    EXPECT_FALSE(fs::exists(file("999.new")));
    EXPECT_FALSE(fs::exists(file("12.new")));

    // Without a new flag, a staged plan waits.
    write_plan(file("PLAN7.pkt"), {table("T3")});
    plan_refresh(false);
    // The source still holds T2 and T1 while T3 is staged, so the comparison would fail if the
    // staged plan had been published.
    EXPECT_EQ(content("PLAN7.INF"), read_file(plan()));
}

// A plan the point-of-sale program holds for a moment as a change is staged
// is neither empty nor gone: the handhelds keep the plan published before,
// and the change is published as soon as the plan can be read.
TEST_F(PlanCopies, APlanHeldAtStagingKeepsThePublishedOneUntilItCanBeRead) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    register_handhelds({"0012AB"});
    plan_check();
    {
        testing::WindowsFiles files;
        // The hold lasts to the end of this block and covers the staging, the refresh and the
        // check.
        files.hold("TBL\\PLAN7.INF", testing::WindowsFiles::Sharing::none);
        change_plan({table("T2"), table("T1")});
        plan_refresh(true);
        plan_check();
        EXPECT_EQ(names_of(read_plan(file("PLAN7.INF"))), (std::vector<std::string>{"T1"}));
        expect_copies("0012AB");
        EXPECT_FALSE(fs::exists(file("NOPLAN.INF")));
    }
    // Nothing is staged again after the hold ends: the change must have been remembered from the
    // time the plan couldn't be read.
    plan_refresh(true);
    EXPECT_EQ(content("PLAN7.INF"), read_file(plan()));
    expect_copies("0012AB");
}

TEST_F(PlanCopies, AHandheldNeverFindsAHalfWrittenCopy) {
    const std::vector<Table> old_plan{table("T1")};
    std::vector<Table> new_plan;
    // With 110 records against one, a copy cut off midway equals neither the old plan nor the new.
    for (int i = 0; i < 110; ++i) new_plan.push_back(table("N" + std::to_string(i)));
    // Each round breaks off the refresh one change later than the last, k = 1, 2, 3 and so on,
    // until a refresh runs to its end. That way every point between two changes is tried once.
    for (int k = 1;; ++k) {
        // Every round starts from an emptied folder and fresh registrations, so that nothing a
        // killed round left behind helps the next. files() returns a set of its own, so deleting
        // while looping over it does no harm.
        for (const std::string& name : files()) fs::remove(file(name));
        _Init_Connexions();
        write_plan(plan(), old_plan);
        publish_plan_at_start();
        register_handhelds({"0012AB", "0034CD"});
        plan_check();
        const std::string old_list = content("PLAN7.SORT");
        change_plan(new_plan);
        bool finished = false;
        {
            // Set up only after the change is staged, so k counts the changes of the refresh
            // alone.
            testing::KillAfterChanges kill(k);
            try {
                plan_refresh(true);
                finished = true;
            } catch (const testing::SimulatedKill&) {
            }
        }
        for (const std::string handheld : {"0012AB", "0034CD"}) {
            const std::string copy = content(handheld + ".INF");
            const std::string list = content(handheld + ".SORT");
            // Three states are allowed: nothing, the whole old plan or the whole new one. Copy and
            // list are judged apart, so one may already be new while the other is still old.
            EXPECT_TRUE(copy.empty() || copy == testing::plan_bytes(old_plan) || copy == testing::plan_bytes(new_plan))
                << handheld << ", killed at change " << k;
            // A new list is recognised by its number of records, 110, as its order differs from
            // that of the plan.
            EXPECT_TRUE(list.empty() || list == old_list || read_plan(file(handheld + ".SORT")).size() == new_plan.size())
                << handheld << ", killed at change " << k;
        }
        // Leaves only after the checks, so the round that ran to its end is checked as well.
        if (finished) break;
    }
}

TEST_F(PlanCopies, AFlagWaitsForItsStagedPlan) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    // The flag is there but the plan it announces isn't. It must stay, or the plan would go
    // unnoticed when it arrives.
    fs::remove(file("PLAN7.pkt"));
    write_file(file("999.new"), "JETON");
    plan_refresh(true);
    EXPECT_TRUE(fs::exists(file("999.new")));
}

TEST_F(PlanCopies, AnEmptyStagedPlanGivesEveryHandheldTheMarker) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    register_handhelds({"0012AB", "0034CD"});
    plan_check();

    // An empty plan takes the published files away and leaves the marker in their place, for the
    // folder as for each handheld.
    change_plan({});
    plan_refresh(false);
    EXPECT_FALSE(fs::exists(file("PLAN7.INF")));
    EXPECT_FALSE(fs::exists(file("PLAN7.SORT")));
    EXPECT_EQ(content("NOPLAN.INF"), "JETON");
    expect_marker("0012AB");
    expect_marker("0034CD");

    // Markers a handheld removes come back; copies left over go.
    fs::remove(file("0012AB.NO"));
    write_file(file("0034CD.INF"), "left over");
    plan_check();
    expect_marker("0012AB");
    expect_marker("0034CD");
}

TEST_F(PlanCopies, AHandheldBeyondTheTenSlotsGetsNoCopies) {
    write_plan(plan(), {table("T1")});
    publish_plan_at_start();
    std::vector<std::string> names;
    // Eleven names, H0 to H10; the last one registered, H10, finds no slot.
    for (int i = 0; i < 11; ++i) names.push_back("H" + std::to_string(i));
    register_handhelds(names);
    plan_check();
    change_plan({table("T2")});
    plan_refresh(true);
    for (int i = 0; i < 10; ++i) expect_copies(names[i]);
    change_plan({});
    plan_refresh(true);
    for (int i = 0; i < 10; ++i) expect_marker(names[i]);
    // H1 has a slot and isn't caught by this test, as "H1.NO" doesn't begin with "H10".
    for (const std::string& name : files()) EXPECT_FALSE(name.starts_with("H10")) << name;
}

TEST_F(PlanCopies, MarkerStepWritesTheMarkerOnlyWithoutPlanAndMarker) {
    marker_step();
    EXPECT_EQ(content("NOPLAN.INF"), "JETON");
    fs::remove(file("NOPLAN.INF"));
    // The plan is written in the data folder only and never published, yet its presence there is
    // enough to keep the marker away.
    write_plan(plan(), {table("T1")});
    marker_step();
    EXPECT_FALSE(fs::exists(file("NOPLAN.INF")));
}

}  // namespace
}  // namespace pocket
