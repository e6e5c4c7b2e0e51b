/*
 * Feeds hand-built HealthInputs to health_report and checks the JSON it returns: a state for each
 * capability and one for the whole service. The first test carries a single inputs object through
 * four stages, so what one stage sets still holds in the next unless it is overwritten. The second
 * starts every table row from a ready service, changes a few inputs, and hands inputs and report
 * together to degraded_reasons to compare the result with expected JSON text.
 */
#include "app/health/health_report.h"

#include <gtest/gtest.h>

#include "domain/json/text_writer.h"

namespace vurn::app::health {
namespace {

// Shortcuts are ready in each status built here, so the shortcuts capability turns on the shell
// flag: disabled without a native shell, ready with one.
json::Value host(bool shell, bool tray_ready) {
  return json::Value(json::Object{{"native_shell_enabled", json::Value(shell)},
                                  {"tray_ready", json::Value(tray_ready)},
                                  {"shortcuts_ready", json::Value(true)},
                                  {"installed", json::Value(false)}});
}

// Each find result is dereferenced unchecked, so the name must be a capability the report holds.
std::string capability(const json::Value& report, std::string_view name) {
  return report.find("capabilities")->find(name)->find("state")->as_string();
}

TEST(HealthReportTest, CapabilitiesAndState) {
  HealthInputs in;
  in.host_status = host(false, false);
  in.server_enabled = true;
  in.notifications_enabled = true;
  in.camera_assist_enabled = true;
  in.sms_source_enabled = true;
  // Workers off and no native shell: everything disabled, and the state ready.
  auto report = health_report(in);
  for (const char* name :
       {"tray", "shortcuts", "source_http", "camera_assist", "notification_collection", "sms_collection"}) {
    EXPECT_EQ(capability(report, name), "disabled") << name;
  }
  // Disabled capabilities do not count against the service: all six are off and it is still ready.
  EXPECT_EQ(report.find("state")->as_string(), "ready");
  EXPECT_EQ(json::to_text(*report.find("installation")), R"({"bound":false})");
  EXPECT_EQ(json::to_text(*report.find("unverified")),
            R"(["real_user_installation","signed_host_permissions","physical_devices","session_sleep_wake"])");

  // The four enabled switches from the first stage stay on and take effect now that the workers
  // run.
  in.workers_enabled = true;
  in.host_status = host(true, false);
  in.api_running = true;
  in.camera_permission = "denied";
  in.notification_status = json::Value(json::Object{{"status", json::Value("unchecked")}});
  // Availability alone, with no status text beside it, is enough for ready.
  in.sms_status = json::Value(json::Object{{"available", json::Value(true)}});
  report = health_report(in);
  EXPECT_EQ(capability(report, "tray"), "starting");
  EXPECT_EQ(capability(report, "shortcuts"), "ready");
  EXPECT_EQ(capability(report, "source_http"), "ready");
  EXPECT_EQ(capability(report, "camera_assist"), "unavailable");
  EXPECT_EQ(capability(report, "notification_collection"), "starting");
  EXPECT_EQ(capability(report, "sms_collection"), "ready");
  EXPECT_EQ(report.find("state")->as_string(), "degraded");

  // The host status still says the tray is not ready; listing the component turns that from
  // starting into unavailable.
  in.unavailable_components = {{"tray", "Status icon unavailable"}};
  in.api_running = false;
  // The error is what makes a stopped API unavailable; without one it counts as starting, as a row
  // of the next test shows.
  in.api_error = "bind failed";
  report = health_report(in);
  EXPECT_EQ(capability(report, "tray"), "unavailable");
  EXPECT_EQ(capability(report, "source_http"), "unavailable");

  // Stopping outranks degraded: the tray, API and camera are still unavailable here.
  in.stopping = true;
  EXPECT_EQ(health_report(in).find("state")->as_string(), "stopping");
}

// A degraded state names each capability behind it and why, in the words
// of what reported it; a ready service names none.
TEST(HealthReportTest, ADegradedStateNamesItsReasons) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must stay without captures.
    void (*change)(HealthInputs&);
    // Compared as exact text, so key order counts: source_http comes before tray in the last row.
    const char* reasons;
  };
  const Case cases[] = {
      {"ready", [](HealthInputs&) {}, "{}"},
      {"tray unavailable",
       [](HealthInputs& in) {
         in.host_status = host(true, false);
         in.unavailable_components = {{"tray", "Status icon unavailable"}};
       },
       R"({"tray":"Status icon unavailable"})"},
      {"tray starting", [](HealthInputs& in) { in.host_status = host(true, false); }, R"({"tray":"Starting"})"},
      {"api bind failed",
       [](HealthInputs& in) {
         in.api_running = false;
         in.api_error = "Address already in use";
       },
       R"({"source_http":"Address already in use"})"},
      {"api starting", [](HealthInputs& in) { in.api_running = false; }, R"({"source_http":"Starting"})"},
      {"camera denied",
       [](HealthInputs& in) {
         in.camera_assist_enabled = true;
         in.camera_permission = "denied";
       },
       R"({"camera_assist":"Camera permission: denied"})"},
      {"identity storage",
       [](HealthInputs& in) {
         in.camera_assist_enabled = true;
         // Permission is granted so that the storage error is the one thing left to report.
         in.camera_permission = "granted";
         in.identity_storage_error = "Identity storage unreadable";
       },
       R"({"camera_assist":"Identity storage unreadable"})"},
      {"notifications message",
       [](HealthInputs& in) {
         in.notifications_enabled = true;
         // With both a status and a message present, the message is the reason given; the next row
         // has a status alone and gets that instead.
         in.notification_status = json::Value(json::Object{{"available", json::Value(false)},
                                                           {"status", json::Value("error")},
                                                           {"message", json::Value("Notification access unreadable")}});
       },
       R"({"notification_collection":"Notification access unreadable"})"},
      {"sms status only",
       [](HealthInputs& in) {
         in.sms_source_enabled = true;
         in.sms_status = json::Value(json::Object{{"status", json::Value("unsupported_platform")}});
       },
       R"({"sms_collection":"unsupported_platform"})"},
      {"sms starting",
       [](HealthInputs& in) {
         in.sms_source_enabled = true;
         in.sms_status = json::Value(json::Object{{"status", json::Value("unchecked")}});
       },
       R"({"sms_collection":"Starting"})"},
      {"several",
       [](HealthInputs& in) {
         in.host_status = host(true, false);
         in.unavailable_components = {{"tray", "Status icon unavailable"}};
         in.api_running = false;
         in.api_error = "Address already in use";
       },
       R"({"source_http":"Address already in use","tray":"Status icon unavailable"})"},
  };
  for (const Case& c : cases) {
    HealthInputs in;
    in.workers_enabled = true;
    in.server_enabled = true;
    in.api_running = true;
    in.host_status = host(true, true);
    c.change(in);
    const json::Value report = health_report(in);
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address.
    EXPECT_EQ(report.find("state")->as_string(), std::string_view(c.reasons) == "{}" ? "ready" : "degraded") << c.what;
    EXPECT_EQ(json::to_text(degraded_reasons(in, report)), c.reasons) << c.what;
  }
}

}  // namespace
}  // namespace vurn::app::health
