#pragma once
// The translation worker: while no summary attempt runs, it takes the jobs
// whose mail body waits for its full translation one at a time, oldest
// first, claims each under the key of its content input, output language
// and summary service, and runs one round of the body translation under a
// time budget. A claim is held alive by the round's progress; a stale one
// is taken over by the next pass.
//
//   core->tasks->spawn(run_translation(summary_services(core)));

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/scheduler/summary_services.h"
#include "domain/error.h"
#include "domain/model/job.h"
#include "integrations/content/mail_translation.h"

namespace vurn::app::scheduler {

inline constexpr std::string_view kTranslationTarget = "vurn_desktop_lib::app::scheduler::translation";
inline constexpr const char* kTranslationTimeBudgetText =
    "全文翻译达到本轮时间预算，成功片段已保留，请继续未完成翻译";

struct TranslationOptions {
  std::chrono::steady_clock::duration pass_pause = std::chrono::seconds(1);
  // After a pass that found nothing to do, passes are left out while no row
  // of the database changes, though never for longer than this (a row
  // another connection wrote is not counted).
  std::chrono::steady_clock::duration quiet_at_most = std::chrono::seconds(5);
  std::chrono::steady_clock::duration budget = std::chrono::seconds(900);
  std::chrono::steady_clock::duration summary_poll = std::chrono::seconds(1);
  integrations::content::ChatFunction chat;  // chat_with_fallback when empty
};

// The lower-case SHA-256 of "input_key:language:base_url:model:context_tokens:fingerprint".
std::string translation_key(const domain::model::Job& job, const domain::model::Settings& settings,
                            std::string_view fingerprint);

// False once the job's source announces the sender only, its policy cannot
// be read, or the summary service is no longer `fingerprint`'s.
boost::asio::awaitable<bool> translation_may_continue(SummaryServices services, domain::model::Job job,
                                                      std::string fingerprint);

// One pass over the candidates; a storage failure before them ends it.
// False when it found nothing to do (a summary attempt in flight, or no
// candidate): both depend only on stored rows.
boost::asio::awaitable<Result<bool>> translation_pass(SummaryServices services, TranslationOptions options = {});

// The worker body; ends when the core's task registry aborts it.
boost::asio::awaitable<void> run_translation(SummaryServices services, TranslationOptions options = {});

}  // namespace vurn::app::scheduler
