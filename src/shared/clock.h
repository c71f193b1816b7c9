// Readings of the machine's local clock in the forms the server's waits and
// files use.
#pragma once

#include <cstdint>
#include <string>

namespace pocket {

// The pause between two rounds of a wait that asks the file server again and
// again (the token wait, the network check): a zero pause would take a whole
// core and send the till's file server several requests per round.
inline constexpr std::uint32_t poll_pause_ms = 15;

// Seconds since local midnight, 0 to 86399.
std::int32_t _Secondes();
// The local time as six digits hhmmss.
std::string _Heure();

// Day of the year of a date, in a year of 365 days.
int Mois(int month, int day);
// The current year in four digits; two-digit years below 91 are of the 2000s.
std::string _Annee();
// Compares two dates written ddmmyy: 2 when the first is later, 1 when equal,
// 0 when earlier, -1 when either is longer than six characters.
int _Comp_Date(const std::string& first, const std::string& second);
// The day after a date written dd-mm-yy, in the same form.
std::string _Demain(const std::string& today);

// The current time as "hh:mm", "hhmm" and "hh:mm AM" / "hh:mm PM".
std::string _Heure_Minute();
std::string _Heure_Minute_Courte();
std::string _Heure_AM_PM();

// The current date as "dd-mm-yy", "ddmmyy", "dd-mm-yyyy", "ddmmyyyy" and
// "mm/dd/yyyy".
std::string _Date();
std::string _Date_Courte();
std::string _Date_Longue();
std::string _Date_Longue_Courte();
std::string _Date_US();

}  // namespace pocket
