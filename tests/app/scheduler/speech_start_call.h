#pragma once
// The delivery pass's last stage for one job, as the pass calls it (the
// settings copy, the speech fingerprint and the held delivery mutex), and the
// system voice as the speech provider (espeak-ng, no key).

#include <boost/asio/awaitable.hpp>

#include "app/core/app_core.h"
#include "app/core/providers/provider_config.h"
#include "app/playback/action_context.h"
#include "app/scheduler/speech_start.h"
#include "domain/model/job.h"
#include "domain/model/source.h"

namespace vurn::app::scheduler::testing {

inline boost::asio::awaitable<Result<void>> use_system_voice(core::AppCore& c) {
  auto guard = co_await core::await_settings_lock(c.settings);
  if (!guard) co_return std::unexpected(guard.error());
  guard->settings->speech.provider = "system";
  co_return Result<void>{};
}

inline boost::asio::awaitable<Result<bool>> start_speech(core::AppCore& c, domain::model::Job j,
                                                         playback::ActionContext context) {
  auto settings = co_await c.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  const std::string fingerprint = co_await core::speech_fingerprint(c);
  auto state = co_await c.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  domain::model::Source source;
  source.id = j.source_id;
  source.enabled = true;
  co_return co_await start_job_speech(delivery_services(c.shared_from_this()), std::move(*state), *settings,
                                      std::move(j), std::move(source), fingerprint, std::move(context));
}

}  // namespace vurn::app::scheduler::testing
