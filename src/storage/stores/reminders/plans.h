#pragma once
// The reminder plan store: batches created exactly once per source and batch
// id (all plans or none), the listing, the plan actions pause, resume and
// cancel, an edit under the plan's revision, and cancelling every plan of a
// source. Each write is one transaction; every failure is a text that reaches
// the caller unchanged (the edit's stale-revision text is matched exactly by
// the action error mapping).

#include "domain/error.h"
#include "domain/model/reminder.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_reminders {

inline constexpr std::size_t kMaxUnfinishedPlans = 1000;
inline constexpr int kMaxListedPlans = 1000;
inline constexpr const char* kBatchConflictText = "IDEMPOTENCY_CONFLICT: 同一 batch_id 的内容已改变";
inline constexpr const char* kPlanLimitText = "此来源的未结束计划已达到上限";
inline constexpr const char* kOtherSourcePlanText = "此计划不属于当前来源";
inline constexpr const char* kInvalidPlanActionText = "计划操作无效";
inline constexpr const char* kStaleRevisionText = "计划已更新，请关闭编辑后重新打开";
inline constexpr const char* kCancelledEditText = "已取消的计划不能编辑，请新建提醒";
inline constexpr const char* kKeyChangedText = "不能改变计划标识";

// Row functions, inside a job that holds the connection.
// "Query returned no rows" for an unknown id.
[[nodiscard]] Result<domain::model::Plan> load_reminder_plan(sqlite::Connection& connection, std::string_view id);
// Each row's data as a Plan; one that does not read fails them all.
[[nodiscard]] Result<std::vector<domain::model::Plan>> decode_plans(const std::vector<std::string>& rows);
// Cancels every plan of the source (`next_at` cleared); revisions stay.
[[nodiscard]] Result<void> cancel_source_reminder_plans(sqlite::Connection& connection, std::string_view source_id);

// Bodies, each in its own transaction.
// A repeat (same source, batch id and fingerprint) answers the plans as they
// are now, unchecked; the same batch id with another fingerprint is refused.
[[nodiscard]] Result<std::vector<domain::model::Plan>> create_reminder_batch_body(
    sqlite::Connection& connection, std::string_view source_id, domain::model::Batch batch,
    std::string_view fingerprint, std::int64_t now_ms, const std::optional<std::string>& operation_id);
// Timed plans first by `next_at`, then the others; ties by id; at most 1000.
[[nodiscard]] Result<std::vector<domain::model::Plan>> list_reminder_plans_body(
    sqlite::Connection& connection, const std::optional<std::string>& source_id);
// "pause", "resume" or "cancel"; a plan already so is answered unchanged.
[[nodiscard]] Result<domain::model::Plan> reminder_plan_action_body(sqlite::Connection& connection,
                                                                    std::string_view plan_id, std::string_view action,
                                                                    const std::optional<std::string>& source_id,
                                                                    std::int64_t now_ms);
// Replaces the plan's content when `revision` is still its revision; `next_at`
// is kept when schedule and end name the same instants, else recomputed.
[[nodiscard]] Result<domain::model::Plan> update_reminder_plan_body(
    sqlite::Connection& connection, std::string_view plan_id, std::uint64_t revision, domain::model::PlanInput input,
    const std::optional<std::string>& source_id, std::int64_t now_ms, const std::optional<std::string>& operation_id);

// The same, each as one database job.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Plan>>> create_reminder_batch(
    const Database& db, std::string source_id, domain::model::Batch batch, std::string fingerprint, std::int64_t now_ms,
    std::optional<std::string> operation_id);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<domain::model::Plan>>> list_reminder_plans(
    const Database& db, std::optional<std::string> source_id);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Plan>> reminder_plan_action(
    const Database& db, std::string plan_id, std::string action, std::optional<std::string> source_id,
    std::int64_t now_ms);
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Plan>> update_reminder_plan(
    const Database& db, std::string plan_id, std::uint64_t revision, domain::model::PlanInput input,
    std::optional<std::string> source_id, std::int64_t now_ms, std::optional<std::string> operation_id);

}  // namespace vurn::storage::db_reminders
