#include "app/router/release_table.h"

namespace vurn::app::router {

ActionTable release_action_table() {
  ActionTable table;
  return table;
}

}  // namespace vurn::app::router
