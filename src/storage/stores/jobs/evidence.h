#pragma once
// The events behind a job as the user and the AI services see them: the
// evidence of a summary, and the material a summary or a translation is
// made from.

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/mail/summary_inputs.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kPartlyHiddenTitle = "需要核对的历史邮件";
inline constexpr const char* kPartlyHiddenBody = "部分原始成员已按邮件类型隐藏，请查看原文核对其余事项。";

// The stored event of this id as it may be shown: with its source's kind
// when it has none, the two fixed texts when partly hidden by mail type;
// none when it is gone or hidden.
[[nodiscard]] Result<std::optional<domain::model::EventRecord>> load_shown_event(sqlite::Connection& connection,
                                                                                 const std::string& id);

// The events named by `event_ids` that still exist and may be shown (an event
// partly hidden by mail type keeps its place with the two fixed texts), each
// with its source's kind when it has none; earliest first, equal times in the
// order of `event_ids`.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> load_event_evidence_body(
    sqlite::Connection& connection, const std::vector<std::string>& event_ids);

[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::EventRecord>>> load_event_evidence(
    const Database& db, domain::model::Job job);
// Every event a job that is not deleted names, once, newest first; no
// visibility rule applies.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> snapshot_events_body(sqlite::Connection& connection);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::EventRecord>>> snapshot_events(
    const Database& db);
// The evidence with the job's stored re-read mails put in, and whether any
// was; two database jobs, one after the other.
[[nodiscard]] boost::asio::awaitable<Result<db_mail::SummaryEvents>> summary_sources(const Database& db,
                                                                                     domain::model::Job job);

}  // namespace vurn::storage::db_jobs
