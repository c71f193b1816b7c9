// The consumers of the files a handheld sends, and the handheld folders
// whose files wait for a later pass: a file the point-of-sale program held,
// a full disk, a change that could not be settled yet. Such files are handed
// on again every few seconds, without waiting for that handheld's next
// transfer, which may come hours later.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "handheld/intake.h"

namespace pocket {

// How often a handheld folder whose files wait is handed on again.
inline constexpr std::uint64_t kept_back_retry_ms = 3000;

// Hands the received files of the handheld's folder on to their consumers,
// in their order: receipts, kitchen orders, table records, table files and
// resets, journals, stock.
void hand_on_received_files(const HandheldFiles& files);

// True when the handheld's folder holds a file some consumer takes.
bool holds_received_files(const std::string& handheld);

class KeptBackWork {
public:
    // After a handheld's files were handed on: when some stay, they are
    // handed on again after kept_back_retry_ms.
    void note(const std::string& handheld);
    // Hands on the files of every handheld whose time has come.
    void retry_due();
    // Handheld -> when its files are handed on again, steady clock time.
    const std::map<std::string, std::uint64_t>& waiting() const { return due_; }

private:
    std::map<std::string, std::uint64_t> due_;  // handheld -> steady clock time
};

}  // namespace pocket
