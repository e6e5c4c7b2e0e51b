#pragma once
// The discipline every AI step of a content run follows: enter the step's
// stage for the summary attempt, reuse a stored answer that still passes the
// step's checks, charge the run's call budget, run the model call while a
// heartbeat re-checks the attempt, check the answer (one corrective retry
// for extraction and merging), and store what was accepted.
//
//   auto answer = co_await run_content_step(context, "merging:0:0", prompt, user, validate);
//   if (!answer) ... answer.error().stopped ...

#include "domain/json/value.h"
#include "domain/model/summary_service.h"
#include "integrations/content/call_budget.h"
#include "integrations/content/content_error.h"
#include "integrations/content/model_call.h"
#include "platform/clock/system_clock.h"
#include "runtime/clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class Database;
}

namespace vurn::integrations::content {

inline constexpr std::string_view kContentTarget = "vurn_desktop_lib::integrations::content";
inline constexpr std::size_t kMaxStepInputBytes = 24000;
inline constexpr std::string_view kStepBudgetText = "内容处理达到调用预算，已完成步骤已保留；请继续整理";
inline constexpr std::string_view kStepInputTooLargeText = "单个语义片段超过模型输入预算，原文保留且未声称完整处理";

// What every step of one content run shares. The database, the budget and
// the model call must outlive every step run with it.
struct ContentStepContext {
  const storage::Database* db = nullptr;
  std::string job_id;
  std::string attempt_id;
  std::string input_key;
  ContentCallBudget* budget = nullptr;
  ContentModelCall model_call;
  // While a model call runs, the attempt is re-checked this often, on `clock`.
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(30);
  std::shared_ptr<const runtime::Clock> clock = platform::system_clock();
};

// Checks an answer, normalising it in place; the message of the first failed
// check, or nothing.
using StepValidator = std::function<std::optional<std::string>(domain::json::Value& answer)>;

// The label up to its first ':'.
std::string_view step_kind(std::string_view label);

boost::asio::awaitable<ContentResult<domain::json::Value>> run_content_step(const ContentStepContext& context,
                                                                            std::string label,
                                                                            std::string system_prompt,
                                                                            domain::json::Value user,
                                                                            StepValidator validate);

// Database::reset_content for the context's attempt and input.
boost::asio::awaitable<ContentResult<void>> enter_stage(const ContentStepContext& context, std::string stage);

// The model call with the stage as its request label, entering the stage
// again at every heartbeat; a failed entry abandons the call.
boost::asio::awaitable<ContentResult<domain::json::Value>> call_under_heartbeat(
    const ContentStepContext& context, std::string stage, domain::model::SummaryServiceConfig service,
    std::string system_prompt, domain::json::Value user);

}  // namespace vurn::integrations::content
