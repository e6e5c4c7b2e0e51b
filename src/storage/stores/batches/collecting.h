#pragma once
// External batches: a debounced webhook source's messages that arrive close
// together are gathered into one batch, later merged into one job that
// carries the batch's id. Row functions: they run on the database thread
// inside the calling job's transaction (which also holds the fence guard)
// and open no transaction of their own.

#include "domain/error.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/batches/state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage::db_external_batches {

inline constexpr domain::model::JobKind kBatchJobKind = domain::model::JobKind::webhook_batch;
inline constexpr const char* kBatchJobTitle = "消息暂存中";
inline constexpr const char* kBatchWaitReason = "等待同来源后续消息";

inline constexpr std::int64_t kMaxMembers = 20;
inline constexpr std::int64_t kMaxRequests = 100;
inline constexpr std::int64_t kMaxCharacters = 7000;

// The source's debounce interval in seconds (1..60, 5 by default) and the
// longest a batch may collect, in milliseconds.
struct DebounceTiming {
  std::int64_t interval_seconds;
  std::int64_t window_ms;
};
DebounceTiming debounce_timing(const domain::model::Source& source);

// 64 hex digits naming the title, body and conversation of an event.
std::string content_hash(const domain::model::EventRecord& event);

// Changes whenever one of the source's batching options changes.
std::string batch_options_signature(const domain::model::Source& source);

// Files one message of `source` into a batch: the open one when it may take
// it, else a new one (a filtered message always gets a batch of its own, in
// state "filtered"). A repeated content only counts; a new one stores the
// event. With a receipt key, ties it to the batch id. `now` (ms) is used for
// every time written. Returns the batch's interim job.
[[nodiscard]] Result<domain::model::Job> add_to_external_batch(
    sqlite::Connection& connection, const domain::model::Source& source, domain::model::EventRecord event,
    const std::optional<std::string>& receipt_key, std::string_view fingerprint, std::optional<std::int64_t> expires_at,
    bool filtered, std::int64_t now);

// The earliest expiry among the batch's members; none when no member has one.
[[nodiscard]] Result<std::optional<std::int64_t>> batch_member_expiry(sqlite::Connection& connection,
                                                                      std::string_view batch_id);
// The job's expiry with its batch taken in: a webhook batch job that is not a
// replay expires at the earlier of its own and its members' earliest expiry
// (either alone when the other is missing); other jobs keep their own.
[[nodiscard]] Result<std::optional<std::int64_t>> batch_job_expiry(sqlite::Connection& connection,
                                                                   const domain::model::Job& job);
// Sets the job's expiry to batch_job_expiry (in memory).
[[nodiscard]] Result<void> refresh_batch_expiry(sqlite::Connection& connection, domain::model::Job& job);

// The interim job shown for a batch until its merged job exists.
[[nodiscard]] Result<domain::model::Job> external_batch_view(sqlite::Connection& connection, std::string_view batch_id);

struct LiveBatchMembers {
  std::string text;  // each member's title and body, separated by blank lines
  std::vector<domain::model::EventRecord> events;
};

// The members not stale at `now` (an expiry equal to now is stale), oldest
// first; a repeated member's body notes how often it arrived.
[[nodiscard]] Result<LiveBatchMembers> live_batch_members(sqlite::Connection& connection, std::string_view batch_id,
                                                          std::int64_t now);

}  // namespace vurn::storage::db_external_batches
