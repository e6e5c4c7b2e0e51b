#pragma once
// The rows of the forwarded page commands: the arguments the page gives and
// what each command hands to gui_client::request (the name, the params
// compared whole, the explicit expected revision).

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::desktop::commands::testing {

struct SentRow {
  std::string_view command;
  std::string_view args;
  std::string_view method;
  std::string_view params;
  std::optional<std::uint64_t> expected_revision;
};

constexpr std::string_view kSource =
    R"({"id":"s1","name":"Mail","kind":"mail","enabled":true,"sensitivity":"normal",)"
    R"("summary_enabled":false,"config":{"host":"imap.example"},"created_at":5)";
constexpr std::string_view kRule =
    R"({"id":"r1","name":"Run","trigger":"message.received","enabled":true,)"
    R"("executable":"/bin/true","args":["a","","a"],"timeout_seconds":30)";

inline const SentRow kSentRows[] = {
    // Core commands.
    {"get_snapshot", "{}", "get_snapshot", "{}", {}},
    {"check_and_speak", R"({"x":1})", "check_and_speak", "{}", {}},
    {"set_muted", R"({"muted":false})", "set_muted", R"({"muted":false})", {}},
    {"player_action", R"({"action":"skip"})", "player_action", R"({"action":"skip"})", {}},
    {"presence_action", R"({"action":"away"})", "presence_action", R"({"action":"away"})", {}},
    {"job_action", R"({"id":"j","action":"replay"})", "job_action",
     R"({"id":"j","action":"replay","confirm_private":null})", {}},
    {"job_action", R"({"id":"j","action":"replay","confirm_private":true})", "job_action",
     R"({"id":"j","action":"replay","confirm_private":true})", {}},
    {"job_action", R"({"id":"j","action":"replay","confirm_private":null})", "job_action",
     R"({"id":"j","action":"replay","confirm_private":null})", {}},
    {"submit_speech", R"({"text":"hello","extra":1})", "submit_speech", R"({"text":"hello"})", {}},
    {"submit_speech", R"({"text":""})", "submit_speech", R"({"text":""})", {}},
    {"submit_sample", R"({"text":"sample"})", "submit_sample", R"({"text":"sample"})", {}},
    {"get_permissions", "{}", "get_permissions", "{}", {}},
    {"get_available_voices", "{}", "get_available_voices", R"({"refresh":null})", {}},
    {"get_available_voices", R"({"refresh":true})", "get_available_voices",
     R"({"refresh":true})", {}},
    {"get_output_devices", "null", "get_output_devices", "{}", {}},
    {"test_connection", R"({"kind":"speech"})", "test_connection",
     R"({"kind":"speech","source_id":null})", {}},
    {"test_connection", R"({"kind":"mail","source_id":"s1"})", "test_connection",
     R"({"kind":"mail","source_id":"s1"})", {}},
    // Messages, reading and history.
    {"get_messages", R"({"query":null})", "messages.list", "null", {}},
    {"get_messages", R"({"query":{}})", "messages.list", "{}", {}},
    {"get_messages", R"({"query":{"limit":20,"unknown":[1]}})", "messages.list",
     R"({"limit":20,"unknown":[1]})", {}},
    {"get_message_detail", R"({"id":""})", "messages.detail", R"({"id":""})", {}},
    {"get_message_events", R"({"id":"m","offset":0,"revision":-3})", "messages.events",
     R"({"id":"m","offset":0,"revision":-3})", {}},
    {"get_message_events", R"({"id":"m","offset":18446744073709551615,"revision":-9223372036854775808})",
     "messages.events",
     R"({"id":"m","offset":18446744073709551615,"revision":-9223372036854775808})", {}},
    {"get_message_text", R"({"id":"m","offset":4,"revision":9223372036854775807})",
     "messages.text", R"({"id":"m","offset":4,"revision":9223372036854775807})", {}},
    {"get_summary_evidence", R"({"id":"m","event_id":"e"})", "get_summary_evidence",
     R"({"id":"m","event_id":"e"})", {}},
    {"prepare_reading_points", R"({"id":"m","retry":false})", "prepare_reading_points",
     R"({"id":"m","retry":false})", {}},
    {"retry_full_translation", R"({"id":"m"})", "retry_full_translation", R"({"id":"m"})", {}},
    {"recover_mail_summary", R"({"job_id":"j","event_id":"e"})", "recover_mail_summary",
     R"({"job_id":"j","event_id":"e"})", {}},
    {"clear_history", R"({"all":true})", "clear_history", "{}", {}},
    {"lock_history", "{}", "lock_history", "{}", {}},
    {"unlock_history", R"({"password":""})", "unlock_history", R"({"password":""})", {}},
    {"unlock_history_face", "{}", "unlock_history_face", "{}", {}},
    {"configure_history_password", R"({"password":" p "})", "configure_history_password",
     R"({"password":" p "})", {}},
    // Settings.
    {"update_settings", R"({"patch":{"muted":true}})", "update_settings",
     R"({"patch":{"muted":true}})", {}},
    {"update_settings", R"({"patch":null,"expected_revision":null})", "update_settings",
     R"({"patch":null})", {}},
    {"update_settings", R"({"patch":{},"expected_revision":5})", "update_settings",
     R"({"patch":{}})", 5},
    {"adopt_legacy_theme", R"({"theme":"dark","expected_revision":0})", "adopt_legacy_theme",
     R"({"theme":"dark"})", 0},
    {"clear_environment_override", R"({"variable":"VURN_X"})", "clear_environment_override",
     R"({"variable":"VURN_X"})", {}},
    {"migrate_legacy_credentials", "{}", "migrate_legacy_credentials", "{}", {}},
    // Mail review and set-up.
    {"get_mail_original", R"({"job_id":"j","event_id":"e"})", "get_mail_original",
     R"({"job_id":"j","event_id":"e"})", {}},
    {"get_mail_reviews", R"({"id":"x"})", "get_mail_reviews", "{}", {}},
    {"plan_mail_review", R"({"source_id":"s","from":"2026-01-01","through":"2026-02-01"})",
     "plan_mail_review", R"({"source_id":"s","from":"2026-01-01","through":"2026-02-01"})", {}},
    {"start_mail_review", R"({"id":""})", "start_mail_review", R"({"id":""})", {}},
    {"cancel_mail_review", R"({"id":"r"})", "cancel_mail_review", R"({"id":"r"})", {}},
    {"get_mail_review_items", R"({"id":"r"})", "get_mail_review_items",
     R"({"id":"r","before":null,"category":null})", {}},
    {"get_mail_review_items", R"({"id":"r","before":0,"category":"bills"})",
     "get_mail_review_items", R"({"id":"r","before":0,"category":"bills"})", {}},
    {"get_mail_review_body", R"({"id":"r","uid":4294967295})", "get_mail_review_body",
     R"({"id":"r","uid":4294967295})", {}},
    {"reuse_mail_review_results", R"({"id":"r"})", "reuse_mail_review_results",
     R"({"id":"r"})", {}},
    {"enqueue_mail_review_summary", R"({"id":"r"})", "enqueue_mail_review_summary",
     R"({"id":"r"})", {}},
    {"replay_mail_review_summary", R"({"id":"r","request_id":"q"})",
     "replay_mail_review_summary", R"({"id":"r","request_id":"q"})", {}},
    // Camera forwards.
    {"get_camera_devices", R"({"x":1})", "get_camera_devices", "{}", {}},
    {"start_camera_preview", R"({"x":1})", "start_camera_preview", "{}", {}},
    {"get_camera_frame", R"({"session_id":"p1"})", "get_camera_frame", R"({"session_id":"p1"})", {}},
    {"stop_camera_preview", R"({"session_id":"p1"})", "stop_camera_preview",
     R"({"session_id":"p1"})", {}},
    // Sources, notifications and SMS.
    {"create_source", R"({"name":"","kind":""})", "create_source", R"({"name":"","kind":""})", {}},
    {"delete_source", R"({"id":"s"})", "delete_source", R"({"id":"s"})", {}},
    {"delete_source", R"({"id":"s","revision":7})", "delete_source", R"({"id":"s"})", 7},
    {"delete_source", R"({"id":"s","revision":null})", "delete_source", R"({"id":"s"})", {}},
    {"get_source_token", R"({"id":"s"})", "get_source_token", R"({"id":"s"})", {}},
    {"rotate_source_token", R"({"id":"s","revision":2})", "rotate_source_token",
     R"({"id":"s"})", 2},
    {"get_notification_apps", R"({"a":1})", "get_notification_apps", "{}", {}},
    {"save_notification_apps", R"({"bundle_ids":[]})", "save_notification_apps",
     R"({"bundle_ids":[],"source_id":null,"options":null})", {}},
    {"save_notification_apps",
     R"({"bundle_ids":["b","b"],"source_id":"n","revision":3,)"
     R"("options":{"summary_enabled":true,"sender_only":false,"debounce_enabled":true,)"
     R"("debounce_seconds":5,"extra":1}})",
     "save_notification_apps",
     R"({"bundle_ids":["b","b"],"source_id":"n","options":{"summary_enabled":true,)"
     R"("sender_only":false,"debounce_enabled":true,"debounce_seconds":5,"include_keywords":[],)"
     R"("exclude_keywords":[],"urgent_keywords":[],"vip_senders":[],"muted_senders":[],)"
     R"("vip_bypass_quiet":false}})",
     3},
    {"recheck_notifications", R"({"a":1})", "recheck_notifications", "{}", {}},
    {"recheck_sms", "{}", "recheck_sms", "{}", {}},
    {"save_sms_topics", R"({"source_id":"sms","topics":["x","x",""],"revision":1})",
     "save_sms_topics", R"({"source_id":"sms","topics":["x","x",""]})", 1},
    {"save_sms_topics", R"({"source_id":"sms","topics":[]})", "save_sms_topics",
     R"({"source_id":"sms","topics":[]})", {}},
    // Secrets.
    {"save_secret", R"({"name":"k","value":""})", "save_secret", R"({"name":"k","value":""})", {}},
    {"save_secret", R"({"name":"k","value":"v","revision":2})", "save_secret",
     R"({"name":"k","value":"v"})", 2},
    {"remove_secret", R"({"name":"k","revision":3,"expected_origin":"https://a"})",
     "remove_secret", R"({"name":"k","expected_origin":"https://a"})", 3},
    {"remove_secret", R"({"name":"k"})", "remove_secret", R"({"name":"k","expected_origin":null})",
     {}},
    {"authorize_secret", R"({"name":"k"})", "authorize_secret", R"({"name":"k"})", {}},
    {"save_secret_revision", R"({"name":"k","value":"v","revision":0})", "secrets.set",
     R"({"name":"k","value":"v"})", 0},
    {"save_secret_revision", R"({"name":"k","value":"v","revision":4,"expected_origin":"o"})",
     "secrets.set", R"({"name":"k","value":"v","expected_origin":"o"})", 4},
    {"remove_secret_revision", R"({"name":"k","revision":4})", "secrets.remove",
     R"({"name":"k","expected_origin":null})", 4},
    // Reminders.
    {"get_reminder_plans", R"({"a":1})", "get_reminder_plans", "{}", {}},
    {"get_reminders", "{}", "get_reminders", R"({"offset":null,"limit":null})", {}},
    {"get_reminders", R"({"offset":20,"limit":null})", "get_reminders",
     R"({"offset":20,"limit":null})", {}},
    {"get_reminders", R"({"offset":0,"limit":4294967295})", "get_reminders",
     R"({"offset":0,"limit":4294967295})", {}},
    {"create_reminder", R"({"text":"t","at":-1})", "create_reminder", R"({"text":"t","at":-1})", {}},
    {"preview_reminders_from_text",
     R"({"text":"t","clarification":"","timezone":"Asia/Shanghai","batch_id":"b"})",
     "preview_reminders_from_text",
     R"({"text":"t","clarification":"","timezone":"Asia/Shanghai","batch_id":"b"})", {}},
    {"preview_reminder_batch", R"({"batch":[1,"x"]})", "preview_reminder_batch",
     R"({"batch":[1,"x"]})", {}},
    {"create_reminder_batch", R"({"batch":null})", "create_reminder_batch", R"({"batch":null})",
     {}},
    {"update_reminder_plan", R"({"id":"p","plan":{"id":"other"},"revision":0})",
     "update_reminder_plan", R"({"id":"p","plan":{"id":"other"},"revision":0})", {}},
    {"reminder_plan_action", R"({"id":"p","action":"no-such"})", "reminder_plan_action",
     R"({"id":"p","action":"no-such"})", {}},
    // Automation.
    {"delete_automation", R"({"id":"r"})", "delete_automation", R"({"id":"r"})", {}},
    {"delete_automation", R"({"id":"r","revision":4})", "delete_automation", R"({"id":"r"})", 4},
    {"delete_automation", R"({"id":"r","revision":null})", "delete_automation", R"({"id":"r"})",
     {}},
    {"get_automation_runs", "{}", "get_automation_runs", R"({"cursor":null})", {}},
    {"get_automation_runs", R"({"cursor":[-5,"run-1"]})", "get_automation_runs",
     R"({"cursor":[-5,"run-1"]})", {}},
    {"get_automation_runs", R"({"cursor":[1767000000000,""]})", "get_automation_runs",
     R"({"cursor":[1767000000000,""]})", {}},
    {"get_automation_run", R"({"id":"run-1"})", "automations.run", R"({"id":"run-1"})", {}},
};


}  // namespace vurn::desktop::commands::testing
