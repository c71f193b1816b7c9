// Message texts in the installation's language: one 128-byte record per
// message number in the language file chosen by the language number.
#pragma once

#include <cstdint>

namespace pocket {

inline constexpr int message_record_size = 128;
inline constexpr int message_ring_size = 5;

// 0 at start, then the establishment record's language number (0 to 6).
extern std::int32_t language_number;

// The text of message number n (from 1) in one of five buffers used in turn:
// a text stays valid until five more have been fetched. When the language
// file cannot be opened, tells the operator and ends the process (status 0).
const char* _Texte(int n);

// Empties the ring and starts it again at its first buffer.
void reset_message_texts();

}  // namespace pocket
