#pragma once
// The job update transaction: load one job, let a change rule decide, stamp
// `updated_at`, save it, let the briefings follow and commit, all in one
// transaction on the database thread. A rule that declines leaves the job's
// fields as they were, and the job is still stamped, saved and followed by
// its briefings; a rule that rejects answers its text after the rollback.
// A check that changes a job only while it is as its caller last saw it
// (Declined::left) stores nothing when it declines.

#include "domain/error.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

// Changes the loaded job (the time is read once per call). True when it
// changed the job, false when it declines; an error is a rejection.
using ChangeRule = std::function<Result<bool>(domain::model::Job&, std::int64_t now_ms)>;

// What becomes of a job whose rule declined.
enum class Declined {
  stored,  // stamped and saved as it is, its briefings followed
  left,    // nothing written: the transaction rolls back
};

// The body: whether the rule changed the job.
[[nodiscard]] Result<bool> update_job_body(sqlite::Connection& connection, std::string_view id, const ChangeRule& rule,
                                           std::int64_t now_ms, Declined declined = Declined::stored);

// The body's load, rule, save and briefings' follow-up, inside a transaction
// the caller holds; a declined rule with Declined::left writes nothing.
[[nodiscard]] Result<bool> change_job(sqlite::Connection& connection, std::string_view id, const ChangeRule& rule,
                                      std::int64_t now_ms, Declined declined);

[[nodiscard]] boost::asio::awaitable<Result<bool>> update_job(const Database& db, std::string id, ChangeRule rule,
                                                              Declined declined = Declined::stored);
// As update_job, for callers that need only success or the error.
[[nodiscard]] boost::asio::awaitable<Result<void>> apply_job_rule(const Database& db, std::string id, ChangeRule rule,
                                                                  Declined declined = Declined::stored);

}  // namespace vurn::storage::db_jobs
