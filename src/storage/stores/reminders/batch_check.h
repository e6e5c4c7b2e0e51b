#pragma once
// Whether a reminder batch may be stored, and the form in which it is stored:
// the first problem as one sentence for the user, or the batch with trimmed
// texts, resolved and sorted daily times and no anchors. Pure (the caller
// passes the time); any thread.

#include "domain/error.h"
#include "domain/model/reminder.h"

#include <cstdint>

namespace vurn::storage::db_reminders {

inline constexpr std::size_t kMaxBatchPlans = 100;
inline constexpr std::size_t kMaxBatchIdBytes = 120;
inline constexpr const char* kBatchFrameText = "请提供 version=1、唯一 batch_id 和 1 到 100 项计划";

// Checks in a fixed order and stops at the first failure: the batch frame,
// then each plan completely before the next (key, texts, count, a single
// reminder's count, daily times, an occurrence ahead of `now_ms` within the
// end).
[[nodiscard]] Result<domain::model::Batch> validate_reminder_batch(domain::model::Batch batch, std::int64_t now_ms);

}  // namespace vurn::storage::db_reminders
