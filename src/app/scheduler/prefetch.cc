#include "app/scheduler/prefetch.h"

#include <utility>

#include "integrations/speech/synthesize.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/content/speech_audio.h"

namespace vurn::app::scheduler {
namespace {

namespace db_content = storage::db_content;
using core::PrefetchOutcome;

// Whether the task's job is still the current item of the revision it was
// started for, unmuted and not blocked by billing.
boost::asio::awaitable<bool> still_useful(const PrefetchTask& task) {
  auto state = co_await task.services->delivery.lock();
  if (!state) co_return false;
  const core::DeliveryState& s = **state;
  co_return s.state_revision == task.revision && !s.muted && !s.tts_billing_blocked &&
      s.player.job_id == task.job_id;
}

}  // namespace

std::string prefetch_key(std::string_view job_id, std::string_view part_key) {
  return std::string(job_id) + ":" + std::string(part_key);
}

PrefetchTask::PrefetchTask(std::shared_ptr<const DeliveryServices> services_handle, std::string prefetch_key_text,
                           runtime::WatchSender<PrefetchOutcome> outcome_sender, std::string job,
                           domain::model::SpeechPart speech_part, domain::model::Settings settings_copy,
                           std::string speech_fingerprint, std::uint64_t state_revision)
    : services(std::move(services_handle)),
      key(std::move(prefetch_key_text)),
      sender(std::move(outcome_sender)),
      job_id(std::move(job)),
      part(std::move(speech_part)),
      settings(std::move(settings_copy)),
      fingerprint(std::move(speech_fingerprint)),
      revision(state_revision) {}

PrefetchTask::~PrefetchTask() {
  if (services && sender) finish(core::PrefetchFailed{kPrefetchCancelledText});
}

void PrefetchTask::finish(PrefetchOutcome outcome) {
  if (sender) {
    sender->send(std::move(outcome));
    sender.reset();  // receivers see the end after the value
  }
  unregister();
}

void PrefetchTask::unregister() {
  if (!services) return;
  if (auto tasks = services->delivery.prefetch_tasks.lock()) (*tasks)->erase(key);
}

void start_prefetch(const DeliveryServices& services, domain::model::Settings settings, std::string fingerprint,
                    std::string job_id, std::uint64_t revision, domain::model::SpeechPart part) {
  std::string key = prefetch_key(job_id, part.key);
  auto [sender, receiver] = runtime::watch<PrefetchOutcome>(core::PrefetchPending{});
  {
    auto tasks = services.delivery.prefetch_tasks.lock();
    if (!tasks || (*tasks)->contains(key)) return;
    (*tasks)->insert_or_assign(key, std::move(receiver));
  }
  PrefetchTask task(std::make_shared<const DeliveryServices>(services), std::move(key), std::move(sender),
                    std::move(job_id), std::move(part), std::move(settings), std::move(fingerprint), revision);
  // A registry that is closed drops the task unrun, which cancels it.
  services.tasks->spawn(run_prefetch(std::move(task)));
}

std::optional<PrefetchHandle> prefetch_subscribe(core::DeliveryService& delivery, std::string_view job_id,
                                                 std::string_view part_key) {
  auto tasks = delivery.prefetch_tasks.lock();
  if (!tasks) return std::nullopt;
  auto found = (*tasks)->find(prefetch_key(job_id, part_key));
  if (found == (*tasks)->end()) return std::nullopt;
  return found->second;
}

boost::asio::awaitable<std::optional<std::string>> prefetch_step(PrefetchHandle handle) {
  for (;;) {
    PrefetchOutcome outcome = handle.borrow();
    if (auto* ready = std::get_if<core::PrefetchReady>(&outcome)) co_return std::move(ready->audio);
    if (std::holds_alternative<core::PrefetchFailed>(outcome)) co_return std::nullopt;
    if (!co_await handle.changed()) co_return std::nullopt;
  }
}

boost::asio::awaitable<void> run_prefetch(PrefetchTask task) {
  if (task.services->is_stopping()) co_return;
  auto cached = co_await db_content::cached_speech_audio(task.services->db, task.job_id, task.part.key);
  if (cached && *cached) {
    task.finish(core::PrefetchReady{std::string(reinterpret_cast<const char*>((*cached)->data()), (*cached)->size())});
    co_return;
  }
  if (!co_await still_useful(task)) co_return;
  auto config = co_await core::speech_provider_config(task.services->providers());
  if (!config || config->fingerprint != task.fingerprint) co_return;
  auto spoken = co_await integrations::speech::synthesize_with_provider(*config, task.settings.output_language,
                                                                        task.part.text);
  if (!spoken) {
    task.finish(core::PrefetchFailed{spoken.error().message});
    co_return;
  }
  const auto* bytes = reinterpret_cast<const std::byte*>(spoken->data());
  auto stored = co_await db_content::store_speech_audio(task.services->db, task.job_id, task.part.key,
                                                        storage::sqlite::Blob(bytes, bytes + spoken->size()));
  // Audio the cache refused is still handed on: the pass that waits for it
  // would otherwise pay for the same part again.
  storage::discard_result("store_speech_audio", stored);
  task.finish(core::PrefetchReady{std::move(*spoken)});
}

}  // namespace vurn::app::scheduler
