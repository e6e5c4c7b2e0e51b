#include "app/actions/connection_actions.h"

#include <utility>

#include "app/core/providers/available_voices.h"
#include "app/core/connection_checks/connection_checks.h"
#include "app/history/history_guard.h"
#include "domain/json/record.h"

namespace vurn::app::actions {
namespace {

namespace asio = boost::asio;
namespace json = domain::json;
using router::Action;
using router::ActionCall;
using router::ActionResult;

asio::awaitable<ActionResult> action_test_connection(const ActionCall& call, router::TestConnectionParams params,
                                                     playback::PreviewOptions preview) {
  if (auto open = co_await history::history_unlocked(call.delivery(), call.clock(), call.context); !open) {
    co_return std::unexpected(open.error());
  }
  auto result = co_await core::run_connection_test(*call.core, call.context, std::move(params.kind),
                                                   std::move(params.source_id), std::move(preview));
  if (!result) co_return std::unexpected(result.error());
  co_return json::Value(std::move(*result));
}

asio::awaitable<ActionResult> action_get_available_voices(const ActionCall& call, router::RefreshParams params) {
  auto voices = co_await core::get_available_voices(*call.core, call.context, params.refresh.value_or(false));
  if (!voices) co_return std::unexpected(voices.error());
  co_return json::to_value(*voices);
}

}  // namespace

void add_connection_actions(router::ActionTable& table, playback::PreviewOptions preview) {
  table.add<Action::test_connection>([preview](const ActionCall& call, router::TestConnectionParams params) {
    return action_test_connection(call, std::move(params), preview);
  });
  table.add<Action::get_available_voices>(action_get_available_voices);
}

}  // namespace vurn::app::actions
