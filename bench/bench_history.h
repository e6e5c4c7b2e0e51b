// A mixed history as a user's grows: beside the spoken jobs of a local
// source, mail of a mail source, coding-agent jobs (each with the four
// activity rows of its session) and reminders, one job every kSpacingMs back
// from now. The reminders open at any size are the same twenty (ten due, ten
// spoken and not handled; the older ones were handled, cancelled or
// expired), and the agents' recent list is full (100 sessions) from 1,000
// jobs on, so every answer that lists them has one size and only the history
// around them grows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bench_job.h"
#include "domain/model/agent.h"
#include "storage/stores/agents/identity.h"

namespace vurn::bench {

inline domain::model::Source bench_mail_source() {
  domain::model::Source source = bench_source();
  source.id = "bench-mail";
  source.name = "工作邮箱";
  source.kind = "mail";
  source.config = domain::json::Value(domain::json::Object{
      {"host", domain::json::Value("imap.example.com")},
      {"username", domain::json::Value("me@example.com")},
      {"folder", domain::json::Value("INBOX")},
  });
  return source;
}

inline constexpr std::int64_t kSpacingMs = 5'000;
inline constexpr int kOpenReminders = 20;

// The two sources the history's jobs name ("local-ui" is built in).
inline Result<void> add_history_sources(storage::sqlite::Connection& c) {
  for (const auto& source : {bench_source(), bench_mail_source()}) {
    auto done = c.execute("INSERT OR IGNORE INTO sources(id,data) VALUES(?1,?2)", source.id,
                          domain::json::to_text(source));
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

namespace history_detail {

// The session of an agent job: a turn started, a permission asked and
// answered a second apart each, then the turn finished, which the job says.
inline Result<void> add_activity(storage::sqlite::Connection& c, const domain::model::Job& job, int n) {
  using domain::agent::Kind;
  static constexpr Kind kKinds[] = {Kind::started, Kind::permission, Kind::answered, Kind::finished};
  domain::model::Signal signal;
  signal.client = n % 3 == 0 ? domain::agent::Client::codex : domain::agent::Client::claude;
  signal.project = "shop";
  signal.project_id = "p-shop";
  signal.session = "session-" + std::to_string(n);
  signal.turn = "turn-1";
  for (int k = 0; k < 4; ++k) {
    signal.kind = kKinds[k];
    signal.event_id = "event-" + std::to_string(n) + "-" + std::to_string(k);
    signal.occurred_at = job.created_at - (3 - k) * 1000;
    const bool finished = signal.kind == Kind::finished;
    const auto identity = storage::db_agents::agent_event_identity(signal, std::nullopt);
    auto added = c.execute(
        "INSERT INTO agent_activity(id,session,turn,occurred_at,pending,closed,job_id,data,fingerprint) "
        "VALUES(?1,?2,?3,?4,0,?5,?6,?7,?8)",
        identity.id, identity.session_key, signal.turn, signal.occurred_at, finished ? 1 : 0,
        finished ? std::optional<std::string>(job.id) : std::nullopt, domain::json::to_text(signal),
        identity.fingerprint);
    if (!added) return std::unexpected(added.error());
  }
  return {};
}

}  // namespace history_detail

// Jobs `first` to `first + jobs` of the history, in one transaction: job n
// spoken n spacings before `now_ms` (none later than now), so that a later
// call adds older jobs. Of every ten, six are local events, two mail, one a
// coding agent's and one a reminder; the first `open` local ones of the call
// are still queued.
inline Result<void> seed_history(storage::sqlite::Connection& c, int first, int jobs, int open,
                                 std::int64_t now_ms) {
  auto tx = storage::sqlite::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto sources = add_history_sources(c); !sources) return sources;
  int opened = 0;
  for (int n = first; n < first + jobs; ++n) {
    domain::model::Job job = realistic_job(2 * n);
    shift_times(job, now_ms - static_cast<std::int64_t>(n) * kSpacingMs - *job.delivered_at);
    const int kind = n % 10;
    std::string event_kind = "local";
    if (kind < 6) {
      job.source_id = "bench";
      if (opened < open) {
        ++opened;
        job.status = "queued";
        job.delivered_at.reset();
      }
    } else if (kind < 8) {
      job.source_id = "bench-mail";
      event_kind = "mail";
    } else if (kind == 8) {
      job.source_id = std::string(domain::model::kLocalUiSourceId);
      job.source_name = "提醒";
      job.kind = "reminder";
      job.mail_presentations.clear();
      // The newest reminders stay open: half due later, half spoken.
      const int from_newest = n / 10;
      if (from_newest < kOpenReminders / 2) {
        job.status = "queued";
        job.delivered_at.reset();
        job.ready_at = now_ms + (from_newest + 1) * 3'600'000;
      } else if (from_newest >= kOpenReminders) {
        static constexpr const char* kClosed[] = {"handled", "cancelled", "expired"};
        const char* closed = kClosed[from_newest % 3];
        if (closed == std::string("handled")) {
          job.handled = true;
        } else {
          job.status = closed;
        }
      }
    } else {
      job.source_id = std::string(domain::model::kLocalUiSourceId);
      job.source_name = "Claude Code · shop";
      job.mail_presentations.clear();
    }
    if (auto events = add_job_events(c, job, event_kind, n); !events) return events;
    if (auto saved = storage::db_jobs::save_job_at(c, job, job.created_at); !saved) return saved;
    if (kind == 9) {
      if (auto activity = history_detail::add_activity(c, job, n); !activity) return activity;
    }
  }
  return tx->commit();
}

}  // namespace vurn::bench
