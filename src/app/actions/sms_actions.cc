#include "app/actions/sms_actions.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/core/delivery/delivery_service.h"
#include "app/history/history_guard.h"
#include "app/mail/original_mail.h"
#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/model/mail_message.h"
#include "domain/model/source.h"
#include "domain/text/white_space.h"
#include "platform/native/popup.h"
#include "platform/sms/sms_platform.h"
#include "runtime/async_mutex.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "storage/database/database.h"
#include "storage/stores/sources/reads.h"
#include "storage/stores/sources/save_source.h"

namespace vurn::app::actions {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
namespace db_sources = storage::db_sources;
using domain::model::Source;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = asio::awaitable<ActionResult>;

constexpr std::size_t kMaxTopics = 50;
constexpr std::size_t kMaxTopicBytes = 200;

bool is_true(const json::Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

bool valid_topic(std::string_view topic) {
  if (topic.size() > kMaxTopicBytes || domain::text::is_blank(topic)) return false;
  for (const domain::content::Utf8Char& c : domain::content::Utf8Chars(topic)) {
    if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return false;
  }
  return true;
}

// Trimmed, without later spellings of a topic in another letter case.
Result<std::vector<std::string>> cleaned_topics(const std::vector<std::string>& topics) {
  if (topics.size() > kMaxTopics) return fail(kSmsTopicsInvalidText);
  for (const std::string& topic : topics) {
    if (!valid_topic(topic)) return fail(kSmsTopicsInvalidText);
  }
  std::vector<std::string> kept;
  std::vector<std::string> lowered;
  for (const std::string& topic : topics) {
    std::string trimmed(domain::text::trim_white_space(topic));
    std::string lower = domain::content::to_lower(trimmed);
    if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) continue;
    lowered.push_back(std::move(lower));
    kept.push_back(std::move(trimmed));
  }
  return kept;
}

Answer action_recheck_sms(const ActionCall& call, router::NoParams) {
  auto fresh = co_await runtime::run_blocking([] { return platform::sms_platform_status(); });
  if (!fresh) co_return fail(kSmsPermissionCheckFailedText);
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    json::Value merged = merge_sms_status((*state)->sms_status, std::move(*fresh));
    if (!is_true(merged.find("available"))) (void)vurn_win_set_sms_code_copy(0);
    (*state)->sms_status = std::move(merged);
  }
  call.delivery().notify_changed();
  co_return json::Value();
}

Answer action_save_sms_topics(const ActionCall& call, router::SmsTopicsParams params) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) co_return std::unexpected(open.error());
  auto topics = cleaned_topics(params.topics);
  if (!topics) co_return std::unexpected(topics.error());
  auto held = co_await call.source_lock().lock();
  if (!held) co_return std::unexpected(held.error());
  auto source = co_await db_sources::get_source(*call.database, params.source_id);
  if (!source) co_return std::unexpected(source.error());
  if (source->kind != domain::model::SourceKind::sms) co_return fail(kNotSmsSourceText);
  json::Array list;
  for (std::string& topic : *topics) list.emplace_back(std::move(topic));
  if (!source->config.is_object()) source->config = json::Value(json::Object{});
  source->config.set("exclude_keywords", json::Value(std::move(list)));
  (void)vurn_win_set_sms_code_copy(0);
  db_sources::SourceSaveContext context{call.operation_id, call.expected_revision};
  auto stored = co_await db_sources::save_source(*call.database, std::move(*source), std::nullopt, std::move(context));
  if (!stored) co_return std::unexpected(stored.error());
  co_await call.sources_changed();
  call.delivery().notify_changed();
  co_return json::to_value(*stored);
}

Answer action_get_mail_original(const ActionCall& call, router::MailEventParams params) {
  auto mail = co_await mail::read_original_mail(mail::mail_services(*call.core), call.context, std::move(params.job_id),
                                                std::move(params.event_id));
  if (!mail) co_return std::unexpected(mail.error());
  co_return json::to_value(*mail);
}

}  // namespace

json::Value merge_sms_status(const json::Value& previous, json::Value fresh) {
  if (!fresh.is_object() || !previous.is_object()) return fresh;
  const json::Value* state = previous.find("status");
  if (is_true(fresh.find("available")) && state != nullptr && state->is_string() &&
      (state->as_string() == "watching" || state->as_string() == "needs_ai")) {
    fresh.set("status", *state);
  }
  if (const json::Value* counts = previous.find("counts")) fresh.set("counts", *counts);
  return fresh;
}

void add_sms_actions(router::ActionTable& table) {
  table.add<Action::recheck_sms>(action_recheck_sms);
  table.add<Action::save_sms_topics>(action_save_sms_topics);
  table.add<Action::get_mail_original>(action_get_mail_original);
}

}  // namespace vurn::app::actions
