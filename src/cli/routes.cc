#include "cli/routes.h"

#include <array>

#include "domain/json/record.h"

namespace vurn::cli_routes {
namespace {

constexpr std::array<CliRoute, 95> kRoutes{{
    {"mail", "drafts", "mail.drafts.list", "{}"},
    {"mail", "discard-draft", "mail.drafts.discard", "{}"},
    {"service", "status", "service.status", "{}"},
    {"service", "stop", "service.stop", "{}"},
    {"service", "open", "service.open_gui", "{}"},
    {"messages", "list", "messages.list", "{}"},
    {"messages", "get", "messages.detail", "{}"},
    {"messages", "events", "messages.events", "{}"},
    {"messages", "text", "messages.text", "{}"},
    {"messages", "action", "job_action", "{}"},
    {"messages", "handled", "job_action", R"({"action":"handled"})"},
    {"messages", "unhandled", "job_action", R"({"action":"unhandled"})"},
    {"messages", "archive", "job_action", R"({"action":"archive"})"},
    {"messages", "restore", "job_action", R"({"action":"restore"})"},
    {"messages", "delete", "job_action", R"({"action":"delete"})"},
    {"messages", "retry", "job_action", R"({"action":"retry"})"},
    {"playback", "speak", "submit_speech", "{}"},
    {"playback", "sample", "submit_sample", "{}"},
    {"playback", "check", "check_and_speak", "{}"},
    {"playback", "replay", "job_action", R"({"action":"replay"})"},
    {"playback", "pause", "player_action", R"({"action":"pause"})"},
    {"playback", "resume", "player_action", R"({"action":"resume"})"},
    {"playback", "stop", "player_action", R"({"action":"stop"})"},
    {"playback", "skip", "player_action", R"({"action":"skip"})"},
    {"playback", "mute", "set_muted", R"({"muted":true})"},
    {"playback", "unmute", "set_muted", R"({"muted":false})"},
    {"reminders", "draft", "preview_reminders_from_text", "{}"},
    {"reminders", "edit", "update_reminder_plan", "{}"},
    {"reminders", "plans", "get_reminder_plans", "{}"},
    {"reminders", "preview-batch", "preview_reminder_batch", "{}"},
    {"reminders", "create-batch", "create_reminder_batch", "{}"},
    {"reminders", "plan-action", "reminder_plan_action", "{}"},
    {"reminders", "list", "get_reminders", "{}"},
    {"reminders", "create", "create_reminder", "{}"},
    {"reminders", "snooze", "job_action", R"({"action":"snooze"})"},
    {"sources", "token", "get_source_token", "{}"},
    {"sources", "list", "sources.list", "{}"},
    {"sources", "create", "create_source", "{}"},
    {"sources", "save", "save_source", "{}"},
    {"sources", "delete", "delete_source", "{}"},
    {"sources", "rotate-token", "rotate_source_token", "{}"},
    {"sources", "notification-apps", "get_notification_apps", "{}"},
    {"sources", "save-notification-apps", "save_notification_apps", "{}"},
    {"sources", "recheck-notifications", "recheck_notifications", "{}"},
    {"sources", "recheck-sms", "recheck_sms", "{}"},
    {"sources", "sms-topics", "save_sms_topics", "{}"},
    {"mail", "setup", "mail_setup", "{}"},
    {"mail", "plan", "plan_mail_review", "{}"},
    {"mail", "start", "start_mail_review", "{}"},
    {"mail", "reviews", "get_mail_reviews", "{}"},
    {"mail", "items", "get_mail_review_items", "{}"},
    {"mail", "body", "get_mail_review_body", "{}"},
    {"mail", "cancel", "cancel_mail_review", "{}"},
    {"mail", "summarize", "enqueue_mail_review_summary", "{}"},
    {"mail", "replay", "replay_mail_review_summary", "{}"},
    {"mail", "reuse", "reuse_mail_review_results", "{}"},
    {"mail", "original", "get_mail_original", "{}"},
    {"mail", "recover-summary", "recover_mail_summary", "{}"},
    {"content", "translate", "retry_full_translation", "{}"},
    {"content", "evidence", "get_summary_evidence", "{}"},
    {"content", "reading", "prepare_reading_points", "{}"},
    {"settings", "get", "settings.get", "{}"},
    {"settings", "update", "update_settings", "{}"},
    {"settings", "clear-override", "clear_environment_override", "{}"},
    {"secrets", "status", "secrets.status", "{}"},
    {"secrets", "set", "secrets.set", "{}"},
    {"secrets", "remove", "secrets.remove", "{}"},
    {"secrets", "authorize", "authorize_secret", "{}"},
    {"secrets", "migrate", "migrate_legacy_credentials", "{}"},
    {"history", "status", "history.status", "{}"},
    {"history", "password", "configure_history_password", "{}"},
    {"history", "lock", "lock_history", "{}"},
    {"history", "clear", "clear_history", "{}"},
    {"presence", "action", "presence_action", "{}"},
    {"devices", "permissions", "get_permissions", "{}"},
    {"devices", "cameras", "get_camera_devices", "{}"},
    {"devices", "outputs", "get_output_devices", "{}"},
    {"devices", "preview", "preview.watch", "{}"},
    {"devices", "preview-start", "start_camera_preview", "{}"},
    {"devices", "preview-frame", "get_camera_frame", "{}"},
    {"devices", "preview-stop", "stop_camera_preview", "{}"},
    {"voices", "list", "get_available_voices", "{}"},
    {"voices", "refresh", "get_available_voices", R"({"refresh":true})"},
    {"voices", "audition", "submit_sample", "{}"},
    {"voices", "test", "test_connection", R"({"kind":"minimax"})"},
    {"automations", "list", "automations.list", "{}"},
    {"automations", "save", "save_automation", "{}"},
    {"automations", "delete", "delete_automation", "{}"},
    {"automations", "runs", "get_automation_runs", "{}"},
    {"operations", "get", "operations.get", "{}"},
    {"operations", "list", "operations.list", "{}"},
    {"operations", "cancel", "operations.cancel", "{}"},
    {"operations", "follow", "operations.follow", "{}"},
    {"events", "watch", "events.watch", "{}"},
    {"diagnostics", "get", "diagnostics.get", "{}"},
}};

constexpr const char* kUnknown = "Unknown command; use --help";

// A number as a double and, for integers, exactly.
bool same_number(const json::Value& a, const json::Value& b) {
  using Kind = json::Value::Kind;
  if (a.kind() == Kind::kFloat || b.kind() == Kind::kFloat) {
    const auto as_double = [](const json::Value& v) {
      switch (v.kind()) {
        case Kind::kUnsigned: return static_cast<double>(v.as_unsigned());
        case Kind::kSigned: return static_cast<double>(v.as_signed());
        default: return v.as_float();
      }
    };
    return as_double(a) == as_double(b);
  }
  // Non-negative integers are always held unsigned, so the kinds decide.
  return a == b;
}

}  // namespace

std::span<const CliRoute> route_table() { return kRoutes; }

bool same_json(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) return same_number(a, b);
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const json::Array& x = a.as_array();
    const json::Array& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_json(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const json::Object& x = a.as_object();
    const json::Object& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      const auto other = y.find(key);
      if (other == y.end() || !same_json(value, other->second)) return false;
    }
    return true;
  }
  return a == b;
}

Result<Resolved> resolve(std::span<const std::string> words, json::Value params) {
  if (words.size() == 2 && words[0] == "call") return Resolved{words[1], std::move(params)};
  if (words.size() == 1 && words[0] == "actions") return Resolved{"actions.list", std::move(params)};
  if (words.size() != 2) return fail(kUnknown);
  for (const CliRoute& route : kRoutes) {
    if (route.family != words[0] || route.action != words[1]) continue;
    auto preset = json::parse(route.preset);
    if (!preset || !preset->is_object()) return fail("Invalid route preset");
    if (!params.is_object()) return fail("Command parameters must be an object");
    for (auto& [key, value] : preset->as_object()) {
      if (const json::Value* given = params.find(key)) {
        if (!same_json(*given, value)) return fail("Input parameters conflict with the selected command");
      } else {
        params.set(key, value);
      }
    }
    return Resolved{std::string(route.method), std::move(params)};
  }
  return fail(kUnknown);
}

Result<void> check_needed_params(std::span<const std::string> words, const Resolved& resolved) {
  if (words.size() != 2 || words[0] == "call" || resolved.method != "job_action") return {};
  const json::Value* id = resolved.params.find("id");
  if (id != nullptr && id->is_string() && !id->as_string().empty()) return {};
  return fail(words[0] + " " + words[1] +
              " needs the message's id: {\"id\":\"JOB_ID\"} on standard input with --params-stdin"
              " (messages list gives the ids)");
}

}  // namespace vurn::cli_routes
