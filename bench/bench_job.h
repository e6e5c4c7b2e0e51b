// A job as the service stores one after it was spoken: every part of the
// record filled, Chinese text, about 1.5 KB of JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_source.h"
#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/save_job.h"

namespace vurn::bench {

// A version-4 UUID's text, as the store gives jobs and events, drawn from
// (kind, n) so that every run seeds the same ids: random to the indexes, as
// a user's are, not in the order of n.
inline std::string seeded_uuid(char kind, std::uint64_t n) {
  std::uint64_t x = (static_cast<std::uint64_t>(static_cast<unsigned char>(kind)) << 56) ^ n;
  auto next = [&x] {  // splitmix64
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  const std::uint64_t hi = (next() & ~0xf000ULL) | 0x4000ULL;
  const std::uint64_t lo = (next() & ~(3ULL << 62)) | (2ULL << 62);
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xffff), static_cast<unsigned long long>(hi & 0xffff),
                static_cast<unsigned long long>(lo >> 48), static_cast<unsigned long long>(lo & 0xffffffffffffULL));
  return text;
}

inline domain::model::Job realistic_job(int n) {
  using domain::model::Job;
  Job j;
  j.id = seeded_uuid('j', static_cast<std::uint64_t>(n));
  j.source_id = "5f0c8a52-1d2e-4f7a-b0b1-3f5f8f9c2a11";
  j.source_name = "工作邮箱";
  j.kind = "event";
  j.title = "季度预算评审会议纪要与后续安排";
  j.original_text =
      "各位好，附件是本季度预算评审会议的纪要。请在周五之前确认各自负责的事项，"
      "如有疑问请直接回复本邮件。\n\nBest regards,\nFinance team";
  j.text = "财务组发来预算评审纪要，请在周五前确认你负责的事项。";
  j.event_ids = {seeded_uuid('e', static_cast<std::uint64_t>(n)), seeded_uuid('e', static_cast<std::uint64_t>(n) + 1)};
  j.summary_event_ids = j.event_ids;
  j.status = "completed";
  j.priority = "normal";
  j.sensitivity = "normal";
  j.output_language = "zh";
  j.summary_mode = "ai";
  j.delivery_mode = "audio";
  j.delivered_at = 1766300000000 + n;
  j.created_at = 1766290000000 + n;
  j.updated_at = 1766300000000 + n;
  j.ready_at = j.created_at;
  j.merge_until = j.created_at + 30000;
  j.mail_presentations.push_back({j.event_ids[0], j.title, "财务组 <finance@example.com>", ""});
  j.content.input_key = "input-" + std::to_string(n);
  j.content.chunk_bytes = 12000;
  j.content.stage = "ready";
  j.content.completed_steps = 3;
  j.content.coverage.push_back({j.event_ids[0], 412, {{0, 412}}, true, {"附件和远程图片未读取"}});
  j.content.facts.push_back({j.event_ids[0], 40, 90, "请在周五之前确认各自负责的事项", "周五前确认负责事项", "deadline"});
  j.content.translation_state = "not_needed";
  j.speech.key = "speech-" + std::to_string(n);
  j.speech.parts.push_back({j.text, "part-0", true});
  j.speech.next = 1;
  j.playback_history.successes = 1;
  j.playback_history.last_success = j.delivered_at;
  j.playback_history.completed_times = {*j.delivered_at};
  return j;
}

// The job's moments moved by `by` milliseconds.
inline void shift_times(domain::model::Job& j, std::int64_t by) {
  for (auto* t : {&j.created_at, &j.updated_at, &j.ready_at, &j.merge_until}) *t += by;
  if (j.delivered_at) *j.delivered_at += by;
  if (j.playback_history.last_success) *j.playback_history.last_success += by;
  for (auto& t : j.playback_history.completed_times) t += by;
}

// The job's events, of a source of kind `source_kind`, with the words of n.
inline Result<void> add_job_events(storage::sqlite::Connection& c, const domain::model::Job& job,
                                   const std::string& source_kind, int n) {
  for (const std::string& id : job.event_ids) {
    domain::model::EventRecord event;
    event.id = id;
    event.source_id = job.source_id;
    event.source_kind = source_kind;
    event.title = job.title;
    event.body = words(static_cast<std::uint64_t>(n));
    event.priority = "normal";
    event.sensitivity = "normal";
    event.created_at = job.created_at;
    auto added = c.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", event.id,
                           event.source_id, event.created_at, domain::json::to_text(event));
    if (!added) return std::unexpected(added.error());
  }
  return {};
}

// `jobs` realistic jobs with their two events each, the first `open` of them
// queued (the rest spoken), in one transaction; their moments moved by
// `shift_ms`.
inline Result<void> seed(storage::sqlite::Connection& c, int jobs, int open, int first = 0,
                         std::int64_t shift_ms = 0) {
  auto tx = storage::sqlite::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (int n = first; n < first + jobs; ++n) {
    domain::model::Job job = realistic_job(2 * n);
    job.source_id = "bench";
    shift_times(job, shift_ms);
    if (n - first < open) {
      job.status = "queued";
      job.delivered_at.reset();
    }
    if (auto events = add_job_events(c, job, "local", n); !events) return events;
    if (auto saved = storage::db_jobs::save_job_at(c, job, job.created_at); !saved) return saved;
  }
  return tx->commit();
}

// A source whose summaries are off, as a user without an AI service keeps
// one: its messages wait, kept, for a summary.
inline domain::model::Source bench_waiting_source() {
  domain::model::Source source = bench_source();
  source.id = "bench-waiting";
  source.name = "Chat";
  source.summary_enabled = false;
  return source;
}

// One application's desktop notifications with their summaries on, as
// config.toml of bench-idle.sh's unreachable case names them: its messages
// wait for the AI service.
inline domain::model::Source bench_summarised_source() {
  domain::model::Source source = bench_waiting_source();
  source.id = "bench-summarised";
  source.kind = "notification";
  source.summary_enabled = true;
  domain::json::Object config;
  config.emplace("bundle_id", domain::json::Value("org.example.Chat"));
  source.config = domain::json::Value(std::move(config));
  return source;
}

// `jobs` jobs of bench_waiting_source() as the store keeps them when they
// arrive: waiting for their summary with the summaries-off text, each with
// its two events, one every second back from now, in one transaction. With
// `summarised`, of bench_summarised_source(), due and with no wait text.
inline Result<void> seed_waiting(storage::sqlite::Connection& c, int jobs, std::int64_t now_ms,
                                 bool summarised = false) {
  const auto source = summarised ? bench_summarised_source() : bench_waiting_source();
  auto added = c.execute("INSERT OR IGNORE INTO sources(id,data) VALUES(?1,?2)", source.id,
                         domain::json::to_text(source));
  if (!added) return std::unexpected(added.error());
  auto tx = storage::sqlite::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (int n = 0; n < jobs; ++n) {
    domain::model::Job job;
    job.id = seeded_uuid('w', static_cast<std::uint64_t>(n));
    job.source_id = source.id;
    job.source_name = source.name;
    job.kind = "event";
    job.title = "Alice";
    job.original_text = words(static_cast<std::uint64_t>(n));
    job.event_ids = {seeded_uuid('v', 2 * static_cast<std::uint64_t>(n)), seeded_uuid('v', 2 * static_cast<std::uint64_t>(n) + 1)};
    job.status = "pending_summary";
    job.priority = "normal";
    job.sensitivity = "normal";
    job.output_language = "zh";
    if (!summarised) job.wait_reason = "未启用 AI 整理；消息已保留，不自动播报原文";
    job.created_at = now_ms - 1000 * static_cast<std::int64_t>(jobs - n);
    job.updated_at = job.created_at;
    job.ready_at = job.created_at;
    job.merge_until = job.created_at;
    if (auto events = add_job_events(c, job, "local", n); !events) return events;
    if (auto saved = storage::db_jobs::save_job_at(c, job, job.created_at); !saved) return saved;
  }
  return tx->commit();
}

// The plain SQLite anchor of the job counters: every visible row's id and
// status stepped through; answers how many.
inline Result<long> count_visible_rows(storage::sqlite::Connection& c) {
  auto statement = c.prepare("SELECT id,status FROM jobs WHERE is_deleted=0 AND is_archived=0");
  if (!statement) return std::unexpected(statement.error());
  long n = 0;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return n;
    ++n;
  }
}

}  // namespace vurn::bench
