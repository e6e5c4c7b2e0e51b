#include "domain/notification_policy/timeline_briefing.h"

#include <algorithm>
#include <cstdio>

#include "domain/content/utf8_text.h"
#include "domain/notification_policy/notification_source.h"

namespace vurn::domain::notification_policy {
namespace {

struct Entry {
  std::string_view job_id;
  std::int64_t first_event_at = 0;
  std::string text;
};

std::string time_text(const std::optional<LocalDateTime>& t, bool english) {
  if (!t) return {};
  char buf[64];
  const int n = english ? std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", t->month, t->day,
                                        t->hour, t->minute)
                        : std::snprintf(buf, sizeof buf, "%02d月%02d日 %02d:%02d", t->month,
                                        t->day, t->hour, t->minute);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool has_ai_summary(const model::Job& job, std::string_view language) {
  return !content::trim(job.text).empty() && job.output_language == language &&
         job.summary_mode == model::SummaryMode::ai;
}

}  // namespace

Result<std::optional<std::string>> timeline_briefing_text(TimelineStore& store,
                                                          std::span<const model::Job> members,
                                                          std::string_view language,
                                                          const TimelineServices& services) {
  const bool english = language == "en";
  const std::string_view separator = english ? ": " : "：";
  std::vector<Entry> entries;
  entries.reserve(members.size());
  for (const model::Job& job : members) {
    auto source = store.load_source(job.source_id);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::nullopt;
    const model::Source& src = **source;
    if (!src.enabled || job.archived || job.deleted) return std::nullopt;

    auto events = store.load_job_events(job);
    if (!events) return std::unexpected(events.error());
    const bool all_found = !events->empty() && events->size() >= job.event_ids.size();
    const bool same_source = std::ranges::all_of(
        *events, [&](const model::EventRecord& e) { return e.source_id == src.id; });
    if (!all_found || !same_source) return std::nullopt;

    std::string text;
    if (notification_sender_only(src)) {
      text = services.sender_only_notice(src, *events, events->size(), language);
    } else {
      if (!src.summary_enabled || !has_ai_summary(job, language)) return std::nullopt;
      text = src.name;
      text += separator;
      text += job.text;
    }
    const std::int64_t at = events->front().created_at;
    Entry entry{job.id, at, time_text(services.local_time(at), english)};
    entry.text += separator;
    entry.text += text;
    entries.push_back(std::move(entry));
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    if (a.first_event_at != b.first_event_at) return a.first_event_at < b.first_event_at;
    return a.job_id < b.job_id;
  });
  std::string out;
  for (const Entry& e : entries) {
    if (!out.empty()) out += "\n\n";
    out += e.text;
  }
  return out;
}

}  // namespace vurn::domain::notification_policy
