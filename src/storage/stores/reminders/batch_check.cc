/*
 * Edits its own copy of the batch while checking it, so on success that copy is already in the
 * form to store, and on failure it is dropped and the error returned. One set of keys runs through
 * the loop over the plans, which is how a key used twice fails at its second plan. The anchors are
 * read plan by plan and cleared once the last plan has passed.
 */
#include "storage/stores/reminders/batch_check.h"

#include "domain/content/utf8_text.h"
#include "domain/text/white_space.h"
#include "storage/stores/reminders/schedule.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <variant>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::PlanInput;
using domain::model::ScheduleDaily;
using domain::model::ScheduleOnce;

// Keys are limited in bytes, titles and texts in characters as counted by char_count.
constexpr std::size_t kMaxKeyBytes = 120;
constexpr std::size_t kMaxTitleChars = 100;
constexpr std::size_t kMaxTextChars = 1000;
constexpr std::uint32_t kMaxCount = 10000;

std::string trimmed(const std::string& text) { return std::string(domain::text::trim_white_space(text)); }

// Callers pass trimmed text, so one of white space alone counts 0 characters and fails here.
bool holds_chars(const std::string& text, std::size_t most) {
  const std::size_t count = domain::content::char_count(text);
  return count >= 1 && count <= most;
}

// Replaces anchor references by their times, checks every time, then sorts
// them and drops repeats.
Result<void> resolve_times(ScheduleDaily& daily, const std::map<std::string, std::string>& anchors) {
  for (std::string& time : daily.times) {
    if (time.starts_with('@')) {
      const std::string name = time.substr(1);
      auto anchor = anchors.find(name);
      if (anchor == anchors.end()) return fail("请先指定相对时间 @" + name + "，不会自动猜测时刻");
      time = anchor->second;
    }
    // Runs after the replacement, so a time that came from an anchor meets the same check as one
    // written out.
    if (auto read = check_daily_time(time); !read) return std::unexpected(read.error());
  }
  // std::unique drops neighbours only, hence the sort first: {b, a, b} becomes {a, b, b}, then {a,
  // b}.
  std::ranges::sort(daily.times);
  daily.times.erase(std::unique(daily.times.begin(), daily.times.end()), daily.times.end());
  return {};
}

Result<void> check_plan(PlanInput& plan, const std::map<std::string, std::string>& anchors,
                        std::set<std::string>& keys, std::int64_t now_ms) {
  // The insert stands last, so its result decides only for keys that passed the other two tests.
  // The key is not trimmed.
  if (domain::text::is_blank(plan.key) || plan.key.size() > kMaxKeyBytes || !keys.insert(plan.key).second) {
    return fail("每项计划需要不同的 key");
  }
  plan.title = trimmed(plan.title);
  plan.text = trimmed(plan.text);
  if (!holds_chars(plan.title, kMaxTitleChars) || !holds_chars(plan.text, kMaxTextChars)) {
    return fail("请填写标题和 1 到 1000 字的提醒内容");
  }
  if (plan.end.count && (*plan.end.count < 1 || *plan.end.count > kMaxCount)) {
    return fail("提醒次数应在 1 到 10000 次之间");
  }
  if (std::holds_alternative<ScheduleOnce>(plan.schedule) && plan.end.count && *plan.end.count != 1) {
    return fail("单次提醒不能设置多次结束条件");
  }
  if (auto* daily = std::get_if<ScheduleDaily>(&plan.schedule)) {
    if (auto resolved = resolve_times(*daily, anchors); !resolved) return resolved;
  }
  // Needs the daily times already resolved, since it works on the plan's schedule as it now
  // stands.
  auto first = validate_reminder_schedule(plan.schedule, now_ms);
  if (!first) return std::unexpected(first.error());
  std::optional<std::int64_t> until;
  if (plan.end.until) {
    auto read = reminder_time_hint(*plan.end.until);
    if (!read) return std::unexpected(read.error());
    until = *read;
  }
  // The end is inclusive: a first time equal to `until` passes. No first time at all fails, with
  // or without an end.
  if (*first && (!until || **first <= *until)) return {};
  return fail("“" + plan.title + "”没有未来的提醒时间，请检查开始和结束条件");
}

}  // namespace

Result<domain::model::Batch> validate_reminder_batch(domain::model::Batch batch, std::int64_t now_ms) {
  if (batch.version != 1 || domain::text::is_blank(batch.batch_id) || batch.batch_id.size() > kMaxBatchIdBytes ||
      batch.plans.empty() || batch.plans.size() > kMaxBatchPlans) {
    return fail(kBatchFrameText);
  }
  std::set<std::string> keys;
  for (PlanInput& plan : batch.plans) {
    if (auto checked = check_plan(plan, batch.anchors, keys, now_ms); !checked) {
      return std::unexpected(checked.error());
    }
  }
  batch.anchors.clear();
  return batch;
}

}  // namespace vurn::storage::db_reminders
