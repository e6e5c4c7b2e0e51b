#pragma once
// The action dispatcher: the table of action handlers and `dispatch_action`,
// which decodes an action's params into its record, runs the steps that
// belong to the dispatch itself and awaits the handler. Handlers come in
// through `ActionTable::add`, one per action, typed by the action's record;
// an action without a handler is not served (the router answers it as an
// unknown method). The table is filled before the service serves and only
// read afterwards, from any thread.
//
//   ActionTable table;
//   table.add<Action::submit_speech>([](const ActionCall& call, TextParams p)
//       -> boost::asio::awaitable<ActionResult> { ... co_return job_value; });

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/router/action_names.h"
#include "app/router/action_params.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::runtime {
class AsyncMutex;
class Clock;
}  // namespace vurn::runtime
namespace vurn::storage {
class Database;
class Environment;
}  // namespace vurn::storage
namespace vurn::platform::face {
class OwnerIdentity;
}
namespace vurn::app::playback {
class AudioWorker;
}
namespace vurn::app::tasks {
class TaskRegistry;
}
namespace vurn::app::mail {
struct MailServices;
}
namespace vurn::app::core {
class AppCore;
class DeliveryService;
class IngestDoor;
class RefreshService;
class SettingsService;
struct HistoryLocks;
}  // namespace vurn::app::core

namespace vurn::app::router {

inline constexpr const char* kUnknownActionText = "Unknown action";
inline constexpr const char* kInvalidActionParameters = "Invalid action parameters";
inline constexpr const char* kInvalidReminderQuery = "Invalid reminder query";
inline constexpr const char* kInvalidReminderBatch = "Invalid reminder batch";
inline constexpr const char* kInvalidReminderDescription = "Invalid reminder description";
inline constexpr const char* kInvalidReminderAction = "Invalid reminder action";
inline constexpr const char* kInvalidReminderEdit = "Invalid reminder edit";
inline constexpr const char* kInvalidMailDraftIdentity = "Invalid mail draft identity";
inline constexpr const char* kExpectedReminderText = "Expected a reminder";

// What a handler is given beside its params: the shared core, the service's
// database and the calling request's context (the calling connection); for
// an action the router runs as a control operation, that operation's id
// (stores record what they create against it); for an action with a
// configuration scope, the revision the client read, and, when that scope is
// one credential, the same revision as the credential revision.
struct ActionCall {
  core::AppCore* core = nullptr;
  const storage::Database* database = nullptr;
  const control::RequestContext* context = nullptr;
  std::optional<std::string> operation_id = std::nullopt;
  std::optional<std::uint64_t> expected_revision = std::nullopt;
  std::optional<std::uint64_t> credential_revision = std::nullopt;

  // The core's services, for a handler that needs no more of the core.
  core::SettingsService& settings() const;
  core::DeliveryService& delivery() const;
  core::RefreshService& refresh() const;
  core::HistoryLocks& history_locks() const;
  core::IngestDoor& ingest() const;  // the producers' door to the job store
  playback::AudioWorker& audio() const;
  storage::Database& db() const;  // the core's database handle
  const runtime::Clock& clock() const;
  const std::shared_ptr<tasks::TaskRegistry>& tasks() const;
  runtime::AsyncMutex& operation_lock() const;  // what core::await_core_lock takes
  runtime::AsyncMutex& source_lock() const;     // source writes, one at a time
  bool is_stopping() const;
  const std::shared_ptr<platform::face::OwnerIdentity>& identity() const;
  const std::shared_ptr<storage::Environment>& environment() const;
  mail::MailServices mail_services() const;
  // A shared reference to the core, for the work a handler hands on.
  std::shared_ptr<core::AppCore> shared_core() const;
  // A shared reference to one part of the core that keeps the whole core alive.
  template <class Part>
  std::shared_ptr<Part> held(Part& part) const {
    return std::shared_ptr<Part>(shared_core(), &part);
  }
  // The delivery service's change notification.
  void notify_changed() const;
  // After a change of the mail configuration (core::AppCore::wake_mail_watchers).
  void wake_mail_watchers(bool restart) const;
  // After a write of the sources (core::sources_changed).
  boost::asio::awaitable<void> sources_changed() const;
  // The fingerprint of the summary service in force (core::summary_service).
  boost::asio::awaitable<std::string> summary_fingerprint() const;
};

// The action's JSON answer, or its failure text (mapped before it is answered).
using ActionResult = Result<domain::json::Value>;

// A dotted control method served through the table: params as sent, the
// answer or the (code, message) pair the router writes.
using MethodHandler =
    std::function<boost::asio::awaitable<control::RouterAnswer>(const ActionCall&, domain::json::Value)>;

template <class Params>
using ActionHandler = std::function<boost::asio::awaitable<ActionResult>(const ActionCall&, Params)>;

// The params record and params error text of each action.
template <Action A>
struct ActionSpec;
#define VURN_ACTION_SPEC(ident, wire, params, error, scope, target) \
  template <>                                        \
  struct ActionSpec<Action::ident> {                 \
    using Params = params;                           \
    static constexpr const char* params_error = error; \
  };
VURN_ACTION_LIST(VURN_ACTION_SPEC)
#undef VURN_ACTION_SPEC

class ActionTable {
 public:
  template <Action A>
  void add(ActionHandler<typename ActionSpec<A>::Params> handler);

  // Whether the action has a handler (false for any other name).
  bool has(std::string_view name) const;

  // Serves the dotted method `name` (e.g. "agent.receive") with `handler`.
  void add_method(std::string name, MethodHandler handler);
  // The handler of a dotted method, or null.
  const MethodHandler* method(std::string_view name) const;

  // Steps 1 to 6 of one dispatch: null params read as {}, the name looked
  // up, the params decoded (the action's params error on failure), the
  // dispatch's own checks, the handler awaited. Failures are texts.
  boost::asio::awaitable<ActionResult> dispatch(const ActionCall& call, std::string_view name,
                                                domain::json::Value params) const;

 private:
  using Erased = std::function<boost::asio::awaitable<ActionResult>(const ActionCall&, domain::json::Value)>;
  template <Action A>
  static boost::asio::awaitable<ActionResult> decode_and_call(ActionHandler<typename ActionSpec<A>::Params> handler,
                                                              const ActionCall& call, domain::json::Value params);
  std::array<Erased, kActionCount> handlers_;
  std::map<std::string, MethodHandler, std::less<>> methods_;
};

// The steps the dispatcher runs between decoding and the handler (job_action
// with reminder_only loads the job and refuses any kind but "reminder").
boost::asio::awaitable<Result<void>> before_job_action(const ActionCall& call, const JobActionParams& params);

template <Action A>
boost::asio::awaitable<ActionResult> ActionTable::decode_and_call(
    ActionHandler<typename ActionSpec<A>::Params> handler, const ActionCall& call, domain::json::Value params) {
  using Params = typename ActionSpec<A>::Params;
  Params decoded{};
  if constexpr (!std::is_same_v<Params, UnreadParams>) {
    auto read = domain::json::from_value<Params>(params);
    if (!read) co_return fail(ActionSpec<A>::params_error);
    decoded = std::move(*read);
  }
  params = domain::json::Value();
  if constexpr (A == Action::job_action) {
    auto checked = co_await before_job_action(call, decoded);
    if (!checked) co_return std::unexpected(checked.error());
  }
  co_return co_await handler(call, std::move(decoded));
}

template <Action A>
void ActionTable::add(ActionHandler<typename ActionSpec<A>::Params> handler) {
  handlers_[static_cast<std::size_t>(A)] = [handler = std::move(handler)](const ActionCall& call,
                                                                          domain::json::Value params) {
    return decode_and_call<A>(handler, call, std::move(params));
  };
}

}  // namespace vurn::app::router
