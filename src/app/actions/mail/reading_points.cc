#include "app/actions/mail/reading_points.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <utility>

#include "app/actions/mail/full_translation.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "app/scheduler/summary_attempt.h"
#include "app/tasks/task_registry.h"
#include "domain/content/footer_lines.h"
#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "integrations/ai/chat_completion.h"
#include "integrations/ai/summary_service.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/semaphore.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/content/reading.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/record_operations.h"
#include "storage/stores/jobs/summary_queue.h"
#include "storage/stores/notifications/policy.h"

namespace vurn::app::actions {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
namespace reading = integrations::reading;
using domain::model::Fact;
using domain::model::Job;
using domain::model::ReadingPoint;
using reading::PointsResult;
using router::Action;
using router::ActionCall;
using router::ActionResult;

constexpr std::size_t kMaxGroups = 32;
constexpr std::uint64_t kFirstMergeStep = 32;
constexpr std::uint64_t kLastMergeStep = 63;
constexpr int kMaxMergeLevel = 4;
constexpr std::size_t kItemOverhead = 128;

struct FactItem {
  std::uint64_t index = 0;  // position in the content's facts before any was dropped
  Fact fact;
};

using Group = std::vector<FactItem>;

integrations::RequestLabels reading_labels(std::string token) {
  integrations::RequestLabels labels;
  labels.attempt = std::move(token);
  labels.stage = "reading_points";
  return labels;
}

PointsResult failed(std::string text) { return PointsResult(std::unexpect, std::move(text)); }

// The one permit of the process: one key-points run works at a time.
runtime::Semaphore& key_points_limiter() {
  static runtime::Semaphore limiter(1);
  return limiter;
}

std::size_t item_size(const FactItem& item) { return item.fact.quote.size() + item.fact.text.size() + kItemOverhead; }

// The hash of the stored key of slot "summary", empty without one.
Result<std::string> api_key_hash(const storage::Database& db) {
  auto key = core::read_credential(db, "summary");
  if (!key) return std::unexpected(key.error());
  return *key ? domain::operation::sha256_hex(**key) : std::string();
}

// The byte ranges of the lines of `body` that belong to its footer.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
Ranges footer_ranges(std::string_view body) {
  const auto footer = domain::content::footer_lines(body);
  Ranges ranges;
  if (footer.empty()) return ranges;
  for (std::size_t start = 0; start <= body.size();) {
    auto end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    if (footer.contains(std::string(domain::content::trim(body.substr(start, end - start))))) {
      ranges.emplace_back(start, end);
    }
    start = end + 1;
  }
  return ranges;
}

struct EventBody {
  std::string body;
  Ranges footer;
};

// The quote lies in footer lines of its body (touching lines count as one).
bool in_footer(const Fact& fact, const std::map<std::string, EventBody>& bodies) {
  auto found = bodies.find(fact.event_id);
  if (found == bodies.end()) return false;
  const std::string& body = found->second.body;
  if (fact.start > fact.end || fact.end > body.size() ||
      !domain::content::is_char_boundary(body, fact.start) || !domain::content::is_char_boundary(body, fact.end) ||
      std::string_view(body).substr(fact.start, fact.end - fact.start) != fact.quote) {
    return false;
  }
  std::uint64_t cursor = fact.start;
  for (const auto& [start, end] : found->second.footer) {
    if (start <= cursor) cursor = std::max<std::uint64_t>(cursor, end);
  }
  return cursor >= fact.end;
}

std::vector<reading::ReadingSource> sources_of(const std::vector<FactItem>& items) {
  std::vector<reading::ReadingSource> sources;
  sources.reserve(items.size());
  for (const FactItem& item : items) sources.push_back({item.index, item.fact.text});
  return sources;
}

json::Value map_input(const Group& group) {
  json::Array list;
  for (const FactItem& item : group) {
    list.push_back(json::Value(json::Object{{"index", json::Value(item.index)},
                                            {"existing_fact", json::Value(item.fact.text)},
                                            {"source_quote", json::Value(item.fact.quote)},
                                            {"kind", json::Value(item.fact.kind)}}));
  }
  return json::Value(json::Object{{"reading_points", json::Value(std::move(list))}});
}

json::Value merge_input(const std::vector<ReadingPoint>& batch) {
  json::Array list;
  for (const ReadingPoint& point : batch) list.push_back(json::to_value(point));
  return json::Value(json::Object{{"reading_points", json::Value(std::move(list))}});
}

class KeyPointsSteps {
 public:
  KeyPointsSteps(KeyPointsServices services, const KeyPointsRun& run) : services_(std::move(services)), run_(run) {}

  asio::awaitable<PointsResult> step(std::uint64_t number, json::Value input, const std::vector<FactItem>& items) {
    reading::KeyPointsStep step{run_.job.id, run_.key,   run_.token, number, std::move(input), sources_of(items),
                                run_.language, run_.timing.heartbeat};
    auto request = [services = services_, job_id = run_.job.id, fingerprint = run_.fingerprint, token = run_.token,
                    timing = run_.timing](std::string prompt, json::Value input) {
      return key_points_ai_request(services, job_id, fingerprint, token, timing, std::move(prompt), std::move(input));
    };
    co_return co_await reading::reading_key_points(services_.db, std::move(step), std::move(request));
  }

 private:
  KeyPointsServices services_;
  const KeyPointsRun& run_;
};

// Waits for the permit, refreshing the reading every heartbeat meanwhile.
asio::awaitable<Result<runtime::LockGuard>> wait_for_permit(const KeyPointsServices& services,
                                                            const KeyPointsRun& run) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    const runtime::Clock& clock = services.clock();
    auto first = co_await (key_points_limiter().acquire() || clock.wait_until(clock.steady_now() + run.timing.heartbeat));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    auto alive = co_await storage::db_content::save_reading(services.db, run.job.id, run.key, run.token);
    if (!alive) co_return std::unexpected(alive.error());
    if (!*alive) co_return fail(reading::kReadingUpdatedText);
  }
}

// The groups of the kept facts within `budget` bytes each.
std::expected<std::vector<Group>, std::string> group_facts(std::vector<FactItem> kept, std::size_t budget) {
  std::vector<Group> groups;
  Group current;
  std::size_t total = 0;
  for (FactItem& item : kept) {
    const std::size_t size = item_size(item);
    if (size > budget) return std::unexpected(std::string(kReadingItemTooLargeText));
    if (!current.empty() && total + size > budget) {
      groups.push_back(std::move(current));
      current = {};
      total = 0;
    }
    current.push_back(std::move(item));
    total += size;
  }
  if (!current.empty()) groups.push_back(std::move(current));
  if (groups.size() > kMaxGroups) return std::unexpected(std::string(kReadingTooManyGroupsText));
  return groups;
}

// Merges the map steps' points level by level until one batch remains.
asio::awaitable<PointsResult> merge_points(KeyPointsSteps& steps, std::vector<ReadingPoint> points,
                                           const std::vector<FactItem>& kept, std::size_t budget) {
  std::uint64_t call = kFirstMergeStep;
  for (int level = 0;; ++level) {
    if (level > kMaxMergeLevel) co_return failed(kReadingMergeLevelsText);
    std::vector<std::vector<ReadingPoint>> batches;
    std::size_t total = 0;
    for (ReadingPoint& point : points) {
      const std::size_t size = json::to_text(json::to_value(point)).size();
      if (batches.empty() || (!batches.back().empty() && total + size > budget)) {
        batches.emplace_back();
        total = 0;
      }
      batches.back().push_back(std::move(point));
      total += size;
    }
    std::vector<ReadingPoint> next;
    for (const auto& batch : batches) {
      if (call > kLastMergeStep) co_return failed(kReadingMergeCallsText);
      std::vector<FactItem> cited;
      for (const FactItem& item : kept) {
        const bool is_cited = std::any_of(batch.begin(), batch.end(), [&](const ReadingPoint& point) {
          return std::find(point.evidence.begin(), point.evidence.end(), item.index) != point.evidence.end();
        });
        if (is_cited) cited.push_back(item);
      }
      auto merged = co_await steps.step(call, merge_input(batch), cited);
      if (!merged) co_return merged;
      std::move(merged->begin(), merged->end(), std::back_inserter(next));
      ++call;
    }
    if (batches.size() == 1) co_return next;
    points = std::move(next);
  }
}

// The reading key of the job as it is now, or none when it cannot be loaded.
asio::awaitable<std::optional<std::string>> current_key(const KeyPointsServices& services, std::string job_id) {
  auto job = co_await storage::db_jobs::load_visible_job(services.db, std::move(job_id));
  if (!job) co_return std::nullopt;
  Result<domain::model::Settings> settings = std::unexpected(Error{});
  {
    auto held = co_await services.operation_lock->lock();
    settings = co_await services.settings->copy();
  }
  if (!settings) co_return std::nullopt;
  auto hash = api_key_hash(services.db);
  job->content.chunk_bytes = scheduler::chunk_budget(settings->summary.context_tokens);
  co_return reading_input_key(*job, *settings, hash ? *hash : std::string());
}

asio::awaitable<ActionResult> action_prepare_reading_points(const ActionCall& call,
                                                            router::ReadingPointsParams params) {
  auto prepared = co_await prepare_reading_points(call, std::move(params.id), params.retry);
  if (!prepared) co_return std::unexpected(prepared.error());
  co_return json::Value(nullptr);
}

}  // namespace

std::string reading_input_key(const Job& job, const domain::model::Settings& settings, std::string_view api_key_hash) {
  std::string text = "[";
  text += json::to_text(std::string(storage::db_content::kReadingVersion));
  text += ',' + json::to_text(job.content.input_key);
  text += ',' + json::to_text(job.content.facts);
  text += ',' + json::to_text(job.text);
  text += ',' + json::to_text(settings.output_language);
  text += ',' + json::to_text(settings.summary.base_url);
  text += ',' + json::to_text(settings.summary.model);
  text += ',' + json::to_text(settings.summary.context_tokens);
  text += ',' + json::to_text(std::string(api_key_hash));
  text += ']';
  return domain::operation::sha256_hex(text);
}

std::size_t key_points_budget(std::uint64_t chunk_bytes) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(chunk_bytes, 512) * 2, 9000));
}

asio::awaitable<reading::KeyPointsAnswer> key_points_ai_request(KeyPointsServices services,
                                                                std::string job_id,
                                                                std::optional<std::string> fingerprint,
                                                                std::string token, KeyPointsTiming timing,
                                                                std::string system_prompt, json::Value input) {
  using Answer = reading::KeyPointsAnswer;
  for (;;) {
    auto running = co_await storage::db_jobs::summary_attempt_in_flight(services.db);
    if (running && !*running) break;
    co_await services.clock().wait_until(services.clock().steady_now() + timing.summary_poll);
  }
  auto job = co_await storage::db_jobs::load_visible_job(services.db, job_id);
  if (!job) co_return Answer(std::unexpect, job.error().message());
  auto sender_only = co_await storage::db_notifications::job_is_sender_only(services.db, *job);
  if (!sender_only) co_return Answer(std::unexpect, sender_only.error().message());
  if (*sender_only) co_return Answer(std::unexpect, kReadingSenderOnlyStoppedText);
  std::optional<domain::model::SummaryServiceConfig> service;
  {
    auto held = co_await services.operation_lock->lock();
    auto settings = co_await services.settings->copy();
    if (settings) {
      auto config = core::summary_service_for(services.db, std::move(*settings));
      if (config && (!fingerprint || *fingerprint == config->fingerprint)) service = std::move(*config);
    }
  }
  if (!service) co_return Answer(std::unexpect, kReadingSettingsChangedText);
  auto answer = co_await integrations::chat_with_fallback(std::move(*service), std::move(system_prompt),
                                                          std::move(input),
                                                          reading_labels(std::move(token)));
  if (!answer) co_return Answer(std::unexpect, answer.error().message);
  co_return std::move(*answer);
}

asio::awaitable<PointsResult> mail_key_points(KeyPointsServices services, const KeyPointsRun& run) {
  auto permit = co_await wait_for_permit(services, run);
  if (!permit) co_return failed(permit.error().message());
  auto loaded = co_await storage::db_jobs::summary_sources(services.db, run.job);
  if (!loaded) co_return failed(loaded.error().message());
  const auto& events = loaded->first;
  const auto& facts = run.job.content.facts;
  std::map<std::string, EventBody> bodies;
  for (const auto& event : events) bodies[event.id] = EventBody{event.body, footer_ranges(event.body)};
  if (!facts.empty()) {
    const bool missing = events.empty() || std::any_of(facts.begin(), facts.end(), [&](const Fact& fact) {
                           return !bodies.contains(fact.event_id);
                         });
    if (missing) co_return failed(kReadingSourcesMissingText);
  }
  std::vector<FactItem> kept;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const Fact& fact = facts[i];
    if (reading::is_navigation_fragment(fact.quote) || reading::is_navigation_fragment(fact.text)) continue;
    if (in_footer(fact, bodies)) continue;
    kept.push_back(FactItem{i, fact});
  }
  if (kept.empty()) co_return std::vector<ReadingPoint>();
  const std::size_t budget = key_points_budget(run.job.content.chunk_bytes);
  auto groups = group_facts(kept, budget);
  if (!groups) co_return failed(std::move(groups.error()));
  KeyPointsSteps steps(std::move(services), run);
  std::vector<ReadingPoint> points;
  for (std::size_t i = 0; i < groups->size(); ++i) {
    auto mapped = co_await steps.step(i, map_input((*groups)[i]), (*groups)[i]);
    if (!mapped) co_return mapped;
    std::move(mapped->begin(), mapped->end(), std::back_inserter(points));
  }
  if (groups->size() == 1) co_return points;
  co_return co_await merge_points(steps, std::move(points), kept, budget);
}

asio::awaitable<void> mail_key_points_task(KeyPointsServices services, KeyPointsRun run) {
  using namespace asio::experimental::awaitable_operators;
  const runtime::Clock& clock = services.clock();
  // No time at all fails the same way whatever the scheduler runs first.
  PointsResult result = failed(kReadingTimeBudgetText);
  if (run.timing.budget > std::chrono::steady_clock::duration::zero()) {
    auto first = co_await (mail_key_points(services, run) || clock.wait_until(clock.steady_now() + run.timing.budget));
    if (first.index() == 0) result = std::move(std::get<0>(first));
  }
  auto key = co_await current_key(services, run.job.id);
  if (!key || *key != run.key) result = failed(kReadingStoppedByChangeText);
  storage::db_content::ReadingOutcome outcome;
  if (result) {
    outcome.points = std::move(*result);
  } else {
    outcome.error = std::move(result.error());
  }
  auto finished =
      co_await storage::db_content::finish_reading(services.db, run.job.id, run.key, run.token, std::move(outcome));
  storage::discard_result("finish_reading", finished);
  services.delivery->notify_changed();
}

asio::awaitable<Result<void>> prepare_reading_points(const ActionCall& call, std::string job_id, bool retry,
                                                     KeyPointsTiming timing) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  auto job = co_await storage::db_jobs::load_visible_job(call.db(), job_id);
  if (!job) co_return std::unexpected(job.error());
  Result<domain::model::Settings> settings = std::unexpected(Error{});
  {
    auto held = co_await call.operation_lock().lock();
    settings = co_await call.settings().copy();
  }
  if (!settings) co_return std::unexpected(settings.error());
  job->content.chunk_bytes = scheduler::chunk_budget(settings->summary.context_tokens);
  auto hash = api_key_hash(call.db());
  if (!hash) co_return std::unexpected(hash.error());
  const std::string key = reading_input_key(*job, *settings, *hash);
  auto token = co_await storage::db_content::begin_reading(call.db(), job_id, key, settings->output_language, retry);
  if (!token) co_return std::unexpected(token.error());
  if (!*token) co_return Result<void>();
  std::string fingerprint = co_await call.summary_fingerprint();
  KeyPointsRun run{std::move(*job), key, std::move(**token), settings->output_language, std::move(fingerprint),
                   timing};
  KeyPointsServices services{call.db(), call.held(call.settings()), call.held(call.delivery()),
                             call.held(call.operation_lock())};
  (void)call.tasks()->spawn(mail_key_points_task(std::move(services), std::move(run)));
  call.notify_changed();
  co_return Result<void>();
}

void add_mail_content_actions(router::ActionTable& table) {
  table.add<Action::prepare_reading_points>(action_prepare_reading_points);
  table.add<Action::retry_full_translation>(action_retry_full_translation);
}

}  // namespace vurn::app::actions
