#include "shared/clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "installation/trace.h"
#include "platform/platform.h"

namespace pocket {

namespace {

std::string format_text(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string format_text(const char* format, ...) {
    char text[64];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Two-digit years below 91 belong to the 2000s, the others to the 1900s.
int full_year(int two_digit_year) { return two_digit_year < 91 ? 2000 + two_digit_year : 1900 + two_digit_year; }

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap(year)) return 29;
    return days[(month - 1) % 12];
}

// The number written by the two characters of `text` at `offset` (0 when absent).
int two_digits(const std::string& text, std::size_t offset) {
    if (offset >= text.size()) return 0;
    return std::atoi(text.substr(offset, 2).c_str());
}

}  // namespace

std::int32_t _Secondes() {
    const LocalTime now = platform().local_time();
    return now.hour * 3600 + now.minute * 60 + now.second;
}

std::string _Heure() {
    const LocalTime now = platform().local_time();
    std::string text = format_text("%02d%02d%02d", now.hour, now.minute, now.second);
    TRACE(GCH, "  _Heure()=%s", text.c_str());
    return text;
}

int Mois(int month, int day) {
    static const int days_before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 1 || month > 12) return day;
    return days_before[month - 1] + day;
}

std::string _Annee() {
    const int two_digit_year = platform().local_time().year % 100;
    return format_text("%s%02d", two_digit_year < 91 ? "20" : "19", two_digit_year);
}

int _Comp_Date(const std::string& first, const std::string& second) {
    if (first.size() > 6 || second.size() > 6) return -1;
    const auto key = [](const std::string& date) {
        return two_digits(date, 4) * 10000 + two_digits(date, 2) * 100 + two_digits(date, 0);
    };
    const int a = key(first), b = key(second);
    TRACE(GCH, "@@@_Comp_Date(%s,%s)", first.c_str(), second.c_str());
    if (a > b) return 2;
    return a == b ? 1 : 0;
}

std::string _Demain(const std::string& today) {
    int day = two_digits(today, 0), month = two_digits(today, 3), year = two_digits(today, 6);
    if (month >= 1 && month <= 12 && day >= days_in_month(month, full_year(year))) {
        day = 1;
        if (++month > 12) {
            month = 1;
            year = (year + 1) % 100;
        }
    } else {
        ++day;
    }
    return format_text("%02d-%02d-%02d", day, month, year);
}

std::string _Heure_Minute() {
    const LocalTime now = platform().local_time();
    return format_text("%02d:%02d", now.hour, now.minute);
}

std::string _Heure_Minute_Courte() {
    const LocalTime now = platform().local_time();
    return format_text("%02d%02d", now.hour, now.minute);
}

std::string _Heure_AM_PM() {
    const LocalTime now = platform().local_time();
    const int hour = now.hour % 12 == 0 ? 12 : now.hour % 12;
    return format_text("%02d:%02d %s", hour, now.minute, now.hour >= 12 ? "PM" : "AM");
}

std::string _Date() {
    const LocalTime now = platform().local_time();
    return format_text("%02d-%02d-%02d", now.day, now.month, now.year % 100);
}

std::string _Date_Courte() {
    const LocalTime now = platform().local_time();
    return format_text("%02d%02d%02d", now.day, now.month, now.year % 100);
}

std::string _Date_Longue() {
    const LocalTime now = platform().local_time();
    return format_text("%02d-%02d-%04d", now.day, now.month, now.year);
}

std::string _Date_Longue_Courte() {
    const LocalTime now = platform().local_time();
    return format_text("%02d%02d%04d", now.day, now.month, now.year);
}

std::string _Date_US() {
    const LocalTime now = platform().local_time();
    return format_text("%02d/%02d/%04d", now.month, now.day, now.year);
}

}  // namespace pocket
