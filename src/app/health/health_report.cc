#include "app/health/health_report.h"

#include <string>
#include <string_view>

namespace vurn::app::health {

namespace {

// A member that is absent or not a boolean counts as false.
bool flag(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_bool() && value->as_bool();
}

json::Value state(std::string_view text) { return json::Value(json::Object{{"state", json::Value(text)}}); }

std::string_view shell_state(const HealthInputs& in, std::string_view ready_key, const std::string& name) {
  if (!flag(in.host_status, "native_shell_enabled")) return "disabled";
  if (flag(in.host_status, ready_key)) return "ready";
  return in.unavailable_components.contains(name) ? "unavailable" : "starting";
}

std::string_view collection_state(bool on, const json::Value& status) {
  if (!on) return "disabled";
  if (flag(status, "available")) return "ready";
  const json::Value* text = status.find("status");
  if (text && text->is_string() && text->as_string() == "unchecked") return "starting";
  return "unavailable";
}

// The status object's own words: its message, else its status text.
std::string status_words(const json::Value& status) {
  for (std::string_view key : {"message", "status"}) {
    const json::Value* text = status.find(key);
    if (text && text->is_string() && !text->as_string().empty()) return text->as_string();
  }
  return "Unavailable";
}

std::string unavailable_reason(const HealthInputs& in, const std::string& name) {
  if (auto found = in.unavailable_components.find(name); found != in.unavailable_components.end()) {
    return found->second;
  }
  if (name == "source_http" && in.api_error) return *in.api_error;
  if (name == "camera_assist") {
    if (in.identity_storage_error) return *in.identity_storage_error;
    return "Camera permission: " + std::string(in.camera_permission.text());
  }
  if (name == "notification_collection") return status_words(in.notification_status);
  if (name == "sms_collection") return status_words(in.sms_status);
  return "Unavailable";
}

}  // namespace

json::Value degraded_reasons(const HealthInputs& in, const json::Value& report) {
  json::Object reasons;
  const json::Value* capabilities = report.find("capabilities");
  if (capabilities == nullptr || !capabilities->is_object()) return json::Value(std::move(reasons));
  for (const auto& [name, capability] : capabilities->as_object()) {
    const json::Value* s = capability.find("state");
    if (s == nullptr || !s->is_string()) continue;
    if (s->as_string() == "starting") reasons[name] = json::Value("Starting");
    if (s->as_string() == "unavailable") reasons[name] = json::Value(unavailable_reason(in, name));
  }
  if (in.session_problem) reasons["session"] = json::Value(*in.session_problem);
  return json::Value(std::move(reasons));
}

json::Value health_report(const HealthInputs& in) {
  json::Object capabilities;
  capabilities["tray"] = state(shell_state(in, "tray_ready", "tray"));
  capabilities["shortcuts"] = state(shell_state(in, "shortcuts_ready", "shortcuts"));

  std::string_view http = "disabled";
  if (in.workers_enabled && in.server_enabled) {
    http = in.api_running ? "ready" : (in.api_error ? "unavailable" : "starting");
  }
  capabilities["source_http"] = state(http);

  std::string_view camera = "disabled";
  if (in.workers_enabled && in.camera_assist_enabled) {
    camera = core::camera_allowed(in.camera_permission) && !in.identity_storage_error ? "ready" : "unavailable";
  }
  capabilities["camera_assist"] = state(camera);
  capabilities["notification_collection"] =
      state(collection_state(in.workers_enabled && in.notifications_enabled, in.notification_status));
  capabilities["sms_collection"] = state(collection_state(in.workers_enabled && in.sms_source_enabled, in.sms_status));

  std::string_view overall = "ready";
  if (in.stopping) {
    overall = "stopping";
  } else {
    for (const auto& [name, capability] : capabilities) {
      const std::string& s = capability.find("state")->as_string();
      if (s == "starting" || s == "unavailable") overall = "degraded";
    }
  }

  json::Object report;
  report["acceptance"] = json::Value("unverified");
  report["capabilities"] = json::Value(std::move(capabilities));
  report["host"] = in.host_status;
  report["installation"] = json::Value(json::Object{{"bound", json::Value(flag(in.host_status, "installed"))}});
  report["readiness"] = json::Value(json::Object{{"control", json::Value(true)}, {"storage", json::Value(true)}});
  report["state"] = json::Value(overall);
  report["unverified"] = json::Value(json::Array{json::Value("real_user_installation"),
                                                 json::Value("signed_host_permissions"),
                                                 json::Value("physical_devices"), json::Value("session_sleep_wake")});
  return json::Value(std::move(report));
}

}  // namespace vurn::app::health
