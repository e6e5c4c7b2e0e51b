/*
 * Handles settings changes, mute, environment overrides, theme adoption and credentials. A
 * settings patch goes through core::update_settings and, if it touches the server section, the
 * answer waits until the listener has caught up. Removing an override and adopting a theme instead
 * hold config_lock for the whole handler and demand the revision the caller saw, so the check and
 * the write form one step for writers that take the same lock. Removing an override changes the
 * environment before the settings are applied again, which is why it has an undo path.
 */
#include "app/actions/settings_actions.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/core/core_texts.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/secrets/save_secret.h"
#include "app/core/settings_update/settings_update.h"
#include "app/core/settings_service.h"
#include "app/history/history_guard.h"
#include "runtime/clock.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/database/database.h"
#include "storage/config/settings_overrides.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/settings/adopt_theme.h"
#include "storage/stores/settings/revision.h"

namespace vurn::app::actions {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
using router::Action;
using router::ActionCall;
using router::ActionResult;
using Answer = asio::awaitable<ActionResult>;

// One connection attempt to 127.0.0.1:port; true when it was accepted.
asio::awaitable<bool> connects(asio::ip::tcp::socket& socket, std::uint16_t port) {
  boost::system::error_code error;
  const asio::ip::tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), port);
  // The failure goes into an error code so that a refused connection ends as an ordinary false. An
  // exception would not count as a finished branch for the || race in accepts_connection, which
  // would then sit out the full timeout.
  co_await socket.async_connect(loopback, asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

// Whether something accepts a TCP connection on 127.0.0.1:port in time.
asio::awaitable<bool> accepts_connection(const runtime::Clock& clock, std::uint16_t port,
                                         std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  // Named locals: g++ 12 may destroy a temporary of a co_await expression twice.
  auto connect = connects(socket, port);
  auto limit = clock.wait_until(clock.steady_now() + timeout);
  // The first branch to finish cancels the other, so neither the connection attempt nor the timer
  // outlives this statement.
  const auto first = co_await (std::move(connect) || std::move(limit));
  boost::system::error_code ignored;
  socket.close(ignored);
  // Index 0 means the connection attempt ended before the limit, and its value tells whether it
  // was accepted. A refusal gives index 0 with false; a timeout gives index 1.
  co_return first.index() == 0 && std::get<0>(first);
}

// Waits until the listener serves what the settings ask for: nothing bound
// when disabled, else the saved host and port answering on loopback.
asio::awaitable<Result<void>> wait_for_listener(const ActionCall& call, const domain::model::ServerSettings& wanted,
                                                const ListenerWait& wait) {
  const runtime::Clock& clock = call.clock();
  const auto deadline = clock.steady_now() + wait.deadline;
  for (;;) {
    bool running = false;
    std::optional<domain::model::ServerSettings> bound;
    std::optional<std::string> last_error;
    {
      // The three listener fields are copied in a scope of their own so the delivery mutex is
      // released before the connection attempt and the pause. Holding it there would block
      // everything else that needs it for the length of the wait.
      auto state = co_await call.delivery().lock();
      if (!state) co_return std::unexpected(state.error());
      running = (*state)->api_running;
      bound = (*state)->api_bound;
      last_error = (*state)->api_error;
    }
    if (!bound && !wanted.enabled) co_return Result<void>{};
    // The recorded address is compared before connecting, so after a move from port 8000 to 9000 a
    // listener still bound to 8000 does not count as ready. The connection test then shows that
    // the port really answers.
    if (running && bound && bound->host == wanted.host && bound->port == wanted.port &&
        co_await accepts_connection(clock, bound->port, wait.connect_timeout)) {
      co_return Result<void>{};
    }
    // The deadline is tested after the state, so even a wait of zero gets one look. A pause may
    // run past the deadline, and the look that follows can still succeed.
    if (clock.steady_now() >= deadline) {
      // Uses the error seen in the latest look at the state; the timeout text stands in only when
      // none was recorded.
      co_return fail(std::string(kListenerNotReadyPrefix) + last_error.value_or(kListenerWaitTimedOutText));
    }
    co_await clock.wait_until(clock.steady_now() + wait.poll);
  }
}

json::Value mute_patch(bool muted) {
  json::Value patch(json::Object{});
  patch.set("muted", json::Value(muted));
  return patch;
}

// Unlike action_update_settings, this handler checks neither the history lock nor a revision, so a
// mute is not refused because other settings changed meanwhile.
Answer action_set_muted(const ActionCall& call, router::MutedParams params) {
  auto updated = co_await core::update_settings(*call.core, mute_patch(params.muted), std::nullopt);
  if (!updated) co_return std::unexpected(updated.error());
  co_return json::Value();
}

Answer action_update_settings(const ActionCall& call, router::PatchParams params, ListenerWait wait) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  // Must be read before the patch is moved into the update. Only the presence of the member
  // counts: unchanged server values also lead to the wait, which ends at the first look if the
  // listener already fits.
  const bool listener_change = params.patch.find("server") != nullptr;
  auto saved = co_await core::update_settings(*call.core, std::move(params.patch),
                                              call.context ? call.context->expected_revision : std::nullopt);
  if (!saved) co_return std::unexpected(saved.error());
  if (listener_change) {
    // The settings are already saved at this point. A listener that does not come up turns the
    // answer into an error but does not take the saved values back.
    if (auto ready = co_await wait_for_listener(call, saved->server, wait); !ready) {
      co_return std::unexpected(ready.error());
    }
  }
  co_return core::public_settings_value(*saved);
}

// The patch has no members and so names no setting to change. The call serves to apply the
// settings again with the environment as it stands after the removal, and it still carries the
// expected revision.
asio::awaitable<Result<domain::model::Settings>> reapply_stored_settings(core::AppCore& core,
                                                                         std::uint64_t expected_revision) {
  co_return co_await core::apply_settings_patch(core, json::Value(json::Object{}), expected_revision);
}

// The re-application failed: the removal is undone unless another writer
// saved settings meanwhile. An undo that fails leaves the environment and the
// stored settings apart, so every database job is refused until a restart.
asio::awaitable<Error> roll_back_override_removal(const ActionCall& call, const storage::EnvChange& change,
                                                  std::uint64_t expected, Error failure) {
  auto current = co_await storage::db_settings::settings_revision(call.db());
  // With an expected revision of 7 and 8 now stored, another save has happened since. Putting the
  // variable back would then change the environment beneath newer settings, so only the original
  // failure is returned.
  if (!current || *current != expected) co_return failure;
  if (auto restored = storage::restore_env_change(call.environment().get(), change); !restored) {
    // This error replaces the original failure, because the split between environment and settings
    // is now the more pressing news.
    if (const auto& store = call.db().config_store()) store->mark_out_of_sync();
    co_return Error(kOverrideRollbackFailedText);
  }
  co_return failure;
}

Answer action_clear_environment_override(const ActionCall& call, router::VariableParams params,
                                         SettingsReapply reapply) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  // The guard lives until the handler returns, so the comparison, the removal, the new application
  // and a possible undo all run under one hold of the lock.
  auto held = co_await call.settings().config_lock.lock();
  if (!held) co_return std::unexpected(held.error());
  const std::optional<std::uint64_t> expected = call.context ? call.context->expected_revision : std::nullopt;
  // The revision is mandatory here, whereas action_update_settings passes a missing one on. A call
  // without a context has none and is refused as well.
  if (!expected) co_return fail(kOverrideRevisionRequiredText);
  auto current = co_await storage::db_settings::settings_revision(call.db());
  if (!current) co_return std::unexpected(current.error());
  if (*current != *expected) co_return fail(storage::db_revisions::kSettingsConflictText);

  // The returned change records what was removed and is the only means of undoing it, so it must
  // be kept until the settings have been applied.
  auto change = storage::remove_env_override(call.environment().get(), params.variable);
  if (!change) co_return std::unexpected(change.error());
  auto applied = co_await reapply(*call.core, *expected);
  if (!applied) {
    Error failure = co_await roll_back_override_removal(call, *change, *expected, applied.error());
    co_return std::unexpected(std::move(failure));
  }
  call.notify_changed();
  co_return json::Value();
}

// The match is exact and case-sensitive: "Dark" and an empty text are both unknown.
bool known_theme(std::string_view theme) { return theme == "dark" || theme == "light" || theme == "system"; }

Answer action_adopt_legacy_theme(const ActionCall& call, router::ThemeParams params) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  auto held = co_await call.settings().config_lock.lock();
  if (!held) co_return std::unexpected(held.error());
  // Tested after the lock is held, since a shutdown may have begun while this handler was waiting
  // for it.
  if (call.is_stopping()) co_return fail(core::kServiceStoppingText);
  const std::optional<std::uint64_t> expected = call.context ? call.context->expected_revision : std::nullopt;
  if (!expected) co_return fail(kThemeRevisionRequiredText);
  if (!known_theme(params.theme)) co_return fail(kInvalidThemeText);
  storage::db_settings::ThemeAdoption adoption{params.theme, *expected, std::nullopt};
  auto adopted = co_await storage::db_settings::adopt_legacy_theme(call.db(), std::move(adoption));
  if (!adopted) co_return std::unexpected(adopted.error());
  // The database goes first, so a failed write leaves the theme in memory as it was. When the
  // store reports that nothing was adopted, memory is left alone too. The guard's scope ends
  // before notify_changed, so the settings lock is free by the time the change is announced.
  if (*adopted) {
    auto guard = co_await core::await_settings_lock(call.settings());
    if (!guard) co_return std::unexpected(guard.error());
    guard->settings->theme = params.theme;
  }
  call.notify_changed();
  co_return json::Value();
}

// The four credential actions all save through save_secret; the dotted ones
// answer the credential's state, the others nothing.
Answer save_secret_answer(const ActionCall& call, std::string name, std::optional<std::string> value,
                          std::optional<std::string> expected_origin, bool answer_state) {
  // A missing value stands for removal, so setting and removing share this one path. The
  // credential revision and the call's context go along on both.
  auto state = co_await core::save_secret(*call.core, call.context, std::move(name), std::move(value),
                                          std::move(expected_origin), call.credential_revision);
  if (!state) co_return std::unexpected(state.error());
  if (!answer_state) co_return json::Value();
  co_return std::move(*state);
}

// Converts nothing: once the history check passes, the answer is always the same error text.
Answer action_migrate_legacy_credentials(const ActionCall& call, router::NoParams) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  co_return fail(kLegacyCredentialsKeptText);
}

}  // namespace

void add_settings_actions(router::ActionTable& table, ListenerWait wait, SettingsReapply reapply) {
  table.add<Action::set_muted>(action_set_muted);
  table.add<Action::update_settings>([wait](const ActionCall& call, router::PatchParams params) {
    return action_update_settings(call, std::move(params), wait);
  });
  // A caller may supply its own step for applying the settings; an empty function would throw when
  // called, so the default is filled in before the handler captures it.
  if (!reapply) reapply = reapply_stored_settings;
  table.add<Action::clear_environment_override>(
      [reapply = std::move(reapply)](const ActionCall& call, router::VariableParams params) {
        // The function is copied into the coroutine's parameters, so a suspended call does not
        // depend on the copy held in the table.
        return action_clear_environment_override(call, std::move(params), reapply);
      });
  table.add<Action::adopt_legacy_theme>(action_adopt_legacy_theme);
  table.add<Action::migrate_legacy_credentials>(action_migrate_legacy_credentials);
  table.add<Action::save_secret>([](const ActionCall& call, router::SecretValueParams p) {
    return save_secret_answer(call, std::move(p.name), std::move(p.value), std::move(p.expected_origin), false);
  });
  table.add<Action::secrets_set>([](const ActionCall& call, router::SecretValueParams p) {
    return save_secret_answer(call, std::move(p.name), std::move(p.value), std::move(p.expected_origin), true);
  });
  table.add<Action::remove_secret>([](const ActionCall& call, router::SecretNameParams p) {
    return save_secret_answer(call, std::move(p.name), std::nullopt, std::move(p.expected_origin), false);
  });
  table.add<Action::secrets_remove>([](const ActionCall& call, router::SecretNameParams p) {
    return save_secret_answer(call, std::move(p.name), std::nullopt, std::move(p.expected_origin), true);
  });
}

}  // namespace vurn::app::actions
