#pragma once
// The scope key of a review run: two runs with the same key review the same
// mails in the same way and share one summary. Pure; any thread.

#include <cstdint>
#include <span>
#include <string>

#include "domain/model/review_run.h"

namespace vurn::domain::model {

// The lower-case hex SHA-256 of the compact JSON text of [account, mailbox
// ("INBOX" for "inbox" in any letter case), uid_validity, from, through,
// output_language, the uids sorted without repeats].
std::string review_scope_key(const ReviewRun& run, std::span<const std::uint32_t> uids);

}  // namespace vurn::domain::model
