/*
 * Decides whether a briefing still matches its originals and resets it when it does not. The entry
 * points taking an id load the job, its members and its timeline flag, and check_read_briefing_at
 * does the comparing for them and for callers that have already read the rows. Members, their
 * events, the briefing's own event list and, for a timeline past its waiting stage, its text must
 * all agree. A current result also carries the time until which it holds.
 */
#include "storage/stores/briefings/validation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "storage/stores/briefings/members.h"
#include "storage/stores/jobs/load_job.h"

namespace vurn::storage::db_briefings {
namespace {

using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;

// Whether the original's source still takes summaries; a missing row is false.
Result<bool> source_summary_enabled(sqlite::Connection& connection, std::string_view source_id) {
  // A setting missing from the JSON can make the expression NULL, which is why the row is read as
  // an optional and NULL ends up as false. A missing summary_enabled counts as off.
  auto enabled = connection.query_row<std::optional<bool>>(
      "SELECT (json_extract(data,'$.enabled') AND COALESCE(json_extract(data,'$.summary_enabled'),0) AND "
      "json_extract(data,'$.kind')<>'notification') FROM sources WHERE id=?1",
      source_id);
  if (!enabled) {
    if (enabled.error().is(ErrorKind::not_found)) return false;
    return std::unexpected(enabled.error());
  }
  return enabled->value_or(false);
}

// `marking`: the build under way is still marking the members as joined.
Result<bool> member_passes(sqlite::Connection& connection, const Job& briefing, const Job& original, bool timeline,
                           bool marking, std::int64_t now_ms, SourceRows* sources) {
  if (timeline) {
    auto eligible = timeline_member_eligible(connection, original, now_ms, sources);
    if (!eligible) return std::unexpected(eligible.error());
    // A failed summary does not spoil a timeline briefing that is still waiting for its own,
    // because the failed original can be taken out before the briefing is written. Once the
    // briefing has left pending_summary, such a member has to be eligible like the others.
    const bool failed_in_waiting = original.status == JobStatus::failed && briefing.status == JobStatus::pending_summary;
    if (!*eligible && !failed_in_waiting) return false;
  } else {
    auto summaries = source_summary_enabled(connection, original.source_id);
    if (!summaries) return std::unexpected(summaries.error());
    const bool joined = original.status == JobStatus::briefing_member || (marking && waits_to_be_marked(original));
    if (!*summaries || !joined) return false;
  }
  if (original.handled || original.deleted || original.archived) return false;
  // The expiry moment itself already counts as expired: with expires_at 500 the member passes at
  // 499 and fails at 500.
  return !(original.expires_at && *original.expires_at <= now_ms);
}

// Whether every one of the events has a row and none is handled: one
// statement for all of them.
Result<bool> events_all_live(sqlite::Connection& connection, std::vector<std::string> event_ids) {
  // Duplicates go first so that the row count is compared with distinct ids. For a, a, b the list
  // becomes a, b; if b is handled or has no row, the count is 1 against 2 and the answer is false.
  std::ranges::sort(event_ids);
  const auto repeated = std::ranges::unique(event_ids);
  event_ids.erase(repeated.begin(), repeated.end());
  if (event_ids.empty()) return true;
  auto live = connection.query_row<std::int64_t>(
      "SELECT count(*) FROM json_each(?1) i CROSS JOIN events e ON e.id=i.value WHERE "
      "COALESCE(json_extract(e.data,'$.handled'),0)=0",
      domain::json::to_text(event_ids));
  if (!live) return std::unexpected(live.error());
  return static_cast<std::size_t>(*live) == event_ids.size();
}

}  // namespace

Result<BriefingCheck> check_briefing_members_at(sqlite::Connection& connection, std::string_view briefing_id,
                                                std::int64_t now_ms) {
  auto briefing = db_jobs::load_job(connection, briefing_id);
  if (!briefing) return std::unexpected(briefing.error());
  if (briefing->kind != JobKind::briefing) return BriefingCheck{true, std::nullopt};
  // Not current, yet nothing is reset: a finished or handled briefing stays as it is.
  if (domain::model::is_final_status(briefing->status) || briefing->handled) return BriefingCheck{};
  auto originals = briefing_member_jobs(connection, briefing_id);
  if (!originals) return std::unexpected(originals.error());
  auto timeline = is_timeline_briefing(connection, briefing_id);
  if (!timeline) return std::unexpected(timeline.error());
  return check_read_briefing_at(connection, *briefing, *originals, *timeline, now_ms);
}

Result<BriefingCheck> check_read_briefing_at(sqlite::Connection& connection, const Job& briefing,
                                             const std::vector<Job>& originals, bool timeline, std::int64_t now_ms,
                                             SourceRows* sources) {
  // Both early answers are repeated here because callers may come with rows of their own, without
  // passing through check_briefing_members_at.
  if (briefing.kind != JobKind::briefing) return BriefingCheck{true, std::nullopt};
  if (domain::model::is_final_status(briefing.status) || briefing.handled) return BriefingCheck{};
  const std::string& briefing_id = briefing.id;
  // A briefing left without members is stale from the start.
  bool valid = !originals.empty();
  auto marking = members_being_marked(connection, briefing_id, originals, timeline);
  if (!marking) return std::unexpected(marking.error());
  BriefingCheck check;
  std::vector<std::string> collected;
  for (const Job& original : originals) {
    // A member's expiry is the one time at which an unchanged briefing changes.
    if (original.expires_at && *original.expires_at > now_ms) {
      // Keeps the earliest expiry still ahead: at 200, members expiring at 500 and 300 give 300.
      // One already past sets no limit, as it fails the member check below.
      check.until_ms = std::min(check.until_ms.value_or(*original.expires_at), *original.expires_at);
    }
    auto passes = member_passes(connection, briefing, original, timeline, *marking, now_ms, sources);
    if (!passes) return std::unexpected(passes.error());
    // The loop goes on after a failure, so an error in reading a later member is still reported.
    if (!*passes) valid = false;
    collected.insert(collected.end(), original.event_ids.begin(), original.event_ids.end());
  }
  // Passes a copy, as the callee sorts its list and the member order is needed for the comparison
  // below.
  auto live = events_all_live(connection, collected);
  if (!live) return std::unexpected(live.error());
  if (!*live) valid = false;
  std::vector<std::string> own = briefing.event_ids;
  // In an ordinary briefing the order of events matters: members giving a, b against its own b, a
  // make it stale. For a timeline both sides are sorted, so only the ids and how often each occurs
  // count.
  if (timeline) {
    std::ranges::sort(collected);
    std::ranges::sort(own);
  }
  bool current = valid && collected == own;
  // While the briefing waits for its summary its text is not compared.
  if (timeline && briefing.status != JobStatus::pending_summary) {
    // A briefing's own members were read above; a replay's are its original's.
    auto text_current = briefing.replay_of ? timeline_briefing_text_current(connection, briefing)
                                           : timeline_briefing_text_current(connection, briefing, originals);
    if (!text_current) return std::unexpected(text_current.error());
    current = current && *text_current;
  }
  check.current = current;
  if (current) return check;
  if (auto reset = reset_briefing(connection, briefing_id, kBriefingStaleReason, now_ms); !reset) {
    return std::unexpected(reset.error());
  }
  // The collected until_ms is dropped, since it described the briefing before the reset.
  return BriefingCheck{};
}

Result<bool> validate_briefing_members_at(sqlite::Connection& connection, std::string_view briefing_id,
                                          std::int64_t now_ms) {
  auto check = check_briefing_members_at(connection, briefing_id, now_ms);
  if (!check) return std::unexpected(check.error());
  return check->current;
}

Result<bool> validate_briefing_members(sqlite::Connection& connection, std::string_view briefing_id) {
  return validate_briefing_members_at(connection, briefing_id, connection.clock().now_ms());
}

}  // namespace vurn::storage::db_briefings
