/*
 * Checks the time and date texts, the date comparison and the next-day calculation against tables
 * of known values. The functions that read the current time take it from a FakeClock, which has to
 * be set before they are called; the others work on their arguments alone and need no clock.
 */
#include "shared/clock.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace pocket {
namespace {

using testing::FakeClock;

// The seconds count from 0 at midnight to 86399 at 23:59:59; 09:05:07 gives 32400 + 300 + 7 =
// 32707. The stamp keeps its leading zeros, so it has six digits at any hour.
TEST(Clock, SecondsSinceMidnightAndTimeStamp) {
    struct Case {
        int hour, minute, second;
        std::int32_t seconds;
        const char* stamp;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "000000"},
        {0, 1, 5, 65, "000105"},
        {9, 5, 7, 9 * 3600 + 5 * 60 + 7, "090507"},
        {23, 59, 59, 23 * 3600 + 59 * 60 + 59, "235959"},
    };
    FakeClock clock;
    for (const Case& c : cases) {
        clock.set(2026, 12, 15, c.hour, c.minute, c.second);
        EXPECT_EQ(_Secondes(), c.seconds);
        EXPECT_EQ(_Heure(), c.stamp);
    }
}

TEST(Clock, TimeAndDateTexts) {
    FakeClock clock;
    clock.set(2026, 3, 7, 9, 5, 7);
    EXPECT_EQ(_Heure_Minute(), "09:05");
    EXPECT_EQ(_Heure_Minute_Courte(), "0905");
    EXPECT_EQ(_Date(), "07-03-26");
    EXPECT_EQ(_Date_Courte(), "070326");
    EXPECT_EQ(_Date_Longue(), "07-03-2026");
    EXPECT_EQ(_Date_Longue_Courte(), "07032026");
    EXPECT_EQ(_Date_US(), "03/07/2026");
    EXPECT_EQ(_Annee(), "2026");
    clock.set(1995, 1, 1, 0, 0, 0);
    EXPECT_EQ(_Annee(), "1995");
}

// The hours that are easy to get wrong are 0 and 12: both are written 12, the first AM, the second
// PM.
TEST(Clock, TwelveHourTexts) {
    const struct {
        int hour;
        const char* text;
    } cases[] = {{0, "12:30 AM"}, {9, "09:30 AM"}, {12, "12:30 PM"}, {13, "01:30 PM"}, {23, "11:30 PM"}};
    FakeClock clock;
    for (const auto& c : cases) {
        clock.set(2026, 1, 1, c.hour, 30, 0);
        EXPECT_EQ(_Heure_AM_PM(), c.text) << c.hour;
    }
}

// Mois counts days without a leap day: March 1 is 31 + 28 + 1 = 60. _Comp_Date takes ddmmyy and
// returns 2 for a later first date, 1 for equal, 0 for earlier and -1 when the lengths differ.
// 010426 against 310326 shows that the month outweighs the day.
TEST(Clock, DayOfYearAndDateComparison) {
    EXPECT_EQ(Mois(1, 1), 1);
    EXPECT_EQ(Mois(3, 1), 60);
    EXPECT_EQ(Mois(12, 31), 365);

    EXPECT_EQ(_Comp_Date("150326", "140326"), 2);
    EXPECT_EQ(_Comp_Date("150326", "150326"), 1);
    EXPECT_EQ(_Comp_Date("010426", "310326"), 2);
    EXPECT_EQ(_Comp_Date("311225", "010126"), 0);
    EXPECT_EQ(_Comp_Date("1503261", "150326"), -1);
}

// Covers month ends of 30 and 31 days, February in leap and common years, and the two-digit year
// wrapping from 99 to 00. Year 00 counts as a leap year.
TEST(Clock, NextDay) {
    const struct {
        const char* today;
        const char* tomorrow;
    } cases[] = {
        {"14-07-26", "15-07-26"}, {"31-01-26", "01-02-26"}, {"30-04-26", "01-05-26"}, {"30-01-26", "31-01-26"},
        {"31-12-99", "01-01-00"}, {"28-02-96", "29-02-96"}, {"29-02-96", "01-03-96"}, {"28-02-00", "29-02-00"},
        {"28-02-11", "01-03-11"}, {"28-02-93", "01-03-93"}, {"28-02-13", "01-03-13"}, {"28-02-24", "29-02-24"},
        {"29-02-24", "01-03-24"}, {"31-08-26", "01-09-26"},
    };
    for (const auto& c : cases) EXPECT_EQ(_Demain(c.today), c.tomorrow) << c.today;
}

}  // namespace
}  // namespace pocket
