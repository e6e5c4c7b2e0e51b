#pragma once
// One page of the reminders view: the open reminder jobs and, when asked for,
// the plans that will fire again, each with its total, and the offset of the
// next page.

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "domain/model/reminder.h"

namespace vurn::domain::model {

struct ReminderPage {
  std::vector<Job> items;
  std::uint64_t total = 0;
  std::vector<Plan> plans;  // empty unless plans were asked for
  std::uint64_t plan_total = 0;
  std::optional<std::uint64_t> next;  // null when nothing is left

  friend bool operator==(const ReminderPage&, const ReminderPage&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::ReminderPage> : RecordDefaults {
  using T = vurn::domain::model::ReminderPage;
  static constexpr std::string_view name = "ReminderPage";
  static constexpr auto fields = std::tuple{
      field("items", &T::items),
      field("total", &T::total),
      field("plans", &T::plans),
      field("plan_total", &T::plan_total),
      field("next", &T::next),
  };
};
