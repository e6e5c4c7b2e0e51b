#pragma once
// The summary scheduler: about once a second a pass runs the two recovery
// sweeps, merges at most one due batch of outside messages into a job, and
// walks the jobs that wait for an AI summary, oldest first: each is left for
// later, parked with a wait text, expired, or claimed for an attempt that
// runs as a task of its own (at most two at once, one permit each).
//
//   core->tasks->spawn(run_summary_scheduler(summary_services(core)));

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/scheduler/summary_attempt.h"
#include "app/scheduler/summary_services.h"
#include "domain/error.h"

namespace vurn::app::scheduler {

inline constexpr const char* kLanguageChangedText =
    "语言已改变，请重新检查邮件或重新发起回顾；不会自动重读原文";
inline constexpr const char* kSummaryOffText = "未启用 AI 整理；消息已保留，不自动播报原文";
inline constexpr const char* kNoSourceMessageText = "没有可整理的原始消息";

// A pass after a pass that found nothing to do would find nothing either
// while no row of the database changes and no expiry or lease of a waiting
// job comes due; such passes are left out, though never for longer than
// kQuietAtMost. The automation claim, the translation worker and the tray's
// job counts keep to the same rule with bounds of their own. The summary
// worker also waits out the jobs it leaves waiting and the settings writes;
// at each kQuietAtMost it only looks whether another connection committed
// to the file, so its waiting jobs are not walked again while nothing moves.
inline constexpr std::chrono::seconds kQuietAtMost{30};
struct QuietPasses {
  std::uint64_t changes = 0;           // the database's change count before that pass
  std::optional<std::int64_t> until_ms;  // the first expiry or lease end; none: only a change
  std::chrono::steady_clock::time_point full_pass_by;

  bool hold(std::uint64_t changes_now, std::int64_t now_ms, std::chrono::steady_clock::time_point steady_now) const;
};

// What a pass learnt of the jobs it left waiting: the first moment one of
// them comes due (its ready time, expiry or claim's lease end), and whether
// one waits for what no row, settings write or moment shows (the runtime
// state behind the long-absence hold, a free permit).
struct PassFindings {
  std::optional<std::int64_t> due_ms;
  bool unsettled = false;

  void due_at(std::int64_t at_ms) { due_ms = due_ms ? std::min(*due_ms, at_ms) : at_ms; }
};

// What the worker keeps from pass to pass: the refusal its parked jobs were
// last given, so that a change of the configuration gives them the one that
// holds now (none after a start: they are given it once).
struct SummaryMemory {
  std::optional<std::string> parked_reason;
};

// One pass; the first failed storage operation's error.
boost::asio::awaitable<Result<void>> summary_step(SummaryServices services, SummaryTiming timing = {});
// As summary_step, adding what it learnt to `found`.
boost::asio::awaitable<Result<void>> summary_step(SummaryServices services, SummaryTiming timing,
                                                  PassFindings& found);
boost::asio::awaitable<Result<void>> summary_step(SummaryServices services, SummaryTiming timing,
                                                  PassFindings& found, SummaryMemory& memory);

// The worker body; ends when the core's task registry aborts it.
boost::asio::awaitable<void> run_summary_scheduler(SummaryServices services, SummaryTiming timing = {});

}  // namespace vurn::app::scheduler
