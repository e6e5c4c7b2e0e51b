/*
 * Builds the table of actions and methods by handing one empty ActionTable to the registration
 * function of each action group in turn, then returns it. The router looks names up in such a
 * table, and answers a name that it neither serves itself nor finds there as an unknown method. A
 * new group of actions therefore needs its call here before clients can reach it.
 */
#include "app/router/release_table.h"

#include "app/actions/agent_requests.h"
#include "app/actions/automation_actions.h"
#include "app/actions/camera_actions.h"
#include "app/actions/connection_actions.h"
#include "app/actions/history_actions.h"
#include "app/actions/mail/reading_points.h"
#include "app/actions/mail/review_actions.h"
#include "app/actions/mail_actions.h"
#include "app/actions/mail_recovery_actions.h"
#include "app/actions/notification_actions.h"
#include "app/actions/playback_actions.h"
#include "app/actions/presence_actions.h"
#include "app/actions/reminder_actions.h"
#include "app/actions/settings_actions.h"
#include "app/actions/sms_actions.h"
#include "app/actions/snapshot_actions.h"
#include "app/actions/source_actions.h"

namespace vurn::app::router {

ActionTable release_action_table() {
  ActionTable table;
  actions::add_playback_actions(table);
  actions::add_agent_methods(table);
  actions::add_settings_actions(table);
  actions::add_history_actions(table);
  actions::add_snapshot_actions(table);
  actions::add_connection_actions(table);
  actions::add_source_actions(table);
  actions::add_notification_actions(table);
  actions::add_reminder_actions(table);
  actions::add_automation_actions(table);
  actions::add_mail_actions(table);
  actions::add_mail_recovery_actions(table);
  actions::add_mail_content_actions(table);
  actions::add_camera_actions(table);
  actions::add_presence_actions(table);
  actions::add_mail_review_actions(table);
  actions::add_sms_actions(table);
  // Returned by value, so the caller owns the table and no state is shared between two calls.
  return table;
}

}  // namespace vurn::app::router
