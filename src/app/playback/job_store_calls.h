#pragma once
// The job store's action bodies as the player and job actions send them:
// one change rule of the job update transaction each.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"

namespace vurn::storage {
class Database;
}

namespace vurn::app::playback::job_store {

inline constexpr const char* kManualPauseReason = "手动暂停";

using Done = boost::asio::awaitable<Result<void>>;
using storage::Database;

Done set_job_status(const Database& db, std::string id, std::string status);
Done end_held_job(const Database& db, std::string id, std::string status);
Done pause_playing_job(const Database& db, std::string id);
Done pause_held_job(const Database& db, std::string id);
Done resume_paused_job(const Database& db, std::string id);
Done requeue_after_playback(const Database& db, std::string id, std::string reason);
Done queue_job_now(const Database& db, std::string id);
Done postpone_reminder(const Database& db, std::string id, std::int64_t ready_at);
Done mark_job_cancelled(const Database& db, std::string id);
Done set_job_event_ids(const Database& db, std::string id, std::vector<std::string> event_ids);

}  // namespace vurn::app::playback::job_store
