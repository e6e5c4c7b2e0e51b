#include "app/actions/history_actions.h"

#include <optional>
#include <string>
#include <utility>

#include "app/core/core_locks.h"
#include "app/core/delivery/delivery_service.h"
#include "app/history/history_guard.h"
#include "app/playback/action_context.h"
#include "app/playback/player_actions.h"
#include "platform/clock/system_clock.h"
#include "domain/content/utf8_text.h"
#include "runtime/blocking.h"
#include "storage/database/database.h"
#include "storage/stores/history/password_hash.h"
#include "storage/stores/history/retention.h"
#include "storage/stores/meta/values.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using core::HistoryLock;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = boost::asio::awaitable<ActionResult>;
using Instant = HistoryLock::Instant;

bool live(const control::RequestContext* caller) {
  return caller && caller->connection_alive() && !caller->connection_id.empty();
}


Answer action_lock_history(const ActionCall& call) {
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    HistoryLock& lock = (*state)->history_lock;
    const control::RequestContext* caller = call.context;
    if (live(caller)) {
      lock.unlocked.erase(caller->connection_id);
      if (lock.desktop_holder == caller->connection_id || caller->gui) lock.desktop_holder.reset();
    } else {
      lock.relock();
    }
  }
  call.delivery().notify_changed();
  co_return json::Value();
}

Answer action_unlock_history(const ActionCall& call, std::string password, HistoryWorld world) {
  auto attempt = co_await call.history_locks().password.lock();
  if (!attempt) co_return std::unexpected(attempt.error());
  if (domain::content::char_count(password) > kUnlockPasswordLimit) co_return fail(kPasswordTooLongText);
  std::optional<std::string> digest;
  std::uint64_t generation = 0;
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    const HistoryLock& lock = (*state)->history_lock;
    const Instant attempt_time = world_now(world, call.clock());
    if (lock.blocked_until && attempt_time < *lock.blocked_until) co_return fail(kTooManyAttemptsText);
    digest = lock.password;
    generation = lock.generation;
  }
  if (!digest) co_return json::Value();
  // A named local: g++ 12 may destroy a temporary of a co_await expression twice.
  auto check = [digest = std::move(*digest), password = std::move(password)] {
    return storage::verify_history_password(password, digest);
  };
  auto verified = co_await runtime::run_blocking(std::move(check));
  if (!verified) co_return fail(kBackgroundTaskFailedText);
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    HistoryLock& lock = (*state)->history_lock;
    if (!live_gui_request(call.context) || lock.generation != generation || (*state)->presence.locked ||
        world_session_locked(world)) {
      co_return fail(kStateChangedText);
    }
    const Instant now = world_now(world, call.clock());
    if (!*verified) {
      if (++lock.failed_attempts >= kAttemptsBeforePause) {
        lock.blocked_until = now + kAttemptPause;
        lock.failed_attempts = 0;
      }
      co_return fail(kWrongPasswordText);
    }
    history::grant_history_unlock(lock, call.context, now);
    lock.failed_attempts = 0;
    lock.blocked_until.reset();
  }
  call.delivery().notify_changed();
  co_return json::Value();
}

Answer action_clear_history(const ActionCall& call) {
  core::AppCore& core = *call.core;
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  if (auto stopped = co_await playback::run_player_action(core, "stop"); !stopped) {
    co_return std::unexpected(stopped.error());
  }
  auto purged = co_await storage::purge_all_history(*call.database);
  if (!purged) co_return std::unexpected(purged.error());
  call.delivery().notify_changed();
  co_return json::Value();
}

Answer action_configure_history_password(const ActionCall& call, std::string password, HistoryWorld world) {
  auto serial = co_await call.history_locks().config.lock();
  if (!serial) co_return std::unexpected(serial.error());
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  const std::size_t chars = domain::content::char_count(password);
  if (!password.empty() && (chars < kMinimumPasswordChars || chars > kUnlockPasswordLimit)) {
    co_return fail(kPasswordLengthText);
  }
  std::uint64_t generation = 0;
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    generation = (*state)->history_lock.generation;
  }
  std::string hash;
  if (!password.empty()) {
    auto hash_it = [password = std::move(password)] { return storage::hash_history_password(password); };
    auto hashed = co_await runtime::run_blocking(std::move(hash_it));
    if (!hashed) co_return fail(kBackgroundTaskFailedText);
    if (!*hashed) co_return std::unexpected(hashed->error());
    hash = std::move(**hashed);
  }
  {
    auto state = co_await call.delivery().lock();
    if (!state) co_return std::unexpected(state.error());
    HistoryLock& lock = (*state)->history_lock;
    const Instant now = world_now(world, call.clock());
    if (history::is_history_locked(lock, call.context, now) || lock.generation != generation ||
        (call.context && !call.context->connection_alive())) {
      co_return fail(kRelockedText);
    }
    std::string key(storage::db::kHistoryPasswordHashKey);
    auto stored = co_await storage::db::set_meta_value(*call.database, std::move(key), hash);
    if (!stored) co_return std::unexpected(stored.error());
    HistoryLock replaced = HistoryLock::from_stored_hash(hash.empty() ? std::nullopt : std::optional(hash));
    replaced.generation = lock.generation + 1;
    history::grant_history_unlock(replaced, call.context, now);
    lock = std::move(replaced);
  }
  call.delivery().notify_changed();
  co_return json::Value();
}

}  // namespace

bool live_gui_request(const control::RequestContext* caller) {
  return live(caller) && caller->gui;
}

std::chrono::steady_clock::time_point world_now(const HistoryWorld& world, const runtime::Clock& clock) {
  return world.now ? world.now() : clock.steady_now();
}

bool world_session_locked(const HistoryWorld& world) {
  return world.session_locked ? world.session_locked() : playback::ActionContext::native(platform::system_clock()).session_locked();
}

void add_history_actions(router::ActionTable& table, HistoryWorld world) {
  table.add<Action::lock_history>([](const ActionCall& call, router::NoParams) { return action_lock_history(call); });
  table.add<Action::unlock_history>([world](const ActionCall& call, router::PasswordParams p) {
    return action_unlock_history(call, std::move(p.password), world);
  });
  table.add<Action::clear_history>([](const ActionCall& call, router::NoParams) { return action_clear_history(call); });
  table.add<Action::configure_history_password>([world](const ActionCall& call, router::PasswordParams p) {
    return action_configure_history_password(call, std::move(p.password), world);
  });
}

}  // namespace vurn::app::actions
