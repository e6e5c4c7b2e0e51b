#include "app/router/release_table.h"

#include "app/actions/playback_actions.h"

namespace vurn::app::router {

ActionTable release_action_table() {
  ActionTable table;
  actions::add_playback_actions(table);
  return table;
}

}  // namespace vurn::app::router
