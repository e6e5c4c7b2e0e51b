#include "app/actions/snapshot_actions.h"

#include <utility>

#include "app/router/control_errors.h"
#include "app/snapshot/build_snapshot.h"
#include "app/snapshot/sections.h"

namespace vurn::app::actions {

namespace json = domain::json;
using router::ActionCall;

namespace {

constexpr router::ErrorPair kWorkspaceUnavailable{"query_failed", "Workspace state unavailable"};

}  // namespace

boost::asio::awaitable<router::ActionResult> action_get_snapshot(const ActionCall& call) {
  if (!call.core) co_return fail(snapshot::kConfigurationUnavailableText);
  co_return co_await snapshot::snapshot_future(call.shared_core(), true, call.context);
}

void add_snapshot_actions(router::ActionTable& table) {
  table.add<router::Action::get_snapshot>(
      [](const ActionCall& call, router::NoParams) { return action_get_snapshot(call); });
  table.add_method("workspace.get",
                   [](const ActionCall& call, json::Value) -> boost::asio::awaitable<control::RouterAnswer> {
                     if (!call.core) co_return router::protocol_error(kWorkspaceUnavailable);
                     auto built = co_await snapshot::snapshot_future(call.shared_core(), false,
                                                                     call.context);
                     if (!built) co_return router::protocol_error(kWorkspaceUnavailable);
                     co_return std::move(*built);
                   });
}

}  // namespace vurn::app::actions
