#pragma once
// Speech prefetch: while one part of a job plays, the audio of the next part
// is taken from the cache or synthesised in a background task and cached, so
// that the pass reaching that part finds it, or waits for the running task
// rather than synthesising twice. A prefetch that can no longer be useful
// (another item or revision, muted, a billing block, other speech
// credentials, the service stopping) ends without synthesising and publishes
// "prefetch_cancelled". At most one task per part; its key is registered in
// `DeliveryService::prefetch_tasks` exactly while it runs.
//
//   start_prefetch(services, settings, fingerprint, job_id, revision, next_part);
//   ...
//   if (auto handle = prefetch_subscribe(services.delivery, job_id, part.key))
//     audio = co_await prefetch_step(std::move(*handle));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/delivery/prefetch_outcome.h"
#include "app/scheduler/delivery_services.h"
#include "domain/model/settings.h"
#include "domain/model/speech_progress.h"
#include "runtime/watch.h"

namespace vurn::app::scheduler {

inline constexpr const char* kPrefetchCancelledText = "prefetch_cancelled";

using PrefetchHandle = runtime::WatchReceiver<core::PrefetchOutcome>;

std::string prefetch_key(std::string_view job_id, std::string_view part_key);

// One running prefetch, owned by its task, which keeps the core's services
// alive. Dropped without an outcome (an early end, an aborted task) it
// publishes "prefetch_cancelled"; either way its key leaves the registry.
class PrefetchTask {
 public:
  PrefetchTask(std::shared_ptr<const DeliveryServices> services, std::string key,
               runtime::WatchSender<core::PrefetchOutcome> sender, std::string job_id, domain::model::SpeechPart part,
               domain::model::Settings settings, std::string fingerprint, std::uint64_t revision);
  PrefetchTask(PrefetchTask&&) noexcept = default;
  PrefetchTask& operator=(PrefetchTask&&) = delete;
  ~PrefetchTask();

  void finish(core::PrefetchOutcome outcome);
  void unregister();

  std::shared_ptr<const DeliveryServices> services;  // null once moved from
  std::string key;
  std::optional<runtime::WatchSender<core::PrefetchOutcome>> sender;
  std::string job_id;
  domain::model::SpeechPart part;
  domain::model::Settings settings;
  std::string fingerprint;
  std::uint64_t revision = 0;
};

// Starts the preparation of `part` unless one runs under its key.
void start_prefetch(const DeliveryServices& services, domain::model::Settings settings, std::string fingerprint,
                    std::string job_id, std::uint64_t revision, domain::model::SpeechPart part);
// A handle on the running prefetch of that part; none when none runs.
std::optional<PrefetchHandle> prefetch_subscribe(core::DeliveryService& delivery, std::string_view job_id,
                                                 std::string_view part_key);
// The prefetched audio; none when the prefetch failed or was cancelled.
boost::asio::awaitable<std::optional<std::string>> prefetch_step(PrefetchHandle handle);
boost::asio::awaitable<void> run_prefetch(PrefetchTask task);

}  // namespace vurn::app::scheduler
