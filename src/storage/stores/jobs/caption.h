#pragma once
// The caption transitions of a stored job: the caption delivery takes a job
// for display as a caption in place of speech, and marks it paused when the
// caption's time ends while the player is paused. Change rules of the job
// update transaction.

#include "domain/error.h"
#include "storage/stores/jobs/update.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

// Takes a queued or synthesizing job that is neither handled, deleted nor
// expired and whose text is still `expected_text`: it plays as a caption
// with `reason` as its wait reason.
ChangeRule claim_for_caption_rule(std::string expected_text, std::string reason);
// A synthesizing or playing job that is neither handled nor deleted pauses.
ChangeRule pause_captioned_rule();

// True when the job was claimed for its caption.
[[nodiscard]] boost::asio::awaitable<Result<bool>> claim_job_for_caption(const Database& db, std::string id,
                                                                         std::string expected_text, std::string reason);
[[nodiscard]] boost::asio::awaitable<Result<void>> pause_captioned_job(const Database& db, std::string id);

}  // namespace vurn::storage::db_jobs
