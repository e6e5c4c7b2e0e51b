#pragma once
// The summary scheduler: about once a second a pass runs the two recovery
// sweeps, merges at most one due batch of outside messages into a job, and
// walks the jobs that wait for an AI summary, oldest first: each is left for
// later, parked with a wait text, expired, or claimed for an attempt that
// runs as a task of its own (at most two at once, one permit each).
//
//   core->tasks->spawn(run_summary_scheduler(core));

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/core/app_core.h"
#include "app/scheduler/summary_attempt.h"
#include "domain/error.h"

namespace vurn::app::scheduler {

inline constexpr const char* kLanguageChangedText =
    "语言已改变，请重新检查邮件或重新发起回顾；不会自动重读原文";
inline constexpr const char* kSummaryOffText = "未启用 AI 整理；消息已保留，不自动播报原文";
inline constexpr const char* kNoSourceMessageText = "没有可整理的原始消息";

// One pass; the first failed storage operation's error.
boost::asio::awaitable<Result<void>> summary_step(std::shared_ptr<core::AppCore> core, SummaryTiming timing = {});

// The worker body; ends when the core's task registry aborts it.
boost::asio::awaitable<void> run_summary_scheduler(std::shared_ptr<core::AppCore> core, SummaryTiming timing);
boost::asio::awaitable<void> run_summary_scheduler(std::shared_ptr<core::AppCore> core);

}  // namespace vurn::app::scheduler
