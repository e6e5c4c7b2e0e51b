/*
 * Runs a single content step: it reuses a stored answer that still passes validation, or else asks
 * the model, validates the answer and stores it. Each model call is charged to the shared budget
 * first and then awaited under a heartbeat that enters the job's stage again at intervals.
 * Extracting and merging steps get one corrected attempt after a rejected answer. Storage errors,
 * an exhausted budget and a failed call end the step at once.
 */
#include "integrations/content/step_runner.h"

#include "domain/json/text_writer.h"
#include "domain/model/content_stage.h"
#include "platform/log/log.h"
#include "runtime/oneshot.h"
#include "storage/stores/content/state.h"
#include "storage/stores/content/steps.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

namespace vurn::integrations::content {
namespace {

using domain::json::Value;
using domain::model::ContentStage;
using domain::model::ContentStageText;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kExtractionMiddle = "\nThe previous extraction failed validation: ";
constexpr std::string_view kExtractionTail =
    ". Re-extract from the supplied input. Every quote must be a short, contiguous, verbatim substring of body, "
    "never subject or sender metadata. Do not join separate passages, paraphrase quotes or shorten URLs. Keep all "
    "supported substantive facts. If this fragment contains only background/footer material, facts may be empty "
    "and the summary must describe only that fragment, not infer the message from its subject. Return the "
    "complete corrected JSON.";
constexpr std::string_view kOtherMiddle = "\nPrevious output failed validation: ";
constexpr std::string_view kOtherTail =
    ". Return corrected JSON using only supplied facts; preserve their supported constraints and uncertainty. Do "
    "not invent missing details or drop distinct messages.";

// Builds on the original prompt and puts the validator's message between two fixed texts;
// extraction has its own pair, and the other stages share one.
std::string correction_prompt(const ContentStageText& kind, std::string_view system_prompt,
                              std::string_view message) {
  const bool extracting = kind == ContentStage::extracting;
  std::string text(system_prompt);
  text += extracting ? kExtractionMiddle : kOtherMiddle;
  text += message;
  text += extracting ? kExtractionTail : kOtherTail;
  return text;
}

void log_content(std::string message) {
  platform::log(platform::LogLevel::info, kContentTarget, message);
}

// Runs the call to its end and hands over the result; a receiver that gave
// up drops it.
boost::asio::awaitable<void> deliver(ContentModelCall call, domain::model::SummaryServiceConfig service,
                                     std::string system_prompt, Value user, RequestLabels labels,
                                     runtime::OneshotSender<ContentResult<Value>> reply) {
  auto answer = co_await call(std::move(service), std::move(system_prompt), std::move(user), std::move(labels));
  reply.send(std::move(answer));
}

}  // namespace

// The part of the label before the first colon: "merging:2:0" gives "merging", and a label without
// a colon is returned whole.
std::string_view step_kind(std::string_view label) { return label.substr(0, label.find(':')); }

// Used both to begin a stage and as the heartbeat of a running call, so a storage error here stops
// a step even while its model call is under way.
boost::asio::awaitable<ContentResult<void>> enter_stage(const ContentStepContext& context, std::string stage) {
  auto entered = co_await storage::db_content::reset_content(*context.db, context.job_id, context.attempt_id,
                                                             context.input_key, std::move(stage));
  if (!entered) co_return content_failure(entered.error());
  co_return ContentResult<void>();
}

// Waits for the model without letting the job's stage go unrefreshed. The call runs in a coroutine
// of its own and replies through a oneshot; this loop races the reply against a timer and enters
// the stage again each time the timer wins. With a heartbeat of 30 seconds, a call of 70 seconds
// sees about two beats.
boost::asio::awaitable<ContentResult<Value>> call_under_heartbeat(const ContentStepContext& context,
                                                                  std::string stage,
                                                                  domain::model::SummaryServiceConfig service,
                                                                  std::string system_prompt, Value user) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [reply, answer] = runtime::oneshot<ContentResult<Value>>();
  RequestLabels labels{context.attempt_id, stage};
  auto executor = co_await boost::asio::this_coro::executor;
  // Spawned apart because the race below cancels its loser: a beat then cancels only the wait for
  // the reply, not the model call itself.
  boost::asio::co_spawn(executor,
                        deliver(context.model_call, std::move(service), std::move(system_prompt), std::move(user),
                                std::move(labels), std::move(reply)),
                        boost::asio::detached);
  for (;;) {
    auto received = answer.recv();
    auto beat = context.clock->wait_until(context.clock->steady_now() + context.heartbeat);
    auto outcome = co_await (std::move(received) || std::move(beat));
    if (outcome.index() == 0) {
      auto got = std::move(std::get<0>(outcome));
      // Two results are nested: `got` fails if no reply could be received, while the value inside
      // it may still be the model call's own error, which is passed on as it is.
      if (!got) co_return content_failure(got.error());
      co_return std::move(*got);
    }
    // If the stage can't be entered any more, the step returns now and does not wait for the
    // model.
    auto entered = co_await enter_stage(context, stage);
    if (!entered) co_return std::unexpected(std::move(entered.error()));
  }
}

// The label names the stored step, and its first part gives the stage. `validate` returns a
// message for a rejected answer and nothing for an accepted one. Stored answers go through it too,
// so a rule that has since become stricter also applies to them.
boost::asio::awaitable<ContentResult<Value>> run_content_step(const ContentStepContext& context, std::string label,
                                                              std::string system_prompt, Value user,
                                                              StepValidator validate) {
  const ContentStageText stage(std::string(step_kind(label)));
  const std::string& kind = stage.text();
  if (auto entered = co_await enter_stage(context, kind); !entered) co_return std::unexpected(entered.error());

  auto stored = co_await storage::db_content::content_step(*context.db, context.job_id, context.input_key, label);
  if (!stored) co_return content_failure(stored.error());
  if (*stored) {
    Value answer = std::move(**stored);
    if (!validate(answer)) {
      log_content("CONTENT_CACHE_HIT attempt=" + context.attempt_id + " stage=" + kind);
      co_return answer;
    }
    // The rejected answer is removed before a new one is requested; otherwise a run that stopped
    // in between would find it again.
    auto cleared = co_await storage::db_content::clear_content_steps(*context.db, context.job_id,
                                                                     context.attempt_id, context.input_key, label);
    if (!cleared) co_return content_failure(cleared.error());
  }

  // Checked after the stored answer and before the charge, so a finished step needs no check and
  // an oversized input costs no budget. Only the user value is measured, not the system prompt.
  if (domain::json::to_text(user).size() > kMaxStepInputBytes) {
    co_return content_failure(std::string(kStepInputTooLargeText));
  }
  // Set once before the loop, so the logged time of a corrected step covers both calls.
  const auto started = Clock::now();
  const bool may_correct = stage == ContentStage::extracting || stage == ContentStage::merging;
  std::optional<std::string> correction;
  for (;;) {
    std::string system_text = correction ? correction_prompt(stage, system_prompt, *correction) : system_prompt;
    // Charged in each round, so a corrected step costs two calls. The charge also yields the
    // service that the call goes to.
    auto service = context.budget->charge(kStepBudgetText);
    if (!service) co_return content_failure(service.error().message());
    log_content("CONTENT_STEP_STARTED attempt=" + context.attempt_id + " stage=" + kind +
                " correction=" + (correction ? "true" : "false"));
    // `user` is passed as a copy because a correction round sends the same input again.
    auto answer = co_await call_under_heartbeat(context, kind, std::move(*service), std::move(system_text), user);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    auto rejected = validate(*answer);
    if (!rejected) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      log_content("CONTENT_STEP_VALIDATED attempt=" + context.attempt_id + " stage=" + kind +
                  " elapsed_ms=" + std::to_string(elapsed) +
                  " output_bytes=" + std::to_string(domain::json::to_text(*answer).size()));
      auto saved = co_await storage::db_content::save_content_step(*context.db, context.job_id, context.input_key,
                                                                   label, context.attempt_id, *answer);
      if (!saved) co_return content_failure(saved.error());
      // The save went through without error but reported false: the work is stale, so the answer
      // is not returned and the step ends as superseded.
      if (!*saved) co_return content_superseded(storage::db_content::kStaleContentWorkText);
      co_return std::move(*answer);
    }
    // A set `correction` means this was already the second attempt. Its rejection message, or the
    // first one in a stage without correction, becomes the error.
    if (!may_correct || correction) co_return content_failure(std::move(*rejected));
    correction = std::move(*rejected);
    if (auto entered = co_await enter_stage(context, kind); !entered) co_return std::unexpected(entered.error());
  }
}

}  // namespace vurn::integrations::content
