// Token locks: advisory locks made of files, shared with the point-of-sale
// program and the handhelds. A participant waits until no token file is left
// in the lock's folder, writes its own (the server's stem is "999") and
// checks that nobody else wrote one at the same moment. The locks are not
// counted: a nested take starts over, one release ends it.
//
// Two locks of one design: the table-folder token in TBL and the
// exchange-folder token in _Receive_Pocket (the operations ending in 2).
#pragma once

#include <cstdint>
#include <string>

namespace pocket {

inline constexpr const char* server_token_stem = "999";
// A token file that stays longer than this, whoever owns it, is taken for
// stale; measured on the steady clock.
inline constexpr std::uint64_t token_stale_ms = 10000;
// Collisions in a row after which the lock is taken by force.
inline constexpr int token_collision_limit = 10;

// Table-folder token.
int Autorise_Acces();  // always 0, once the lock is held
void Init_Jeton();
void _Del_Jeton(const std::string& stem);
void Init_AllJeton();
int Jeton_Present();
void Attend_Plus_De_Jeton();
void Ecrit_Jeton();
int Autre_Jeton();

// Exchange-folder token.
int Autorise_Acces2();
void Init_Jeton2();
void _Del_Jeton2(const std::string& stem);
void Init_AllJeton2();
int Jeton_Present2();
void Attend_Plus_De_Jeton2();
void Ecrit_Jeton2();
int Autre_Jeton2();

}  // namespace pocket
