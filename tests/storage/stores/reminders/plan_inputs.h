#pragma once
// Plan inputs and batches for the reminder store tests, around
// 2026-06-15T08:00:00+08:00.

#include "domain/model/reminder.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vurn::storage::db_reminders::plan_testing {

// 2026-06-15T08:00:00+08:00
inline constexpr std::int64_t kEight = 1781481600000;

// "喝水" once, by default a day after kEight.
inline domain::model::PlanInput once(std::string key, std::string at = "2026-06-16T08:00:00+08:00") {
  domain::model::PlanInput plan;
  plan.key = std::move(key);
  plan.title = "喝水";
  plan.text = "该喝水了";
  plan.schedule = domain::model::ScheduleOnce{std::move(at)};
  return plan;
}

// Daily in Asia/Shanghai from the day of kEight.
inline domain::model::PlanInput daily(std::string key, std::vector<std::string> times) {
  domain::model::PlanInput plan = once(std::move(key));
  plan.schedule = domain::model::ScheduleDaily{"Asia/Shanghai", "2026-06-15", std::move(times)};
  return plan;
}

inline domain::model::Batch batch_of(std::string id, std::vector<domain::model::PlanInput> plans) {
  domain::model::Batch batch;
  batch.version = 1;
  batch.batch_id = std::move(id);
  batch.plans = std::move(plans);
  return batch;
}

}  // namespace vurn::storage::db_reminders::plan_testing
