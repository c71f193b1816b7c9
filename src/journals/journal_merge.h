// Received journals merged into the day journals: handhelds send what they
// record as files of four kinds (.JDC, .LGN, .COR, .VOI), each named after its
// day, and each is appended whole to the day journal of its kind,
// RESULT\yy\mm\dd-mm-yy plus its extension, unless its first record's key is
// already there.
#pragma once

#include <cstddef>
#include <string>

#include "handheld/intake.h"
namespace pocket {

inline constexpr std::size_t jdc_record_size = 327;
inline constexpr std::size_t lgn_record_size = 654;  // the record Jdv
inline constexpr std::size_t cor_record_size = 264;  // .COR and .VOI

// The pattern is "*.JDC", "*.LGN", "*.COR" or "*.VOI": every such file of the
// handheld folder is merged into its day journal, or refused and deleted. A
// file whose name does not give a day dd-mm-yy, or whose length is not a whole
// number of records, is kept in Rejected.
void Add_Journaux(const HandheldFiles& files, const std::string& pattern);

// The duplicate checks: 1 accepts the received file for the day journal, 0
// refuses it (missing, first record not valid, or its key already in the day
// journal), -1 cannot tell yet: the received file or the day journal is held
// by another program, or a read of it fell short. A day journal that does not
// exist accepts any file.
int _Check_Jdc(const std::string& received, const std::string& day_journal);
int _Check_Jdv(const std::string& received, const std::string& day_journal);
int _Check_Cor(const std::string& received, const std::string& day_journal);  // .COR and .VOI

// The day of a received journal's name: the text after its first '-' up to
// the third '-' after that (14-12-26 for 7-14-12-26-3.JDC). With fewer '-',
// the rest of the name less its last character.
std::string day_name_of(const std::string& file_name);
// True for a day name of two digits, '-', two digits, '-', two digits: the only
// names that become folders and a file name under RESULT.
bool is_day_name(const std::string& day);

}  // namespace pocket
