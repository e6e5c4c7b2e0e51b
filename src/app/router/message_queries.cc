// The read-only history methods: the message list, one message's job,
// detail, events and original text, the sources, the automation rules and
// runs, each guarded before and after its read (store texts never reach the
// client), and the unguarded history lock status.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/settings_service.h"
#include "app/core/secrets/credential_status.h"
#include "app/router/action_params.h"
#include "app/router/control_errors.h"
#include "app/history/history_guard.h"
#include "app/router/router.h"
#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/stores/automation/records.h"
#include "storage/stores/jobs/display_read.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/messages/detail.h"
#include "storage/stores/messages/list.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::router {

namespace json = domain::json;
namespace messages = storage::db_messages;
using control::RouterAnswer;

namespace {

inline constexpr ErrorPair kInvalidMessageQuery{"invalid_params", "Invalid message query"};
inline constexpr ErrorPair kMessageQueryFailed{"query_failed", "Message query failed"};
inline constexpr ErrorPair kMessageIdRequired{"invalid_params", "Message ID required"};
inline constexpr ErrorPair kRevisionRequired{"invalid_params", "Content revision required"};
inline constexpr ErrorPair kContentUnavailable{"query_failed", "Message content unavailable"};
// Has a code of its own so that a client can tell a stale revision, cured by reopening the record,
// from content that could not be read.
inline constexpr ErrorPair kContentChanged{"content_changed", "Content changed; reopen the record before continuing"};
inline constexpr ErrorPair kRunIdRequired{"invalid_params", "Run ID required"};
inline constexpr ErrorPair kRunUnavailable{"query_failed", "Execution record unavailable"};

// Returns a pointer into `params`, valid only while that value is left unchanged. Params that are
// not an object, a missing key and a value that is not a string all give null; an empty string
// counts as present.
const std::string* text_member(const json::Value& params, std::string_view key) {
  const json::Value* found = params.is_object() ? params.find(key) : nullptr;
  return found && found->is_string() ? &found->as_string() : nullptr;
}

// Any value that is not a non-negative integer counts as 0.
std::uint64_t offset_member(const json::Value& params) {
  const json::Value* found = params.is_object() ? params.find("offset") : nullptr;
  if (!found) return 0;
  if (found->kind() == json::Value::Kind::kUnsigned) return found->as_unsigned();
  // An integer may arrive in either kind, so both are accepted. The sign is tested before the cast
  // because -1 would otherwise turn into 18446744073709551615 instead of 0.
  if (found->kind() == json::Value::Kind::kSigned && found->as_signed() >= 0) {
    return static_cast<std::uint64_t>(found->as_signed());
  }
  return 0;
}

// Unlike the offset, a revision has no default: a missing or unusable one gives nullopt, which
// message_read answers with kRevisionRequired. Negative integers are passed on as they are.
std::optional<std::int64_t> revision_member(const json::Value& params) {
  const json::Value* found = params.is_object() ? params.find("revision") : nullptr;
  if (!found) return std::nullopt;
  if (found->kind() == json::Value::Kind::kSigned) return found->as_signed();
  // The bound keeps the cast from changing the value: 9223372036854775807 is accepted, while
  // 9223372036854775808 does not fit a signed 64-bit integer and gives nullopt.
  if (found->kind() == json::Value::Kind::kUnsigned &&
      found->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(found->as_unsigned());
  }
  return std::nullopt;
}

RouterAnswer content_failure(const Error& error) {
  // Only this kind of error is told apart; the rest become one general answer, and the error's own
  // text is dropped.
  if (error.is(ErrorKind::revision_required)) return protocol_error(kContentChanged);
  return protocol_error(kContentUnavailable);
}

}  // namespace

// An empty optional means the method is not one of these, which differs from an error answer: it
// leaves the caller free to treat the request otherwise.
boost::asio::awaitable<std::optional<RouterAnswer>> Router::message_query(const control::ControlRequest& request,
                                                                          const control::RequestContext& context) {
  const std::string& method = request.method;
  if (method == "history.status") {
    core::DeliveryService* delivery = core_.delivery();
    // With no delivery service there is no lock state to ask for, so history is reported as
    // neither enabled nor locked.
    if (delivery == nullptr) {
      co_return json::Value(json::Object{{"enabled", json::Value(false)}, {"locked", json::Value(false)}});
    }
    auto status = co_await history::history_status(*delivery, *core_.database().clock(), &context);
    if (!status) co_return protocol_error(kServiceStopping);
    co_return std::move(*status);
  }
  // This list and the branches of message_read must be kept in step. The last branch there takes
  // whatever is left as "messages.text", so a name added only here would be served as a text page.
  const bool known = method == "messages.list" || method == "messages.get" || method == "messages.detail" ||
                     method == "messages.events" || method == "messages.text" || method == "sources.list" ||
                     method == "mail.drafts.list" || method == "automations.list" || method == "automations.run";
  if (!known) co_return std::nullopt;
  auto unlocked = co_await core_.history_unlocked(context);
  if (!unlocked) co_return protocol_error(kHistoryLocked);
  RouterAnswer answer = co_await message_read(request);
  // The read suspends, and history may be locked again in the meantime. The finished answer is
  // then thrown away and the client gets an error, so content read before the relock is not sent
  // after it.
  auto still = co_await core_.history_unlocked(context);
  if (!still) co_return protocol_error(kChangedDuringQuery);
  co_return answer;
}

// Expects a method that message_query has let through, and does no lock check itself. Methods that
// need no id are handled first, then those that need an id, and last the two paged ones that also
// need a revision.
boost::asio::awaitable<RouterAnswer> Router::message_read(const control::ControlRequest& request) {
  const std::string& method = request.method;
  const storage::Database& db = core_.database();
  const json::Value& params = request.params;
  if (method == "messages.list") {
    auto query = json::from_value<MessageQuery>(params);
    if (!query) co_return protocol_error(kInvalidMessageQuery);
    auto page = co_await messages::list_jobs(db, std::move(*query));
    if (!page) co_return protocol_error(kMessageQueryFailed);
    co_return messages::message_page_value(std::move(*page));
  }
  if (method == "sources.list") {
    // The credential status is read from the AppCore, so without one the source list is refused as
    // well.
    core::AppCore* app = core_.app_core();
    if (app == nullptr) co_return storage_unavailable("Credential metadata unavailable");
    auto settings = co_await core_.settings()->copy();
    if (!settings) co_return storage_unavailable("Credential metadata unavailable");
    // Only the success of this call counts here: the status is not put into the answer, but a
    // failure ends the request before the sources are read.
    auto status = co_await core::managed_credential_status(*app, std::move(*settings));
    if (!status) co_return storage_unavailable("Credential metadata unavailable");
    auto sources = co_await storage::db_sources::list_sources(db);
    if (!sources) co_return storage_unavailable("Source query failed");
    json::Array items;
    for (const auto& source : *sources) items.push_back(json::to_value(source));
    co_return json::Value(std::move(items));
  }
  if (method == "mail.drafts.list") {
    auto drafts = co_await storage::db_mail_setup::list_mail_drafts(db);
    if (!drafts) co_return storage_unavailable("Mail drafts unavailable");
    // The drafts are moved, not copied, into the array; the local result is not used again.
    co_return json::Value(json::Array(std::make_move_iterator(drafts->begin()), std::make_move_iterator(drafts->end())));
  }
  if (method == "automations.list") {
    auto rules = co_await storage::db_automation::list_automations(db);
    if (!rules) co_return storage_unavailable("Rule query failed");
    json::Array items;
    for (const auto& rule : *rules) items.push_back(json::to_value(rule));
    co_return json::Value(std::move(items));
  }
  // May be null at this point. Each branch below checks it before use, so that a missing run id
  // and a missing message id get their own errors.
  const std::string* id = text_member(params, "id");
  if (method == "automations.run") {
    if (id == nullptr) co_return protocol_error(kRunIdRequired);
    auto run = co_await storage::db_automation::get_automation_run(db, *id);
    if (!run) co_return protocol_error(kRunUnavailable);
    co_return json::to_value(*run);
  }
  if (id == nullptr) co_return protocol_error(kMessageIdRequired);
  if (method == "messages.get") {
    auto job = co_await storage::db_jobs::get_job(db, *id);
    // A job marked deleted gets the same answer as one that could not be loaded, so the client
    // cannot tell the two apart.
    if (!job || job->deleted) co_return protocol_error(kMessageQueryFailed);
    co_return json::to_value(*job);
  }
  if (method == "messages.detail") {
    auto detail = co_await messages::job_detail(db, *id);
    if (!detail) co_return content_failure(detail.error());
    co_return std::move(*detail);
  }
  // What remains is "messages.events" and "messages.text". A request with only an id starts at
  // offset 0 but is still refused, since the revision ties a page to the content the client has
  // already seen.
  std::uint64_t offset = offset_member(params);
  std::optional<std::int64_t> revision = revision_member(params);
  if (!revision) co_return protocol_error(kRevisionRequired);
  Result<json::Value> page;
  if (method == "messages.events") {
    page = co_await messages::job_page_by_source(db, *id, offset, *revision);
  } else {
    page = co_await messages::original_text_page(db, *id, offset, *revision);
  }
  // Both page reads share this check, so a revision_required error from either one reaches the
  // client as kContentChanged.
  if (!page) co_return content_failure(page.error());
  co_return std::move(*page);
}

}  // namespace vurn::app::router
