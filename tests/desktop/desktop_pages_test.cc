// The window's pages driven as a user would, under Xvfb against the real
// service on a fresh data directory: each page's form is filled and
// submitted through its controls, and the service's state is read back with
// the console program. The command table is held against the pages: every
// command has a control (or is the page's own plumbing) on a named page.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "desktop/commands.h"
#include "desktop/frontend_assets.h"
#include "desktop/hooks.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/loopback_http.h"
#include "support/page_driver.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::ChildProcess;
using vurn::testing::PageDriver;
using vurn::testing::TempDir;
using vurn::testing::TestEnvironment;
using namespace std::chrono_literals;

// Where each command is reached: the page file and the control (or the
// plumbing) that calls it.
const std::map<std::string, std::pair<std::string, std::string>>& command_places() {
  static const std::map<std::string, std::pair<std::string, std::string>> places{
      {"get_snapshot", {"ui.js", "every page's start"}},
      {"report_operation_failure", {"ui.js", "every failure banner"}},
      {"open_external_link", {"app.js", "every link (key pages' 'Get a key')"}},
      {"set_muted", {"page_home.js", "Home: Mute"}},
      {"check_and_speak", {"page_home.js", "Home: Check and speak"}},
      {"player_action", {"page_home.js", "Home: Pause / Resume / Skip"}},
      {"job_action", {"page_home.js", "Home: Replay last, message Replay, reminder time"}},
      {"get_messages", {"page_home.js", "Home: Recent messages and Search"}},
      {"get_message_detail", {"page_home.js", "Home: message Details"}},
      {"get_message_text", {"page_home.js", "Home: message Full text"}},
      {"get_message_events", {"page_home.js", "Home: message History"}},
      {"prepare_reading_points", {"page_home.js", "Home: message Prepare reading points"}},
      {"retry_full_translation", {"page_home.js", "Home: message Translate full text again"}},
      {"get_summary_evidence", {"page_home.js", "Home: message Summary evidence"}},
      {"get_mail_original", {"page_home.js", "Home: mail message Original mail"}},
      {"recover_mail_summary", {"page_home.js", "Home: mail message Recover mail summary"}},
      {"submit_speech", {"page_home.js", "Home: Speak a text"}},
      {"submit_sample", {"page_home.js", "Home: Use the system voice and hear a sample; Speech: Sample"}},
      {"manage_mcp", {"page_agents.js", "Coding agents: Register hook / MCP"}},
      {"agent_control", {"page_agents.js", "Coding agents: Send a test signal, Handle"}},
      {"update_settings", {"page_system.js", "General: Basics; every settings form"}},
      {"create_source", {"page_sources.js", "Sources: Add a source"}},
      {"save_source", {"page_sources.js", "Sources: Settings, Save"}},
      {"delete_source", {"page_sources.js", "Sources: Delete source"}},
      {"get_source_token", {"page_sources.js", "Sources: Show token"}},
      {"rotate_source_token", {"page_sources.js", "Sources: Replace token"}},
      {"get_notification_apps", {"page_sources.js", "Sources: Notification applications"}},
      {"save_notification_apps", {"page_sources.js", "Sources: Notification applications, Save"}},
      {"recheck_notifications", {"page_sources.js", "Sources: Check notification access again"}},
      {"save_sms_topics", {"page_sources.js", "Sources: SMS topics, Save"}},
      {"recheck_sms", {"page_sources.js", "Sources: Check SMS again"}},
      {"test_connection", {"page_speech.js", "Speech / AI / a mail source: Test connection"}},
      {"mail_setup", {"page_mail_accounts.js", "Mail accounts: Test connection, Save"}},
      {"plan_mail_review", {"page_mail_review.js", "Mail review: Plan review"}},
      {"get_mail_reviews", {"page_mail_review.js", "Mail review: Reviews"}},
      {"start_mail_review", {"page_mail_review.js", "Mail review: Start"}},
      {"cancel_mail_review", {"page_mail_review.js", "Mail review: Cancel review"}},
      {"get_mail_review_items", {"page_mail_review.js", "Mail review: a review's mails"}},
      {"get_mail_review_body", {"page_mail_review.js", "Mail review: View a mail"}},
      {"reuse_mail_review_results", {"page_mail_review.js", "Mail review: Use earlier results"}},
      {"enqueue_mail_review_summary", {"page_mail_review.js", "Mail review: Speak summary"}},
      {"replay_mail_review_summary", {"page_mail_review.js", "Mail review: Replay summary"}},
      {"get_available_voices", {"page_speech.js", "Speech: Load / Refresh voices"}},
      {"get_output_devices", {"page_speech.js", "Speech: Output device"}},
      {"save_secret_revision", {"page_speech.js", "Speech / AI: Save key"}},
      {"remove_secret_revision", {"page_speech.js", "Speech / AI: Remove key"}},
      // The desktop cannot paste into a key field here, so no page offers it.
      {"paste_into_key_field", {"", "not offered"}},
      {"open_minimax_console", {"page_speech.js", "Speech: MiniMax key, Get a key"}},
      {"authorize_secret", {"page_speech.js", "Speech / AI: Import the key of the earlier version"}},
      {"create_reminder", {"page_reminders.js", "Reminders: Create reminder"}},
      {"get_reminders", {"page_reminders.js", "Reminders: the list"}},
      {"get_reminder_plans", {"page_reminders.js", "Reminders: Recurring plans"}},
      {"preview_reminders_from_text", {"page_reminders.js", "Reminders from a sentence: Preview"}},
      {"preview_reminder_batch", {"page_reminders.js", "Reminders from a sentence: Check times"}},
      {"create_reminder_batch", {"page_reminders.js", "Reminders from a sentence: Create these reminders"}},
      {"update_reminder_plan", {"page_reminders.js", "Reminders: Edit plan, Save"}},
      {"reminder_plan_action", {"page_reminders.js", "Reminders: Pause / Resume / Cancel plan"}},
      {"save_automation", {"page_automation.js", "Automation: Save"}},
      {"delete_automation", {"page_automation.js", "Automation: Delete rule"}},
      {"get_automation_runs", {"page_automation.js", "Automation: Runs"}},
      {"get_automation_run", {"page_automation.js", "Automation: View a run"}},
      {"choose_script", {"page_automation.js", "Automation: Choose program"}},
      {"presence_action", {"page_presence.js", "Presence and camera: face profile; privacy: settings"}},
      {"get_camera_devices", {"page_presence.js", "Presence and camera: Camera to use"}},
      {"start_camera_preview", {"page_presence.js", "Presence and camera: Preview"}},
      {"get_camera_frame", {"page_presence.js", "Presence and camera: the preview's frames"}},
      {"stop_camera_preview", {"page_presence.js", "Presence and camera: Stop preview, leaving the page"}},
      {"save_secret", {"page_presence.js", "Presence and camera: Save calendar address"}},
      {"remove_secret", {"page_presence.js", "Presence and camera: Remove calendar address"}},
      {"unlock_history", {"page_privacy.js", "History and privacy: Unlock"}},
      {"unlock_history_face", {"page_privacy.js", "History and privacy: Unlock with face"}},
      {"lock_history", {"page_privacy.js", "History and privacy: Lock now"}},
      {"configure_history_password", {"page_privacy.js", "History and privacy: Set / Change / Remove password"}},
      {"clear_history", {"page_privacy.js", "History and privacy: Clear the whole history"}},
      {"get_permissions", {"page_privacy.js", "History and privacy: System permissions"}},
      {"open_config_folder", {"page_system.js", "General: Open configuration folder"}},
      {"open_logs_folder", {"page_system.js", "General: Open log folder; failure banners"}},
      {"set_dock_preference", {"page_system.js", "General: Show in the taskbar, Apply"}},
      {"clear_environment_override", {"page_system.js", "General: Clear override"}},
      {"adopt_legacy_theme", {"page_system.js", "General: Adopt earlier appearance"}},
      {"migrate_legacy_credentials", {"page_system.js", "General: Migrate earlier keys"}},
  };
  return places;
}

TEST(DesktopPageCommandsTest, EveryCommandIsCalledByAControlOfItsPage) {
  std::set<std::string> table;
  for (const CommandEntry& entry : command_table()) table.insert(std::string(entry.name));
  EXPECT_EQ(table.size(), 81u);
  for (const std::string& name : table) {
    const auto place = command_places().find(name);
    ASSERT_NE(place, command_places().end()) << name << " has no place in the pages";
    const std::string quoted = "\"" + name + "\"";
    if (place->second.first.empty()) {
      std::set<std::string> files;
      for (const auto& [other, where] : command_places()) files.insert(where.first);
      for (const std::string& file : files) {
        const FrontendAsset* asset = find_frontend_asset(file);
        if (asset == nullptr) continue;
        const std::string_view text(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
        EXPECT_EQ(text.find(quoted), std::string_view::npos) << name << " is offered in " << file;
      }
      continue;
    }
    const FrontendAsset* asset = find_frontend_asset(place->second.first);
    ASSERT_NE(asset, nullptr) << place->second.first;
    const std::string_view text(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    EXPECT_NE(text.find(quoted), std::string_view::npos) << name << " is not called in " << place->second.first;
  }
  for (const auto& [name, place] : command_places()) EXPECT_TRUE(table.count(name)) << name << " is no command";
}

// One display, one service and one window for the whole suite; the cases
// run in order on the same data directory.
class DesktopPagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The private system bus answers the session's lock state (unlocking
    // the history needs an unlocked session).
    // The test Dovecot serves the mail account and its review; PulseAudio's
    // null sink lets messages be heard to the end.
    environment_ = new TestEnvironment("pulse bus x wm imap");
    root_ = new TempDir;
    for (const std::string& dir :
         {home(), resources(), run_dir(), app(), settings_bin(), fs::path(data()).parent_path().string()}) {
      fs::create_directories(dir);
    }
    ::chmod(run_dir().c_str(), 0700);
    // A beta application: the programs side by side, the service on the beta
    // dataset with this window as its GUI, so that the window registers the
    // coding agents' hooks with the console program beside it.
    for (const fs::path& program : {fs::path(VURN_SERVICE_BINARY), fs::path(VURN_CLI_BINARY)}) {
      fs::copy_file(program, fs::path(app()) / program.filename());
      fs::copy_file(program.string() + ".runtime.json", fs::path(app()) / (program.filename().string() + ".runtime.json"));
    }
    fs::copy_file(VURN_DESKTOP_PAGE_DRIVER, desktop());
    // The local API listens on a port from the kernel.
    std::vector<std::string> service_env = env();
    service_env.push_back("VURN_API_PORT=" + std::to_string(vurn::testing::free_loopback_port()));
    // The service looks for GNOME Settings in its PATH; one case puts a
    // stand-in there.
    for (std::string& entry : service_env) {
      if (entry.starts_with("PATH=")) entry = "PATH=" + settings_bin() + ":" + entry.substr(5);
    }
    service_ = new ChildProcess(app() + "/vurn-service",
                                {"--data-dir", data(), "--resources", resources(), "--gui-app", desktop()}, service_env,
                                home());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline &&
           vurn::testing::read_file(fs::path(data()) / "logs" / "vurn-service.log").find("SERVICE_CONTROL_READY") ==
               std::string::npos) {
      std::this_thread::sleep_for(100ms);
    }
    page_ = new PageDriver(desktop(), env());
    ready_ = page_->ready();
  }
  static void TearDownTestSuite() {
    delete page_;
    delete service_;
    delete root_;
    delete environment_;
  }
  void SetUp() override {
    ASSERT_TRUE(environment_->ready());
    ASSERT_TRUE(ready_) << page_->err();
  }

  static std::string home() { return root_->path() / "home"; }
  static std::string data() { return root_->path() / "home" / "share" / "VURN Beta Data"; }
  static std::string app() { return root_->path() / "app"; }
  static std::string desktop() { return app() + "/vurn-desktop"; }
  static std::string resources() { return root_->path() / "resources"; }
  static std::string run_dir() { return root_->path() / "run"; }
  static std::string settings_bin() { return root_->path() / "settings-bin"; }
  // The zone of the service and the window: VURN_PAGES_TZ when set (to run
  // the suite at another local hour, see scripts/pages-at-hours.sh), else
  // Asia/Shanghai. The cases hold at any hour of it.
  static std::string zone() {
    const char* chosen = std::getenv("VURN_PAGES_TZ");
    return chosen && *chosen ? chosen : "Asia/Shanghai";
  }
  // The time of day ("HH:MM") in the fixture's zone `from_now` from now, by
  // the computer's zone rules (the window's own may differ).
  static std::string local_time_of_day(std::chrono::minutes from_now) {
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() + from_now).time_since_epoch()).count();
    const std::string out = TestEnvironment::output_of("TZ=" + mcp_setup::hooks::shell_quote(zone()) + " date -d @" +
                                                       std::to_string(at) + " +%H:%M");
    return out.substr(0, out.find('\n'));
  }
  // A daily plan's schedule in the fixture's zone at a time twelve hours
  // away, so that it never comes due while the suite runs.
  static std::string daily_schedule() {
    return R"("schedule":{"kind":"daily","timezone":")" + zone() + R"(","starts_on":"2026-01-01","times":[")" +
           local_time_of_day(std::chrono::hours(12)) + R"("]})";
  }
  static std::vector<std::string> env() {
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> out{"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + run_dir(),
                                 "PATH=/usr/bin:/bin", "DISPLAY=" + std::string(display ? display : ""),
                                 "LANG=C.UTF-8", "TZ=" + zone(), "VURN_SERVICE_DATA_DIR=" + data()};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_SESSION_ID",
                             "PULSE_SERVER"}) {
      if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    }
    if (const char* ca = std::getenv("IMAP_CA_FILE")) out.push_back(std::string("SSL_CERT_FILE=") + ca);
    return out;
  }

  // The console program's answer to FAMILY ACTION, as JSON.
  static json::Value console(const std::string& family, const std::string& action) {
    ChildProcess cli(app() + "/vurn", {"--data-dir", data(), family, action}, env(), home());
    EXPECT_EQ(cli.wait(30s), 0) << family << " " << action << ": " << cli.err();
    auto parsed = json::parse(cli.out());
    return parsed ? *parsed : json::Value(cli.out());
  }
  // A shell command that runs `words` in the programs' environment with
  // `input` on its standard input.
  static std::string piped(const std::string& input, const std::vector<std::string>& words) {
    std::string command = "printf '%s' " + mcp_setup::hooks::shell_quote(input) + " | env -i";
    for (const std::string& entry : env()) command += " " + mcp_setup::hooks::shell_quote(entry);
    for (const std::string& word : words) command += " " + mcp_setup::hooks::shell_quote(word);
    return command + " 2>&1";
  }
  // The console's answer to FAMILY ACTION given `params` (JSON text).
  static json::Value console_given(const std::string& params, const std::string& family, const std::string& action) {
    const std::string out = TestEnvironment::output_of(piped(params, {app() + "/vurn", "--data-dir", data(), "--params-stdin", family, action}));
    auto parsed = json::parse(out);
    return parsed ? *parsed : json::Value(out);
  }
  static std::string console_text(const std::string& family, const std::string& action) {
    return json::to_text(console(family, action));
  }

  // Runs a page script; its answer or the error text.
  static json::Value run(const std::string& body) {
    json::Value answer = page_->script(body);
    const json::Value* ok = answer.find("ok");
    return ok ? *ok : json::Value("error: " + json::to_text(answer));
  }
  // Opens a page and waits until `selector` is in it.
  static bool open(const std::string& page, const std::string& selector) {
    const std::string body = "window.Vurn.open(" + json::to_text(json::Value(page)) +
                             ");\nfor (let i = 0; i < 100; ++i) {\n"
                             "  const h = document.querySelector('#page h1');\n"
                             "  if (document.querySelector(" + json::to_text(json::Value(selector)) +
                             ") && !document.querySelector('#page .loading') && h) return true;\n"
                             "  await new Promise((done) => setTimeout(done, 100));\n}\nreturn false;";
    return run(body) == json::Value(true);
  }
  // Sets a control's value as typing or choosing would, firing its input
  // event (which keeps the page from redrawing over it).
  // A change from the service can redraw the page while the value is set;
  // the value is set again until it holds on a settled page.
  static void fill(const std::string& id, const std::string& value) {
    const std::string control = "document.getElementById(" + json::to_text(json::Value(id)) + ")";
    const std::string wanted = json::to_text(json::Value(value));
    for (int i = 0; i < 20; ++i) {
      settle();
      run("const e = " + control + "; if (!e) return false; e.value = " + wanted +
          "; e.dispatchEvent(new Event('input', {bubbles: true})); return true;");
      settle();
      if (run("const e = " + control + "; return Boolean(e) && e.value === " + wanted + ";") == json::Value(true)) return;
      std::this_thread::sleep_for(100ms);
    }
  }
  static void click(const std::string& id) {
    for (int i = 0; i < 20; ++i) {
      settle();
      if (run("const e = document.getElementById(" + json::to_text(json::Value(id)) + "); if (!e) return false;"
              " e.click(); return true;") == json::Value(true)) {
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  // Sets a checkbox as a click would, read on a settled page (a redraw in
  // progress has no control to read, and its toggle would be a guess).
  static void set_checkbox(const std::string& id, bool on) {
    const std::string control = "document.getElementById(" + json::to_text(json::Value(id)) + ")";
    for (int i = 0; i < 20; ++i) {
      settle();
      const json::Value checked = run("const e = " + control + "; return e ? e.checked : null;");
      if (checked == json::Value(on)) return;
      if (checked.is_bool()) click(id);
      else std::this_thread::sleep_for(100ms);
    }
  }
  // Opens the folded section `id` (its summary is `id`-open) on a settled page.
  static bool open_fold(const std::string& id) {
    const std::string fold = "document.getElementById(" + json::to_text(json::Value(id)) + ")";
    for (int i = 0; i < 20; ++i) {
      settle();
      const json::Value open = run("const f = " + fold + "; return f ? f.open : null;");
      if (open == json::Value(true)) return true;
      if (open.is_bool()) click(id + "-open");
      else std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Types `typed` into the control `id` as a user would, on a settled page:
  // the window is given the focus (an earlier popup may hold it, and until
  // the window has it nothing typed reaches a field), the control is focused
  // (its own focus handler may select what it holds) and, after `prepare`
  // (a script on the control `e`), the text is inserted. Typed again only
  // while nothing reached the control. Answers the script `answer` on `e`
  // after the typing.
  static json::Value type_into(const std::string& id, const std::string& typed, const std::string& answer,
                               const std::string& prepare = "") {
    const std::string control = "document.getElementById(" + json::to_text(json::Value(id)) + ")";
    json::Value got;
    for (int i = 0; i < 10; ++i) {
      TestEnvironment::output_of("for w in $(xdotool search --onlyvisible --pid " + std::to_string(page_->pid()) +
                                 "); do xdotool windowactivate --sync $w; done 2>/dev/null");
      until("document.hasFocus() && " + control, 5s);
      got = run("const e = " + control + "; if (!e) return null; const before = e.value; e.blur(); e.focus(); " + prepare +
                " document.execCommand('insertText', false, " + json::to_text(json::Value(typed)) + ");"
                " const reached = e.value !== before || (e.validity && e.validity.badInput); return reached ? [" + answer +
                "] : null;");
      if (got.is_array() && got.as_array().size() == 1) return got.as_array()[0];
      std::this_thread::sleep_for(200ms);
    }
    return json::Value("nothing typed reached " + id + ": " + json::to_text(got) + " " +
                       json::to_text(run("return {focus: document.hasFocus(), active: document.activeElement &&"
                                         " document.activeElement.id, settled: window.Vurn.settled()};")));
  }
  // Clicks the offer to turn summaries on in the waiting row of the source
  // `name` on Home until the console lists them on (a click on a drawing
  // that a redraw replaced reaches nothing).
  static bool turn_summaries_on_from_home(const std::string& name) {
    const std::string button = "[...document.querySelectorAll('#waiting tr')].filter((r) => r.textContent.includes(" +
                               json::to_text(json::Value(name)) +
                               ")).map((r) => r.querySelector('button.summary-on')).find(Boolean)";
    for (int i = 0; i < 5; ++i) {
      if (!until(button + " !== undefined", 20s)) return false;
      run("const b = " + button + "; if (b) b.click(); return true;");
      if (source_until(name, "summary_enabled", json::Value(true))) return true;
    }
    return false;
  }
  // Waits until no redraw of the page is due or running.
  static void settle() {
    for (int i = 0; i < 100 && run("return window.Vurn.settled();") != json::Value(true); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  // Waits until the page script `expression` is true on a settled page.
  static bool until(const std::string& expression, std::chrono::seconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (run("return window.Vurn.settled() && Boolean(" + expression + ");") == json::Value(true)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  static bool console_until(const std::string& family, const std::string& action, const std::string& needle,
                            bool present = true) {
    for (int i = 0; i < 50; ++i) {
      if ((console_text(family, action).find(needle) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Waits until the console lists the source named `name` with `key` = `value`.
  static bool source_until(const std::string& name, const std::string& key, const json::Value& value) {
    for (int i = 0; i < 50; ++i) {
      const json::Value sources = console("sources", "list");
      for (const json::Value& source : sources.is_array() ? sources.as_array() : json::Array{}) {
        const json::Value* named = source.find("name");
        const json::Value* got = source.find(key);
        if (named && *named == json::Value(name) && got && *got == value) return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  static std::string env_of(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
  }
  // Fills the mail account form for the test Dovecot's account.
  static void fill_mail_account(const std::string& name, const std::string& password) {
    fill("mail-name", name);
    fill("mail-host", env_of("IMAP_HOST"));
    fill("mail-port", env_of("IMAP_PORT"));
    fill("mail-username", env_of("IMAP_USER"));
    fill("mail-password", password);
  }
  // Puts a mail from "Sender" into the test Dovecot's inbox, received
  // `seconds_ago`; the IMAP client's answer ("OK").
  static std::string append_mail(const std::string& subject, const std::string& body, int seconds_ago) {
    return TestEnvironment::output_of(
        "python3 - <<'EOF'\n"
        "import imaplib, os, ssl, time\n"
        "context = ssl.create_default_context(cafile=os.environ['IMAP_CA_FILE'])\n"
        "imap = imaplib.IMAP4_SSL('localhost', int(os.environ['IMAP_PORT']), ssl_context=context)\n"
        "imap.login(os.environ['IMAP_USER'], os.environ['IMAP_PASSWORD'])\n"
        "mail = b'From: Sender <sender@example.com>\\r\\nSubject: " + subject + "\\r\\n\\r\\n" + body + "\\r\\n'\n"
        "status, _ = imap.append('INBOX', None, imaplib.Time2Internaldate(time.time() - " + std::to_string(seconds_ago) +
        "), mail)\n"
        "imap.logout()\n"
        "print(status)\n"
        "EOF");
  }
  // Every page of the window.
  static constexpr const char* kPages[] = {"home", "sources", "mail-accounts", "mail-review", "speech", "ai",
                                           "reminders", "automation", "agents", "presence", "privacy", "system"};
  // Saves the language of the window and of speech on the General page;
  // whether the page took it.
  static bool choose_language(const std::string& language) {
    if (!open("system", "#general-output_language")) return false;
    fill("general-output_language", language);
    click("general-save");
    return until("document.documentElement.lang.startsWith('" + language + "')");
  }
  // The console's record of FAMILY ACTION (a list, or the list under
  // `items`) whose `key` is `value`, or null.
  static json::Value record_where(const std::string& family, const std::string& action, const std::string& key,
                                  const std::string& value) {
    json::Value listed = console(family, action);
    if (const json::Value* items = listed.find("items")) listed = *items;
    for (const json::Value& item : listed.is_array() ? listed.as_array() : json::Array{}) {
      const json::Value* found = item.find(key);
      if (found && *found == json::Value(value)) return item;
    }
    return json::Value();
  }
  // Clicks the open button of the row in `container` whose text holds `needle`.
  static bool open_row(const std::string& container, const std::string& needle) {
    for (int i = 0; i < 20; ++i) {
      settle();
      if (run("const row = [...document.querySelectorAll(" + json::to_text(json::Value(container + " tr")) +
              ")].find((r) => r.textContent.includes(" + json::to_text(json::Value(needle)) +
              ") && r.querySelector('button.open')); if (!row) return false; row.querySelector('button.open').click();"
              " return true;") == json::Value(true)) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Whether the page's status line (or a redraw of it) shows the outcome
  // `text` (the Chinese text, in the page language) within a few seconds;
  // the outcome of an action stays for four seconds across redraws.
  static bool outcome_shown(const std::string& selector, const std::string& text) {
    const std::string expression = "(document.querySelector(" + json::to_text(json::Value(selector)) +
                                   ") || {textContent: ''}).textContent.includes(window.Vurn.t(" +
                                   json::to_text(json::Value(text)) + "))";
    for (int i = 0; i < 40; ++i) {
      if (run("return Boolean(" + expression + ");") == json::Value(true)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // The texts of the success lines the page shows.
  static std::string success_lines() {
    return json::to_text(run("return [...document.querySelectorAll('.status.ok')].map((e) => e.textContent);"));
  }
  // The console's settings as compact JSON text.
  static std::string settings() { return console_text("settings", "get"); }
  static std::string text_of(const std::string& selector) {
    const json::Value got = run("const e = document.querySelector(" + json::to_text(json::Value(selector)) +
                                "); return e ? e.textContent : '';");
    return got.is_string() ? got.as_string() : json::to_text(got);
  }

  static TestEnvironment* environment_;
  static TempDir* root_;
  static ChildProcess* service_;
  static PageDriver* page_;
  static bool ready_;
};

TestEnvironment* DesktopPagesTest::environment_ = nullptr;
TempDir* DesktopPagesTest::root_ = nullptr;
ChildProcess* DesktopPagesTest::service_ = nullptr;
PageDriver* DesktopPagesTest::page_ = nullptr;
bool DesktopPagesTest::ready_ = false;

// First: it needs the first run, before a voice is chosen.
TEST_F(DesktopPagesTest, AFailedMessageIsRetriedFromItsDetails) {
  const std::string words = "请今天回电办公室。";
  TestEnvironment::output_of(piped(json::to_text(json::Value(json::Object{{"text", json::Value(words)}})),
                                   {app() + "/vurn", "--data-dir", data(), "--request-key", "retry-1", "--params-stdin",
                                    "playback", "speak"}));
  // It fails: no voice is chosen yet, and the chosen speech service has no key.
  json::Value job;
  for (int i = 0; i < 100; ++i) {
    job = record_where("messages", "list", "preview", words);
    if (job.find("status") && *job.find("status") == json::Value("failed")) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(job.find("status") && *job.find("status") == json::Value("failed")) << console_text("messages", "list");
  const std::string before = json::to_text(*job.find("updated_at"));
  ASSERT_TRUE(open("home", "#messages"));
  ASSERT_TRUE(open_row("#messages", words));
  ASSERT_TRUE(until("document.getElementById('message-retry') !== null", 20s)) << text_of("#message-detail");
  click("message-retry");
  EXPECT_TRUE(outcome_shown("#page", "已请求重试")) << text_of("#page");
  // The service took the retry: the job was written again, and failed again
  // for the same reason.
  bool retried = false;
  for (int i = 0; i < 100 && !retried; ++i) {
    const json::Value now = record_where("messages", "list", "preview", words);
    retried = now.find("updated_at") && json::to_text(*now.find("updated_at")) != before &&
              *now.find("status") == json::Value("failed");
    if (!retried) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(retried) << console_text("messages", "list");
}

// Before the first run's voice: the failed message is retried again. An
// action's redraw keeps the message open in its details, with the outcome,
// and keeps a search; the failed message offers its Retry on its row too.
TEST_F(DesktopPagesTest, DetailsAndASearchStayThroughTheRedrawOfAnAction) {
  const std::string words = "请今天回电办公室。";
  const auto updated = [&] {
    const json::Value job = record_where("messages", "list", "preview", words);
    return job.find("updated_at") ? json::to_text(*job.find("updated_at")) : std::string();
  };
  ASSERT_TRUE(open("home", "#messages"));
  ASSERT_TRUE(open_row("#messages", words));
  ASSERT_TRUE(until("document.getElementById('message-retry') !== null", 20s)) << text_of("#message-detail");
  std::string before = updated();
  click("message-retry");
  for (int i = 0; i < 100 && updated() == before; ++i) std::this_thread::sleep_for(200ms);
  ASSERT_NE(updated(), before) << console_text("messages", "list");
  // The redraw the retry brought keeps the details open, and says the outcome there.
  ASSERT_TRUE(until("document.querySelector('#message-card .status') !== null && document.querySelector('#message-card .status')"
                    ".textContent.includes(window.Vurn.t('已请求重试'))", 20s))
      << text_of("#page");

  // The failed message is retried from its row among what waits.
  ASSERT_TRUE(until("[...document.querySelectorAll('#waiting tr')].some((r) => r.textContent.includes(" +
                    json::to_text(json::Value(words)) + ") && r.querySelector('button.retry'))", 20s))
      << text_of("#waiting");
  before = updated();
  run("[...document.querySelectorAll('#waiting tr')].find((r) => r.textContent.includes(" + json::to_text(json::Value(words)) +
      ") && r.querySelector('button.retry')).querySelector('button.retry').click(); return true;");
  for (int i = 0; i < 100 && updated() == before; ++i) std::this_thread::sleep_for(200ms);
  EXPECT_NE(updated(), before) << console_text("messages", "list");

  // A search stays through Mute and Unmute.
  fill("message-search", "回电");
  run("document.getElementById('message-search').form.requestSubmit(); return true;");
  for (const char* stored : {"\"muted\":true", "\"muted\":false"}) {
    click("mute");
    ASSERT_TRUE(console_until("settings", "get", stored));
    settle();
    EXPECT_EQ(run("return document.getElementById('message-search').value;"), json::Value("回电")) << stored;
    EXPECT_TRUE(until("[...document.querySelectorAll('#messages tbody tr')].length > 0 && [...document.querySelectorAll("
                      "'#messages tbody tr')].every((r) => r.textContent.includes('回电'))"))
        << stored << ": " << text_of("#messages");
  }
}

TEST_F(DesktopPagesTest, FirstRunChoosesTheSystemVoiceAndPlaysASample) {
  ASSERT_TRUE(open("home", "#step-voice-sample")) << text_of("#page");
  EXPECT_TRUE(until("document.getElementById('step-mail') !== null"));
  click("step-voice-sample");
  ASSERT_TRUE(console_until("settings", "get", "\"provider\":\"system\""));
  // The sample is a message of the built-in source.
  EXPECT_TRUE(console_until("messages", "list", "VURN")) << console_text("messages", "list");
  EXPECT_TRUE(until("document.querySelector('#home-status').textContent.includes('✓')")) << text_of("#home-status");
  // A typed text is spoken, and the page says it is queued, not "saved".
  fill("speech-text", "Tea is ready");
  click("speak");
  EXPECT_TRUE(outcome_shown("#home-status", "已加入播报队列")) << success_lines();
  EXPECT_EQ(success_lines().find(run("return window.Vurn.t('已保存');").as_string()), std::string::npos) << success_lines();
  EXPECT_TRUE(console_until("messages", "list", "Tea is ready"));
}

TEST_F(DesktopPagesTest, ACodingAgentsHookRegisteredFromTheHomePageReachesTheService) {
  ASSERT_TRUE(open("home", "#step-agent-claude")) << text_of("#first-run");
  click("step-agent-claude");
  const fs::path file = fs::path(home()) / ".claude" / "settings.json";
  for (int i = 0; i < 50 && !fs::exists(file); ++i) std::this_thread::sleep_for(200ms);
  auto written = json::parse(vurn::testing::read_file(file));
  ASSERT_TRUE(written) << vurn::testing::read_file(file);
  // Claude Code runs the hook of its Stop event as the file gives it.
  const json::Value* stop = written->find("hooks") ? written->find("hooks")->find("Stop") : nullptr;
  ASSERT_TRUE(stop && stop->is_array() && !stop->as_array().empty()) << json::to_text(*written);
  const json::Value* hooks = stop->as_array()[0].find("hooks");
  ASSERT_TRUE(hooks && hooks->is_array() && !hooks->as_array().empty());
  const json::Value& hook = hooks->as_array()[0];
  ASSERT_TRUE(hook.find("command") && hook.find("command")->is_string()) << json::to_text(hook);
  std::vector<std::string> words{hook.find("command")->as_string()};
  if (const json::Value* args = hook.find("args")) {
    for (const json::Value& arg : args->as_array()) words.push_back(arg.as_string());
  }
  const std::string command = piped(R"({"hook_event_name":"Stop","session_id":"s-1","cwd":"/srv/projects/greenhouse"})", words);
  TestEnvironment::output_of(command);
  EXPECT_TRUE(console_until("messages", "list", "greenhouse")) << command << "\n" << console_text("messages", "list");
  // The step is done: the home page no longer offers it.
  ASSERT_TRUE(open("home", "#first-run"));
  EXPECT_TRUE(until("document.getElementById('step-agent') === null")) << text_of("#first-run");
}

// After the sample and the agent's signal were heard, Replay last replays
// the signal, as the replay shortcut does, not the sample.
TEST_F(DesktopPagesTest, ReplayLastReplaysTheLastMessageHeard) {
  std::string signal;
  for (int i = 0; i < 150 && signal.empty(); ++i) {
    const json::Value job = record_where("messages", "list", "title", "Claude Code · greenhouse");
    if (job.find("status") && *job.find("status") == json::Value("completed")) signal = job.find("id")->as_string();
    else std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(signal.empty()) << console_text("messages", "list");
  ASSERT_TRUE(open("home", "#player-replay")) << text_of("#page");
  click("player-replay");
  // The signal is heard a second time.
  const std::string asked = json::to_text(json::Value(json::Object{{"id", json::Value(signal)}}));
  const auto heard = [&] {
    const json::Value detail = console_given(asked, "messages", "get");
    const json::Value* job = detail.find("job") ? detail.find("job") : &detail;
    const json::Value* history = job->find("playback_history");
    const json::Value* successes = history ? history->find("successes") : nullptr;
    return successes ? json::to_text(*successes) : json::to_text(detail);
  };
  for (int i = 0; i < 100 && heard() != "2"; ++i) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard(), "2") << text_of("#home-status");

  // Mute and unmute say so, and the settings hold it.
  for (const auto& [outcome, stored] : {std::pair{"已静音", "\"muted\":true"}, std::pair{"已取消静音", "\"muted\":false"}}) {
    click("mute");
    EXPECT_TRUE(outcome_shown("#home-status", outcome)) << success_lines();
    EXPECT_TRUE(console_until("settings", "get", stored));
  }
}

TEST_F(DesktopPagesTest, AReminderIsCreatedFromItsFormAndListedWithItsTime) {
  ASSERT_TRUE(open("reminders", "#reminder-create"));
  // The page's own limits: an empty text is marked beside its field and nothing is sent.
  fill("reminder-text", "");
  click("reminder-create");
  EXPECT_TRUE(until("document.getElementById('reminder-text-error').textContent !== ''"));
  EXPECT_EQ(console_text("reminders", "list"), "[]");

  fill("reminder-text", "Water the plants");
  settle();
  run("const e = document.getElementById('reminder-at'); e.value = window.Vurn.localInput(Date.now() + 7200000);"
      " e.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  click("reminder-create");
  ASSERT_TRUE(console_until("reminders", "list", "Water the plants"));
  ASSERT_TRUE(until("[...document.querySelectorAll('#reminder-list .reminder-text')].some((e) => e.textContent === "
                    "'Water the plants')"));
  const std::string time = text_of("#reminder-list .reminder-time");
  EXPECT_FALSE(time.empty());
  EXPECT_NE(time.find(':'), std::string::npos) << time;
}

// A reminder already spoken is over: its row offers no Cancel, while the
// row of a reminder still due does; both can be postponed.
TEST_F(DesktopPagesTest, ASpokenReminderOffersNoCancel) {
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      3000;
  const std::string made = TestEnvironment::output_of(piped(
      R"({"text":"Stretch your legs","at":)" + std::to_string(at) + "}",
      {app() + "/vurn", "--data-dir", data(), "--request-key", "spoken-1", "--params-stdin", "reminders", "create"}));
  // Heard on the null sink, then listed as spoken until it is marked handled.
  json::Value spoken;
  for (int i = 0; i < 300 && !(spoken.find("status") && *spoken.find("status") == json::Value("completed")); ++i) {
    spoken = record_where("reminders", "list", "text", "Stretch your legs");
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(spoken.find("status") && *spoken.find("status") == json::Value("completed"))
      << made << "\n" << console_text("reminders", "list");
  ASSERT_TRUE(open("reminders", "#reminder-list table"));
  const auto buttons_of = [](const std::string& needle) {
    return run("const row = [...document.querySelectorAll('#reminder-list tr')].find((r) => r.textContent.includes(" +
               json::to_text(json::Value(needle)) + ")); return row ? [...row.querySelectorAll('button')]"
               ".map((b) => b.textContent) : null;");
  };
  const auto labels = [](std::initializer_list<const char*> texts) {
    json::Array out;
    for (const char* text : texts) out.push_back(run("return window.Vurn.t(" + json::to_text(json::Value(text)) + ");"));
    return json::Value(std::move(out));
  };
  ASSERT_TRUE(until("[...document.querySelectorAll('#reminder-list tr')].some((r) => r.textContent.includes("
                    "'Stretch your legs') && r.textContent.includes(window.Vurn.word('completed')))"))
      << text_of("#reminder-list");
  EXPECT_EQ(json::to_text(buttons_of("Stretch your legs")), json::to_text(labels({"延后 10 分钟"})));
  EXPECT_EQ(json::to_text(buttons_of("Water the plants")), json::to_text(labels({"延后 10 分钟", "取消提醒"})));

  const std::string handled = json::to_text(json::Value(json::Object{
      {"id", *spoken.find("id")}, {"action", json::Value("handled")}, {"reminder_only", json::Value(true)}}));
  const std::string answer = TestEnvironment::output_of(piped(
      handled, {app() + "/vurn", "--data-dir", data(), "--request-key", "spoken-2", "--params-stdin", "call", "job_action"}));
  EXPECT_TRUE(console_until("reminders", "list", "Stretch your legs", false)) << answer;
}

TEST_F(DesktopPagesTest, ARecurringPlanIsCancelledFromItsEditor) {
  const std::string created = TestEnvironment::output_of(piped(
      R"({"batch":{"version":1,"batch_id":"stretch-1","plans":[{"key":"s","title":"Stretch","text":"Time to stretch",)" +
          daily_schedule() + "}]}}",
      {app() + "/vurn", "--data-dir", data(), "--request-key", "stretch-1", "--params-stdin", "reminders", "create-batch"}));
  ASSERT_TRUE(console_until("reminders", "plans", "Stretch")) << created;
  ASSERT_TRUE(open("reminders", "#reminder-plans table"));
  ASSERT_TRUE(open_row("#reminder-plans", "Stretch"));
  ASSERT_TRUE(until("document.getElementById('plan-cancel') !== null"));
  click("plan-cancel");
  EXPECT_TRUE(console_until("reminders", "plans", "\"cancelled\":true")) << text_of("#plan-editor") << console_text("reminders", "plans");
  EXPECT_TRUE(outcome_shown("#page .status", "计划已取消")) << text_of("#page .status");
}

TEST_F(DesktopPagesTest, ASourceIsAddedAndARefusalIsShownBesideItsField) {
  ASSERT_TRUE(open("sources", "#source-create"));
  // A blank name is marked beside its field and nothing is sent.
  const std::string before = console_text("sources", "list");
  fill("new-source-name", "   ");
  click("source-create");
  EXPECT_TRUE(until("document.getElementById('new-source-name-error').textContent !== ''"));
  EXPECT_EQ(console_text("sources", "list"), before);
  fill("new-source-name", "Build <b>server</b>");
  click("source-create");
  ASSERT_TRUE(console_until("sources", "list", "Build <b>server</b>"));
  EXPECT_TRUE(until("document.getElementById('new-source-token') !== null"));
  // The new source opens in its form; enabling it is saved.
  ASSERT_TRUE(until("document.getElementById('source-enabled') !== null"));
  set_checkbox("source-enabled", true);
  click("source-save");
  EXPECT_TRUE(source_until("Build <b>server</b>", "enabled", json::Value(true))) << console_text("sources", "list");
  EXPECT_TRUE(until("[...document.querySelectorAll('#source-list .source-name')].some((e) => e.textContent === "
                    "'Build <b>server</b>')"));
  EXPECT_EQ(run("return document.querySelectorAll('#page b').length;"), json::Value(0));
}

// A webhook source's token is replaced, the new one shown once, and the
// source deleted after its confirmation, each read back with the console.
TEST_F(DesktopPagesTest, AWebhookSourceHasItsTokenReplacedAndIsDeleted) {
  ASSERT_TRUE(open("sources", "#source-create"));
  fill("new-source-name", "Doorbell");
  click("source-create");
  ASSERT_TRUE(console_until("sources", "list", "Doorbell"));
  const auto hint = [] {
    const json::Value source = record_where("sources", "list", "name", "Doorbell");
    const json::Value* value = source.find("token_hint");
    return value && value->is_string() ? value->as_string() : std::string();
  };
  const std::string before = hint();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(until("document.getElementById('source-rotate') !== null"));
  click("source-rotate");
  for (int i = 0; i < 50 && hint() == before; ++i) std::this_thread::sleep_for(200ms);
  const std::string after = hint();
  ASSERT_NE(after, before) << text_of("#source-editor");
  EXPECT_TRUE(until("(document.querySelector('#source-token code') || {textContent: ''}).textContent.endsWith(" +
                    json::to_text(json::Value(after)) + ")"))
      << text_of("#source-editor");
  // The first click asks for the confirmation, the second deletes.
  settle();
  EXPECT_EQ(run("const b = document.getElementById('source-delete'); b.click(); b.click(); return true;"), json::Value(true));
  EXPECT_TRUE(outcome_shown("#page .status", "来源已删除")) << text_of("#page");
  EXPECT_TRUE(console_until("sources", "list", "Doorbell", false)) << text_of("#page");
}

// The built-in manual speech source offers nothing to change: its row has
// no Settings button (so no Save the service would refuse) and says why.
TEST_F(DesktopPagesTest, TheBuiltInManualSpeechSourceOffersNoSave) {
  ASSERT_TRUE(open("sources", "#source-list"));
  const json::Value name = run("const s = (await window.vurn.invoke('get_snapshot', {})).sources.find((x) => x.id === 'local-ui');"
                               " return window.Vurn.sourceName(s);");
  ASSERT_TRUE(name.is_string()) << json::to_text(name);
  const std::string row = "[...document.querySelectorAll('#source-list tr')].find((r) => r.textContent.includes(" +
                          json::to_text(name) + "))";
  ASSERT_TRUE(until(row + " !== undefined")) << text_of("#source-list");
  EXPECT_EQ(run("return " + row + ".querySelector('button') === null;"), json::Value(true)) << text_of("#source-list");
  EXPECT_EQ(run("return " + row + ".querySelector('.source-fixed').textContent === window.Vurn.t('这是内置的来源，没有可以更改的设置。');"),
            json::Value(true))
      << text_of("#source-list");
  EXPECT_EQ(run("return document.querySelectorAll('#source-editor button, #source-editor input').length;"), json::Value(0));
}

// Two applications chosen one after the other each become a notification
// source; the second save needs what the first one created.
TEST_F(DesktopPagesTest, NotificationApplicationsAreAddedOneAfterTheOther) {
  const fs::path folder = fs::path(home()) / "share" / "applications";
  fs::create_directories(folder);
  struct App {
    std::string id;
    std::string name;
    std::string control;
  };
  const App apps[] = {{"team-chat", "Team Chat", "app-team_chat"}, {"build-monitor", "Build Monitor", "app-build_monitor"}};
  for (const App& app : apps) {
    vurn::testing::write_file(folder / (app.id + ".desktop"),
                              "[Desktop Entry]\nType=Application\nName=" + app.name + "\nExec=true\n");
  }
  for (const auto& [id, name, control] : apps) {
    ASSERT_TRUE(open("sources", "#" + control)) << text_of("#notification-apps");
    click(control);
    click("notification-apps-save");
    EXPECT_TRUE(console_until("sources", "list", "\"bundle_id\":\"" + id + "\"")) << text_of("#notification-apps");
  }
  EXPECT_FALSE(record_where("sources", "list", "name", "Team Chat").is_null());
  EXPECT_FALSE(record_where("sources", "list", "name", "Build Monitor").is_null());
  // With nothing new ticked, the page says so and sends nothing.
  const std::string before = console_text("sources", "list");
  ASSERT_TRUE(open("sources", "#notification-apps-save"));
  click("notification-apps-save");
  EXPECT_TRUE(until("document.getElementById('notification-apps').textContent.includes(window.Vurn.t('请先勾选要添加的应用。'))"));
  EXPECT_EQ(console_text("sources", "list"), before);
}

// While "Receive desktop notifications" is off, the notification sources
// say that they receive nothing, on Sources and on Home, and the switch
// beside that notice turns it on.
TEST_F(DesktopPagesTest, NotificationSourcesSayTheyReceiveNothingWhileNotificationsAreOff) {
  ASSERT_NE(settings().find("\"notifications_enabled\":false"), std::string::npos) << settings();
  const std::string nothing = run("return window.Vurn.t('已启用，但收不到通知');").as_string();
  ASSERT_TRUE(open("sources", "#page .notifications-off .notifications-on")) << text_of("#page");
  EXPECT_TRUE(until("[...document.querySelectorAll('#source-list tr')].some((r) => r.textContent.includes('Team Chat')"
                    " && r.textContent.includes(" + json::to_text(json::Value(nothing)) + "))"))
      << text_of("#source-list");
  ASSERT_TRUE(open_row("#source-list", "Team Chat"));
  EXPECT_TRUE(until("document.querySelector('#source-editor .notifications-off') !== null")) << text_of("#source-editor");
  ASSERT_TRUE(open("home", "#home-sources"));
  EXPECT_TRUE(until("[...document.querySelectorAll('#home-sources li')].some((li) => li.textContent.includes('Team Chat')"
                    " && li.querySelector('.badge.warn'))"))
      << text_of("#home-sources");

  ASSERT_TRUE(open("sources", "#page .notifications-on"));
  run("document.querySelector('#page .notifications-on').click(); return true;");
  EXPECT_TRUE(console_until("settings", "get", "\"notifications_enabled\":true")) << text_of("#page");
  EXPECT_TRUE(outcome_shown("#page", "已开启接收桌面通知")) << text_of("#page");
  EXPECT_TRUE(until("document.querySelector('.notifications-off') === null && "
                    "![...document.querySelectorAll('#source-list tr')].some((r) => r.textContent.includes(" +
                    json::to_text(json::Value(nothing)) + "))"))
      << text_of("#page");
  ASSERT_TRUE(open("home", "#home-sources"));
  EXPECT_TRUE(until("![...document.querySelectorAll('#home-sources li')].some((li) => li.querySelector('.badge.warn')"
                    " && li.textContent.includes('Team Chat'))"))
      << text_of("#home-sources");

  // Off again from General, as the cases after this one found it.
  ASSERT_TRUE(open("system", "#general-notifications_enabled"));
  click("general-notifications_enabled");
  click("general-save");
  EXPECT_TRUE(console_until("settings", "get", "\"notifications_enabled\":false"));
}

TEST_F(DesktopPagesTest, TheCalendarAddressIsSavedAndRemoved) {
  ASSERT_TRUE(open("presence", "#calendar-ics-save"));
  fill("calendar-ics-value", "https://calendar.example.com/team.ics");
  click("calendar-ics-save");
  ASSERT_TRUE(console_until("secrets", "status", "\"calendar_ics\":{\"configured\":true")) << text_of("#page");
  ASSERT_TRUE(until("document.getElementById('calendar-ics-remove') !== null")) << text_of("#page");
  EXPECT_NE(text_of("#calendar-ics-value-help").find("calendar.example.com"), std::string::npos);
  click("calendar-ics-remove");
  EXPECT_TRUE(console_until("secrets", "status", "\"calendar_ics\":{\"configured\":false")) << text_of("#page");
  EXPECT_TRUE(until("document.getElementById('calendar-ics-remove') === null"));
}

// Each action says its own outcome, also after the redraw that it causes.
TEST_F(DesktopPagesTest, EachSaveOfTheGeneralPageAndTheTestSignalSayTheirOutcome) {
  // Whether the page's status line shows `text` once the redraw that the
  // stored change brings has run.
  const auto said_after_redraw = [](const std::string& text) {
    settle();
    return outcome_shown("#page .status", text);
  };
  ASSERT_TRUE(open("system", "#general-save"));
  fill("general-salutation", "Skipper");
  click("general-save");
  ASSERT_TRUE(console_until("settings", "get", "\"salutation\":\"Skipper\""));
  EXPECT_TRUE(said_after_redraw("已保存")) << text_of("#page");
  // A new language: the outcome in the new language.
  ASSERT_TRUE(choose_language("en"));
  EXPECT_TRUE(said_after_redraw("已保存")) << text_of("#page .status");
  ASSERT_TRUE(choose_language("zh"));
  EXPECT_TRUE(said_after_redraw("已保存")) << text_of("#page .status");

  // A shortcut saved, then emptied: the outcome names the action left unbound.
  ASSERT_TRUE(open("system", "#shortcut-save"));
  fill("shortcut-skip_current", "Control+Alt+J");
  click("shortcut-save");
  ASSERT_TRUE(console_until("settings", "get", "Control+Alt+J")) << text_of("#page");
  EXPECT_TRUE(said_after_redraw("已保存")) << text_of("#page");
  ASSERT_TRUE(open("system", "#shortcut-save"));
  fill("shortcut-skip_current", "");
  click("shortcut-save");
  ASSERT_TRUE(console_until("settings", "get", "Control+Alt+J", false)) << text_of("#page");
  settle();
  EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes(window.Vurn.t('这些操作现在没有快捷键：{0}',"
                    " window.Vurn.t('跳过当前')))"))
      << text_of("#page .status");

  // The test signal: its row arrives with the redraw, and the outcome stays.
  ASSERT_TRUE(open("agents", "#agent-test"));
  const std::string signals = "[...document.querySelectorAll('#page td')].filter((e) => e.textContent === window.Vurn.t('测试信号')).length";
  const json::Value before = run("return " + signals + ";");
  click("agent-test");
  ASSERT_TRUE(until(signals + " > " + json::to_text(before), 20s)) << text_of("#page");
  EXPECT_TRUE(outcome_shown("#agents-status", "测试信号已发送")) << text_of("#agents-status");
}

// A new webhook source starts off, with AI summaries off: its notice offers
// both steps in place, and its example works once they are done.
TEST_F(DesktopPagesTest, ANewWebhookSourceOffersTheStepsItsExampleNeeds) {
  ASSERT_TRUE(open("sources", "#source-create"));
  fill("new-source-name", "Garden sensor");
  click("source-create");
  ASSERT_TRUE(until("document.getElementById('new-source-token') !== null")) << text_of("#page");
  // The new source is listed beside its notice, and the field is ready for the next.
  EXPECT_EQ(run("return [...document.querySelectorAll('#source-list .source-name')].some((e) => e.textContent === 'Garden sensor');"),
            json::Value(true))
      << text_of("#source-list");
  EXPECT_EQ(run("return document.getElementById('new-source-name').value;"), json::Value(""));
  const json::Value example = run("const e = document.querySelector('#new-source-token pre'); return e ? e.textContent : '';");
  ASSERT_TRUE(example.is_string() && !example.as_string().empty()) << text_of("#page");
  const std::string request = example.as_string() + " -s -o /dev/null -w ' %{http_code}'";
  // Disabled, the source's requests are refused.
  EXPECT_NE(TestEnvironment::output_of(request).find("401"), std::string::npos);

  ASSERT_TRUE(until("document.querySelector('#new-source-token #source-step-enable') !== null")) << text_of("#page");
  click("source-step-enable");
  ASSERT_TRUE(source_until("Garden sensor", "enabled", json::Value(true))) << text_of("#page");
  EXPECT_TRUE(outcome_shown("#page .status", "来源已启用")) << text_of("#page");
  ASSERT_TRUE(until("document.querySelector('#new-source-token #source-step-summary') !== null")) << text_of("#page");
  EXPECT_EQ(run("return document.getElementById('source-step-enable') === null;"), json::Value(true));
  click("source-step-summary");
  ASSERT_TRUE(source_until("Garden sensor", "summary_enabled", json::Value(true))) << text_of("#page");
  EXPECT_TRUE(until("document.querySelector('#new-source-token #source-steps-done') !== null")) << text_of("#page");

  // The example as shown now posts a message of this source.
  EXPECT_NE(TestEnvironment::output_of(request).find("202"), std::string::npos) << request;
  const json::Value source = record_where("sources", "list", "name", "Garden sensor");
  ASSERT_TRUE(source.find("id") && source.find("id")->is_string()) << json::to_text(source);
  EXPECT_TRUE(console_until("messages", "list", "\"source_id\":\"" + source.find("id")->as_string() + "\""))
      << console_text("messages", "list");
  // Deleted again: its summaries, failing without an AI service, would keep
  // redrawing the pages of the cases after this one.
  settle();
  run("const b = document.getElementById('source-delete'); b.click(); b.click(); return true;");
  EXPECT_TRUE(console_until("sources", "list", "Garden sensor", false)) << text_of("#page");
}

// What cannot work on this computer is not offered, and the page says why
// where the control would be.
TEST_F(DesktopPagesTest, ControlsThatCannotWorkHereAreLeftOutWithTheirReason) {
  const auto offered = [](const std::string& label) {
    return run("return [...document.querySelectorAll('#page button')].some((b) => b.textContent === window.Vurn.t(" +
               json::to_text(json::Value(label)) + "));") == json::Value(true);
  };
  // No camera and no face profile: nothing to enrol, verify, reload or delete.
  ASSERT_TRUE(open("presence", "#presence-save"));
  ASSERT_TRUE(until("document.getElementById('face-no-camera') !== null", 20s)) << text_of("#page");
  for (const char* label : {"录入人脸", "立即核验", "重新载入档案", "删除人脸档案"}) EXPECT_FALSE(offered(label)) << label;
  // Linux reads notifications without an access request.
  ASSERT_TRUE(open("privacy", "#page h1"));
  ASSERT_TRUE(until("document.getElementById('permissions-note') !== null", 20s)) << text_of("#permissions");
  EXPECT_FALSE(offered("请求通知访问"));
  // No SMS source: nothing to check again.
  ASSERT_TRUE(open("sources", "#sms-none"));
  EXPECT_FALSE(offered("重新检查短信"));
  // A fresh install has no earlier version's data.
  ASSERT_TRUE(open("system", "#general-save"));
  EXPECT_EQ(run("return [...document.querySelectorAll('#page h2')].some((h) => h.textContent === window.Vurn.t('旧版本的数据'));"),
            json::Value(false));
  // No mailbox: no review to plan, and the way to add one.
  if (console_text("sources", "list").find("\"kind\":\"mail\"") == std::string::npos) {
    ASSERT_TRUE(open("mail-review", "#review-no-mailbox"));
    EXPECT_EQ(run("return document.getElementById('review-plan') === null;"), json::Value(true));
    EXPECT_TRUE(offered("添加邮件账户"));
  }
}

// Mute and its badge: the button stays where the user clicked it.
TEST_F(DesktopPagesTest, MuteStaysInPlaceWhenItsBadgeAppears) {
  ASSERT_TRUE(open("home", "#mute"));
  const std::string top = "return Math.round(document.getElementById('mute').getBoundingClientRect().top + window.scrollY);";
  for (const auto& [stored, badge] : {std::pair{"\"muted\":true", true}, std::pair{"\"muted\":false", false}}) {
    const json::Value before = run(top);
    click("mute");
    ASSERT_TRUE(console_until("settings", "get", stored));
    ASSERT_TRUE(until(std::string("document.getElementById('muted-badge') ") + (badge ? "!==" : "===") + " null")) << text_of("#page");
    EXPECT_EQ(run(top), before) << stored;
  }
}

// Home leads with what is spoken now and when it is quiet; a save keeps the
// page where the user is; a chosen option is read in full.
TEST_F(DesktopPagesTest, PagesKeepTheirPlaceAndShowTheirChoicesInFull) {
  ASSERT_TRUE(open("home", "#quiet-save"));
  ASSERT_TRUE(until("document.getElementById('messages') !== null")) << text_of("#page");
  EXPECT_EQ(run("return Boolean(document.getElementById('quiet-save').compareDocumentPosition("
                "document.getElementById('messages')) & Node.DOCUMENT_POSITION_FOLLOWING);"),
            json::Value(true));

  // A save at the foot of a long page: its button stays where it was clicked.
  ASSERT_TRUE(open("system", "#shortcut-save"));
  settle();
  const std::string where = "return Math.round(document.getElementById('shortcut-save').getBoundingClientRect().top);";
  run("document.getElementById('shortcut-save').scrollIntoView({block: 'end'}); return true;");
  ASSERT_EQ(run("return (document.scrollingElement.scrollTop + document.querySelector('main').scrollTop) > 0;"), json::Value(true))
      << "the page is not taller than the window";
  const json::Value before = run(where);
  click("shortcut-save");
  EXPECT_TRUE(outcome_shown("#page .status", "已保存")) << text_of("#page .status");
  settle();
  EXPECT_EQ(run(where), before);

  // Every select shows its chosen option whole, in both languages.
  const std::string cut =
      "return [...document.querySelectorAll('#page select')].filter((s) => s.offsetParent !== null && s.selectedOptions.length)"
      ".filter((s) => { const m = document.createElement('span'); m.style.font = getComputedStyle(s).font;"
      " m.style.whiteSpace = 'pre'; m.textContent = s.selectedOptions[0].text; document.body.append(m);"
      " const w = m.getBoundingClientRect().width; m.remove(); return w + 24 > s.clientWidth; })"
      ".map((s) => s.id + ': ' + s.selectedOptions[0].text + ' in ' + s.clientWidth + ' px');";
  for (const std::string language : {"en", "zh"}) {
    ASSERT_TRUE(choose_language(language));
    for (const std::string page : {"sources", "presence", "system", "speech", "mail-review", "reminders", "automation"}) {
      ASSERT_TRUE(open(page, "#page h1")) << page;
      settle();
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(json::to_text(run(cut)), "[]") << language << ": " << page;
    }
  }
}

// Under every page's title, what it shows first follows at once: no empty
// band (an outcome line with nothing to say) between them, in either language.
TEST_F(DesktopPagesTest, EveryPagesFirstCardFollowsItsTitle) {
  const std::string measure =
      "const h = document.querySelector('#page h1'); if (!h) return 'no title';"
      " const below = [...h.parentElement.children].filter((e) => e !== h && e.offsetParent !== null &&"
      " e.textContent.trim() !== '' && e.getBoundingClientRect().top >= h.getBoundingClientRect().bottom);"
      " if (!below.length) return 'nothing under the title';"
      " const first = below[0], gap = first.getBoundingClientRect().top - h.getBoundingClientRect().bottom;"
      " const size = parseFloat(getComputedStyle(document.documentElement).fontSize);"
      " return gap <= 1.5 * size ? 'ok' : Math.round(gap) + ' px above ' + first.tagName.toLowerCase() + '.' +"
      " first.className + ' (' + first.textContent.slice(0, 40) + ')';";
  const json::Value ids = run("return window.Vurn.pages.map((p) => p.id);");
  ASSERT_TRUE(ids.is_array() && !ids.as_array().empty()) << json::to_text(ids);
  for (const std::string language : {"en", "zh"}) {
    ASSERT_TRUE(choose_language(language));
    for (const json::Value& id : ids.as_array()) {
      ASSERT_TRUE(open(id.as_string(), "#page h1")) << id.as_string();
      settle();
      EXPECT_EQ(json::to_text(run(measure)), "\"ok\"") << language << ": " << id.as_string();
    }
  }
}

// The stopped banner's command, run as shown in a shell whose search path
// lacks the console program, reaches this window's service (here already
// running, so it says so rather than asking for a directory).
TEST_F(DesktopPagesTest, TheStoppedBannerGivesTheCommandThatStartsThisService) {
  ASSERT_TRUE(open("home", "#page h1"));
  const std::string shown = text_of("#start-command");
  EXPECT_EQ(shown, app() + "/vurn --data-dir '" + data() + "' service start");
  const std::string answer = TestEnvironment::output_of(piped("", {"sh", "-c", shown}));
  EXPECT_EQ(answer.find("No installed default"), std::string::npos) << answer;
  EXPECT_NE(answer.find("running"), std::string::npos) << answer;
  EXPECT_NE(console_text("settings", "get").find("\"output_language\""), std::string::npos);
}

// One language per page: the words of other systems are not shown, and a
// briefing made in the other language is titled in the page's.
TEST_F(DesktopPagesTest, PagesShowNoOtherSystemsWordsAndBriefingTitlesFollowTheLanguage) {
  ASSERT_TRUE(choose_language("en"));
  ASSERT_TRUE(open("privacy", "#page h1"));
  ASSERT_TRUE(until("document.querySelector('#permissions dl') !== null", 20s));
  const std::string shown = run("return document.body.innerText;").as_string();
  for (const char* word : {"Windows", "Full Disk Access", "Accessibility", "Input monitoring"}) {
    EXPECT_EQ(shown.find(word), std::string::npos) << word << " in " << text_of("#permissions");
  }
  // One spelling of a cancelled thing.
  EXPECT_EQ(run("return window.Vurn.t('计划已取消').includes(window.Vurn.word('cancelled').toLowerCase());"), json::Value(true))
      << run("return window.Vurn.t('计划已取消') + ' / ' + window.Vurn.word('cancelled');").as_string();
  const std::string titles = "return [window.Vurn.jobTitle({kind: 'briefing', title: '返回简报 · 10 条消息'}),"
                             " window.Vurn.jobTitle({kind: 'briefing', title: 'Return briefing · Messages: 10'}),"
                             " window.Vurn.jobTitle({kind: 'webhook', title: 'Return briefing · Messages: 10'})];";
  EXPECT_EQ(json::to_text(run(titles)),
            R"(["Return briefing · Messages: 10","Return briefing · Messages: 10","Return briefing · Messages: 10"])");
  ASSERT_TRUE(choose_language("zh"));
  EXPECT_EQ(json::to_text(run(titles)), R"(["返回简报 · 10 条消息","返回简报 · 10 条消息","Return briefing · Messages: 10"])");
}

TEST_F(DesktopPagesTest, ANumberOutsideItsLimitsIsRefusedInThePage) {
  ASSERT_TRUE(open("speech", "#speech-save"));
  const std::string before = console_text("settings", "get");
  fill("speech-speed", "5");
  click("speech-save");
  EXPECT_TRUE(until("document.getElementById('speech-speed-error').textContent.includes('0.5')"))
      << text_of("#speech-speed-error");
  EXPECT_EQ(run("return document.getElementById('speech-speed').getAttribute('aria-invalid');"), json::Value("true"));
  EXPECT_EQ(console_text("settings", "get"), before);
}

TEST_F(DesktopPagesTest, EveryPageSpeaksOneLanguageAndShowsNoRecords) {
  for (const std::string language : {"en", "zh"}) {
    ASSERT_TRUE(choose_language(language)) << language << ": " << text_of("#page .status");
    for (const std::string page : kPages) {
      ASSERT_TRUE(open(page, "#page h1")) << page;
      const std::string visible = run("return document.body.innerText;").as_string();
      EXPECT_EQ(visible.find("{\""), std::string::npos) << page << ": " << visible.substr(0, 400);
      EXPECT_EQ(visible.find("revision"), std::string::npos) << page;
      // Every control has a label or a name a screen reader reads.
      EXPECT_EQ(run("return [...document.querySelectorAll('#page input, #page select, #page textarea')]"
                    ".filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')).length;"),
                json::Value(0))
          << page;
      // Every button has a name, and the outcome lines are announced.
      EXPECT_EQ(run("return [...document.querySelectorAll('#page button')].filter((b) => !b.textContent.trim()"
                    " && !b.getAttribute('aria-label')).map((b) => b.id || b.outerHTML.slice(0, 80));"),
                json::Value(json::Array{}))
          << page;
      EXPECT_EQ(run("return [...document.querySelectorAll('#page .status')].filter((s) =>"
                    " s.getAttribute('aria-live') !== 'polite').length;"),
                json::Value(0))
          << page;
    }
    EXPECT_EQ(run("const b = document.getElementById('service-state'); return b.getAttribute('role');"),
              json::Value("alert"));
    EXPECT_EQ(run("return [...window.Vurn.missing].join(' | ');"), json::Value("")) << language;
  }
}

TEST_F(DesktopPagesTest, AMailAccountPassesItsConnectionTestAndItsReviewOpensAMail) {
  // The texts below are the Chinese ones, whatever an earlier case left.
  ASSERT_TRUE(choose_language("zh")) << text_of("#page .status");
  ASSERT_TRUE(open("mail-accounts", "#mail-name")) << text_of("#page");
  fill_mail_account("Work mail", "not the password");
  click("mail-test");
  ASSERT_TRUE(until("document.getElementById('mail-outcome').textContent.includes('✗')", 40s)) << text_of("#mail-outcome");
  // A failed test shows no success line anywhere on the page.
  EXPECT_EQ(success_lines(), "[]");
  fill("mail-password", env_of("IMAP_PASSWORD"));
  click("mail-test");
  ASSERT_TRUE(until("document.getElementById('mail-outcome').textContent.includes('✓')", 40s)) << text_of("#mail-outcome");
  EXPECT_EQ(console_text("sources", "list").find("Work mail"), std::string::npos) << "a test saves nothing";
  click("mail-save");
  ASSERT_TRUE(console_until("sources", "list", "Work mail")) << text_of("#mail-outcome");
  EXPECT_NE(console_text("sources", "list").find("\"kind\":\"mail\""), std::string::npos);
  ASSERT_TRUE(until("[...document.querySelectorAll('#page td')].some((e) => e.textContent === 'Work mail')", 20s))
      << text_of("#page");

  // A mail of yesterday, reviewed from the Mail review page.
  const std::string append = TestEnvironment::output_of(
      "python3 - <<'EOF'\n"
      "import email.utils, imaplib, os, ssl, time\n"
      "context = ssl.create_default_context(cafile=os.environ['IMAP_CA_FILE'])\n"
      "imap = imaplib.IMAP4_SSL('localhost', int(os.environ['IMAP_PORT']), ssl_context=context)\n"
      "imap.login(os.environ['IMAP_USER'], os.environ['IMAP_PASSWORD'])\n"
      "date = email.utils.formatdate(time.time() - 86400)\n"
      "mail = ('From: Sender <sender@example.com>\\r\\nSubject: Quarterly figures\\r\\nDate: ' + date +\n"
      "        '\\r\\n\\r\\nThe figures are in.\\r\\n').encode()\n"
      "status, _ = imap.append('INBOX', None, imaplib.Time2Internaldate(time.time() - 86400), mail)\n"
      "imap.logout()\n"
      "print(status)\n"
      "print(date)\n"
      "EOF");
  ASSERT_NE(append.find("OK"), std::string::npos) << append;
  ASSERT_TRUE(open("mail-review", "#review-plan"));
  // The new mail's change redraws the page: its form is read once drawn again.
  EXPECT_TRUE(until("(document.getElementById('review-source_id') || {textContent: ''}).textContent.includes('Work mail')"
                    " && document.getElementById('review-through') !== null"))
      << text_of("#page");
  // The range opens on the last week; an end before its start is refused.
  const json::Value shown = run("return document.getElementById('review-through').value;");
  const std::string today = shown.is_string() ? shown.as_string() : "";
  ASSERT_EQ(today.size(), 10u) << json::to_text(shown);
  fill("review-through", "2000-01-01");
  click("review-plan");
  EXPECT_TRUE(until("document.getElementById('review-through-error').textContent !== ''"));
  EXPECT_EQ(console_text("mail", "reviews").find("Work mail"), std::string::npos);
  fill("review-through", today);
  click("review-plan");
  ASSERT_TRUE(until("document.getElementById('review-start') !== null", 30s)) << text_of("#page");
  // Without an AI summary service the service refuses the start; the page
  // says why beside the Start button and leads to the AI settings.
  click("review-start");
  EXPECT_TRUE(until("(document.getElementById('review-start-refusal') || {}).textContent.includes("
                    "'请先在AI摘要设置中填写有效服务地址、模型与可用密钥')", 20s))
      << text_of("#review-run");
  EXPECT_TRUE(until("document.getElementById('review-open-ai') !== null"));
  ASSERT_TRUE(until("[...document.querySelectorAll('#review-items td.subject')].some((e) => "
                    "e.textContent === 'Quarterly figures')", 40s))
      << text_of("#review-run");
  // The mail's date in the page's one format, as every other time on it.
  // The second line the mail's script printed.
  const std::size_t line = append.find('\n') + 1;
  const std::string date = append.substr(line, append.find('\n', line) - line);
  EXPECT_EQ(run("const row = [...document.querySelectorAll('#review-items tr')].find((r) => r.textContent.includes("
                "'Quarterly figures')); return row.cells[2].textContent === window.Vurn.when(Date.parse(" +
                json::to_text(json::Value(date)) + "));"),
            json::Value(true))
      << date << " shown as " << text_of("#review-items tr:nth-child(1) td:nth-child(3)");
  run("document.querySelector('#review-items button.open').click(); return true;");
  EXPECT_TRUE(until("document.getElementById('review-body').textContent.includes('The figures are in.')", 40s))
      << text_of("#review-body");
}

// A save says what was saved: an account saved disabled is not called enabled.
TEST_F(DesktopPagesTest, AMailAccountSavedDisabledSaysSo) {
  ASSERT_TRUE(choose_language("zh")) << text_of("#page .status");
  ASSERT_TRUE(open("mail-accounts", "#page table"));
  const std::string enabled = run("return window.Vurn.t('已保存并启用。');").as_string();
  const std::string disabled = run("return window.Vurn.t('已保存；这个账户已停用，不会收取邮件。');").as_string();
  for (const bool on : {false, true}) {
    ASSERT_TRUE(open_row("#page", "Work mail")) << text_of("#page");
    ASSERT_TRUE(until("document.getElementById('mail-enabled') !== null")) << text_of("#mail-editor");
    if (run("return document.getElementById('mail-enabled').checked;") != json::Value(on)) click("mail-enabled");
    click("mail-save");
    EXPECT_TRUE(source_until("Work mail", "enabled", json::Value(on))) << on << ": " << text_of("#page");
    const std::string said = on ? enabled : disabled;
    const std::string other = on ? disabled : enabled;
    EXPECT_TRUE(until("document.getElementById('page').textContent.includes(" + json::to_text(json::Value(said)) + ")", 60s))
        << on << ": " << text_of("#page");
    EXPECT_EQ(text_of("#page").find(other), std::string::npos) << on << ": " << text_of("#page");
  }
}

TEST_F(DesktopPagesTest, TheSettingsFormsOfEachPageAreSaved) {
  // Each case: the page, the control filled, its value, the button, and
  // what the console's settings then hold.
  struct Case {
    const char* page;
    const char* control;
    const char* value;
    const char* save;
    const char* stored;
  };
  const Case cases[] = {
      {"ai", "ai-model", "gpt-4o-mini", "ai-save", "\"model\":\"gpt-4o-mini\""},
      {"ai", "ai-base_url", "https://llm.example.com/v1", "ai-save", "\"base_url\":\"https://llm.example.com/v1\""},
      {"presence", "presence-idle_seconds", "240", "presence-save", "\"idle_seconds\":240"},
      {"system", "general-salutation", "Captain", "general-save", "\"salutation\":\"Captain\""},
      {"system", "general-retention_days", "45", "general-save", "\"retention_days\":45"},
      {"speech", "speech-speed", "1.5", "speech-save", "\"speed\":1.5"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open(c.page, std::string("#") + c.save)) << c.page;
    fill(c.control, c.value);
    click(c.save);
    EXPECT_TRUE(console_until("settings", "get", c.stored)) << c.page << " " << c.control << ": "
                                                            << text_of("#page .status");
  }
  // A value the page refuses is shown beside its field and is not sent.
  ASSERT_TRUE(open("ai", "#ai-save"));
  fill("ai-base_url", "ftp://llm.example.com");
  click("ai-save");
  EXPECT_TRUE(until("document.getElementById('ai-base_url-error').textContent !== ''"));
  EXPECT_EQ(settings().find("ftp://"), std::string::npos);
  // The agents' preferences: a tick saved.
  const bool before = settings().find("\"include_project\":true") != std::string::npos;
  ASSERT_TRUE(open("agents", "#agent-prefs-save"));
  click("agent-pref-include_project");
  click("agent-prefs-save");
  EXPECT_TRUE(console_until("settings", "get", before ? "\"include_project\":false" : "\"include_project\":true"));
}

TEST_F(DesktopPagesTest, AnAutomationRuleIsSavedFromItsFormAndDeleted) {
  ASSERT_TRUE(open("automation", "#rule-new"));
  click("rule-new");
  ASSERT_TRUE(until("document.getElementById('rule-name') !== null"));
  fill("rule-name", "Log every message");
  fill("rule-executable", "/bin/true");
  fill("rule-timeout_seconds", "0");
  click("rule-save");
  EXPECT_TRUE(until("document.getElementById('rule-timeout_seconds-error').textContent !== ''"));
  fill("rule-timeout_seconds", "20");
  click("rule-save");
  ASSERT_TRUE(console_until("automations", "list", "Log every message")) << text_of("#rule-editor");
  EXPECT_NE(console_text("automations", "list").find("\"timeout_seconds\":20"), std::string::npos)
      << console_text("automations", "list");
  EXPECT_TRUE(until("[...document.querySelectorAll('#page td')].some((e) => e.textContent === 'Log every message')"));

  // Deleted from its editor.
  ASSERT_TRUE(open_row("#page", "Log every message"));
  ASSERT_TRUE(until("document.getElementById('rule-delete') !== null")) << text_of("#rule-editor");
  click("rule-delete");
  EXPECT_TRUE(console_until("automations", "list", "Log every message", false)) << console_text("automations", "list");
}

TEST_F(DesktopPagesTest, EveryPageShowsOnlyItsLanguageAndStatesAsWords) {
  // The mail account the new mail arrives through (an earlier case may have
  // added it), once it watches the inbox: mail that was there before the
  // watch began is not collected.
  if (console_text("sources", "list").find("\"kind\":\"mail\"") == std::string::npos) {
    ASSERT_TRUE(open("mail-accounts", "#mail-new"));
    click("mail-new");
    fill_mail_account("Work mail", env_of("IMAP_PASSWORD"));
    click("mail-save");
    ASSERT_TRUE(console_until("sources", "list", "Work mail")) << text_of("#mail-outcome");
  }
  const std::string watching =
      "const s = await window.Vurn.call('get_snapshot', {}); return Object.values((s.diagnostics || {}).mail || {})"
      ".some((v) => v === '已连接，等待新邮件' || v === '已建立新邮件监听，历史邮件不播报');";
  bool watched = false;
  for (int i = 0; i < 300 && !watched; ++i) {
    watched = run(watching) == json::Value(true);
    if (!watched) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(watched) << json::to_text(run("return (await window.Vurn.call('get_snapshot', {})).diagnostics;"));
  // A new mail: its sender line is the service's. The watch takes it in
  // when the server's notice comes, which a loaded machine delays; it is
  // listed as itself, or within the return briefing that a reopened delivery
  // makes of what waited, which carries its text but not its subject.
  const std::string append = append_mail("Budget approved", "The budget is approved.", 0);
  ASSERT_NE(append.find("OK"), std::string::npos) << append;
  bool arrived = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    arrived = console_text("messages", "list").find("The budget is approved.") != std::string::npos;
    if (!arrived) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(arrived) << console_text("messages", "list");
  // What this suite wrote, shown as written.
  const std::vector<std::string> content{"Tea is ready", "Water the plants", "Stretch", "Time to stretch",
                                         "Work mail", "Build <b>server</b>",
                                         "Log every message", "Quarterly figures", "Budget approved", "Captain",
                                         "greenhouse", "gpt-4o-mini", "Sender", "INBOX", "请今天回电办公室。", env_of("IMAP_USER"),
                                         env_of("IMAP_HOST"),
                                         // The project of the test signal sent from Coding assistants.
                                         "vurn"};
  // The faults of the page language in what the page shows now: texts of
  // the other language and raw state codes, the user's own texts aside (the
  // checker is shared with the pages demo).
  json::Array texts;
  for (const std::string& text : content) texts.emplace_back(text);
  const std::string checker =
      vurn::testing::read_file(fs::path(VURN_SOURCE_DIR) / "tests" / "tools" / "page_language_check.js");
  const auto language_faults = [&](const std::string& language) {
    return run("const LANGUAGE = " + json::to_text(json::Value(language)) + ", CONTENT = " +
               json::to_text(json::Value(texts)) + ";\n" + checker);
  };
  // Chinese last: the cases after this one read Chinese texts.
  for (const std::string language : {"en", "zh"}) {
    ASSERT_TRUE(choose_language(language)) << language << ": " << text_of("#page .status");

    // The mail server's refusal and its acceptance of a connection test.
    ASSERT_TRUE(open("mail-accounts", "#mail-new"));
    click("mail-new");
    fill_mail_account("Work mail", "not the password");
    click("mail-test");
    ASSERT_TRUE(until("document.getElementById('mail-outcome').textContent.includes('✗')", 40s)) << text_of("#mail-outcome");
    EXPECT_EQ(json::to_text(language_faults(language)), "[]") << language << ": refused mail test";
    fill("mail-password", env_of("IMAP_PASSWORD"));
    click("mail-test");
    ASSERT_TRUE(until("document.getElementById('mail-outcome').textContent.includes('✓')", 40s)) << text_of("#mail-outcome");
    EXPECT_EQ(json::to_text(language_faults(language)), "[]") << language << ": passed mail test";

    // The service's refusal of two shortcuts alike, and the permissions' note.
    ASSERT_TRUE(open("system", "#shortcut-toggle_mute"));
    fill("shortcut-check_and_speak", "Control+Alt+K");
    fill("shortcut-toggle_mute", "Control+Alt+K");
    run("document.getElementById('shortcut-toggle_mute').closest('form').querySelector('button.primary').click();"
        " return true;");
    EXPECT_TRUE(until("document.querySelector('#page .banner, #page .field-error:not(:empty)') !== null"))
        << text_of("#page");
    EXPECT_EQ(json::to_text(language_faults(language)), "[]") << language << ": refused shortcuts";

    // Every state and wait reason the records hold is shown as a word of
    // the page language, whether the page shows it as a state or a reason.
    EXPECT_EQ(run("const codes = ['pending_summary', 'queued', 'synthesizing', 'playing', 'paused', 'completed',"
                  " 'failed', 'interrupted', 'cancelled', 'skipped', 'expired', 'briefing_member', 'buffered',"
                  " 'summary_in_progress', 'summary_retry_scheduled', 'summary_retry_exhausted',"
                  " 'summary_needs_attention', 'summary_retry_requested', 'summary_queued_after_reload',"
                  " 'mail_refresh_in_progress', 'present', 'away', 'locked', 'idle', 'unknown', 'ready', 'running',"
                  " 'partial', 'pending', 'working', 'done', 'accepted', 'succeeded', 'outcome_unknown', 'loaded',"
                  " 'no_text', 'unreadable'];"
                  " const V = window.Vurn; const zh = /[\u3400-\u9fff]/;"
                  " return codes.filter((c) => V.word(c) === c || V.said(c) !== V.word(c)"
                  " || (V.lang() === 'en' ? zh.test(V.word(c)) || !/^[A-Z]/.test(V.word(c)) : !zh.test(V.word(c))))"
                  ".map((c) => c + ' → ' + V.word(c));"),
              json::Value(json::Array{}))
        << language;

    for (const std::string page : kPages) {
      ASSERT_TRUE(open(page, "#page h1")) << page;
      if (page == "privacy") {
        EXPECT_TRUE(until("document.querySelector('#permissions dl') !== null")) << page;
      }
      if (page == "home") {
        EXPECT_TRUE(until("document.querySelector('#waiting table') !== null")) << page;
        // The mail's sender line in the page language.
        const std::string sender = language == "en" ? "From: Sender" : "发件人：Sender";
        EXPECT_TRUE(until("[...document.querySelectorAll('#messages td.subject')].some((e) =>"
                          " e.textContent.includes('Budget') || e.textContent.includes('budget'))"))
            << text_of("#messages");
        EXPECT_EQ(run("return [...document.querySelectorAll('#messages td.subject')].filter((e) =>"
                      " e.textContent.includes('The budget is approved.') && !e.textContent.includes(" +
                      json::to_text(json::Value(sender)) + ")).map((e) => e.textContent);"),
                  json::Value(json::Array{}))
            << language;
      }
      EXPECT_EQ(json::to_text(language_faults(language)), "[]") << language << ": " << page;
    }
  }
}

// The system settings pages are offered only where the service finds its
// settings program, and the page says why not; a click starts the program
// at the panel.
TEST_F(DesktopPagesTest, TheSettingsPagesAreOfferedOnlyWhereASettingsProgramIsFound) {
  const std::string buttons = "document.querySelectorAll('#open-camera-settings, #open-notification-settings').length";
  ASSERT_TRUE(open("privacy", "#permissions .facts")) << text_of("#page");
  ASSERT_TRUE(until("document.getElementById('permissions-no-settings') !== null")) << text_of("#permissions");
  EXPECT_EQ(run("return document.getElementById('permissions-no-settings').textContent === window.Vurn.t("
                "'这台电脑上没有找到系统设置程序（GNOME 设置），无法从这里打开摄像头和通知设置。');"),
            json::Value(true))
      << text_of("#permissions");
  EXPECT_EQ(run("return " + buttons + ";"), json::Value(0));

  // A stand-in that records the panels it is started at.
  const std::string program = settings_bin() + "/gnome-control-center";
  vurn::testing::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" >>\"$0.panels\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(open("privacy", "#open-camera-settings")) << text_of("#permissions");
  EXPECT_EQ(run("return " + buttons + ";"), json::Value(2));
  EXPECT_EQ(run("return document.getElementById('permissions-no-settings') === null;"), json::Value(true));
  const auto panels_become = [&](const std::string& wanted) {
    for (int i = 0; i < 100 && vurn::testing::read_file(program + ".panels") != wanted; ++i) std::this_thread::sleep_for(100ms);
    return vurn::testing::read_file(program + ".panels");
  };
  click("open-camera-settings");
  EXPECT_EQ(panels_become("camera|"), "camera|");
  EXPECT_TRUE(outcome_shown("#page .status", "已打开系统设置")) << text_of("#page .status");
  click("open-notification-settings");
  EXPECT_EQ(panels_become("camera|notifications|"), "camera|notifications|");
  // The cases after this one see this computer as it is.
  fs::remove(program);
}

// A redraw that the user did not cause keeps the open editor and what was
// typed in it: a rule saved with the console program redraws the automation
// and mail account pages under their editors, and another action of the page
// (a reminder snoozed, a token replaced) reloads it under an editor with a
// field half typed, which is then saved as typed.
TEST_F(DesktopPagesTest, ARedrawKeepsTheOpenEditorAndWhatWasTypedInIt) {
  const auto console_write = [](const std::string& params, const std::string& key, const std::string& family,
                                const std::string& action) {
    return TestEnvironment::output_of(piped(params, {app() + "/vurn", "--data-dir", data(), "--request-key", key,
                                                     "--params-stdin", family, action}));
  };
  const auto save_rule = [&](const std::string& id, const std::string& name) {
    return console_write(R"({"rule":{"revision":0,"id":")" + id + R"(","name":")" + name +
                             R"(","trigger":"message.received","source_id":null,"enabled":false,)"
                             R"("executable":"/bin/true","args":[],"timeout_seconds":30}})",
                         "rule-" + id, "automations", "save");
  };
  const std::string saved = save_rule("5b0c7a52-8d0e-4a51-9c1e-1f4a7d2b0001", "Nightly backup");
  ASSERT_TRUE(console_until("automations", "list", "Nightly backup")) << saved;
  ASSERT_TRUE(open("automation", "#rule-new"));
  ASSERT_TRUE(open_row("#page", "Nightly backup"));
  ASSERT_TRUE(until("document.getElementById('rule-delete') !== null")) << text_of("#rule-editor");
  save_rule("5b0c7a52-8d0e-4a51-9c1e-1f4a7d2b0002", "Weekly report");
  ASSERT_TRUE(until("[...document.querySelectorAll('#page td')].some((e) => e.textContent === 'Weekly report')"))
      << text_of("#page");
  EXPECT_EQ(run("const e = document.getElementById('rule-name'); return e ? e.value : null;"), json::Value("Nightly backup"))
      << text_of("#rule-editor");

  // A new mail account's form (beside the account the mail case added; with
  // no account the page shows the form itself). The heading of this drawing
  // is marked; a redraw draws a new one.
  ASSERT_TRUE(open("mail-accounts", "#mail-new"));
  click("mail-new");
  ASSERT_TRUE(until("document.getElementById('mail-name') !== null"));
  EXPECT_EQ(run("document.querySelector('#page h1').dataset.drawing = 'before'; return true;"), json::Value(true));
  save_rule("5b0c7a52-8d0e-4a51-9c1e-1f4a7d2b0003", "Monthly invoices");
  EXPECT_TRUE(until("document.querySelector('#page h1').dataset.drawing === undefined")) << text_of("#page");
  EXPECT_EQ(run("return document.getElementById('mail-name') !== null;"), json::Value(true)) << text_of("#mail-editor");

  const std::string plan = console_write(
      R"({"batch":{"version":1,"batch_id":"walk-1","plans":[{"key":"w","title":"Evening walk","text":"Time for a walk",)" +
          daily_schedule() + "}]}}",
      "walk-1", "reminders", "create-batch");
  ASSERT_TRUE(console_until("reminders", "plans", "Evening walk")) << plan;
  const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                      (std::chrono::system_clock::now() + 3h).time_since_epoch()).count();
  const std::string reminder = console_write(R"({"text":"Call the plumber","at":)" + std::to_string(at) + "}",
                                             "plumber-1", "reminders", "create");
  ASSERT_TRUE(console_until("reminders", "list", "Call the plumber")) << reminder;
  const std::string row = "[...document.querySelectorAll('#reminder-list tr')].find((r) => r.textContent.includes('Call the plumber'))";
  ASSERT_TRUE(open("reminders", "#reminder-plans table"));
  ASSERT_TRUE(until(row + " !== undefined")) << text_of("#reminder-list");
  ASSERT_TRUE(open_row("#reminder-plans", "Evening walk"));
  ASSERT_TRUE(until("document.getElementById('plan-title') !== null"));
  fill("plan-title", "Evening walk by the river");
  EXPECT_EQ(run(row + ".querySelector('button').click(); return true;"), json::Value(true));
  EXPECT_TRUE(outcome_shown("#page", "已延后 10 分钟")) << text_of("#page");
  settle();
  EXPECT_EQ(run("const e = document.getElementById('plan-title'); return e ? e.value : null;"),
            json::Value("Evening walk by the river"))
      << text_of("#plan-editor");
  // What was kept is what is saved.
  EXPECT_EQ(run("document.querySelector('#plan-editor button.primary').click(); return true;"), json::Value(true));
  EXPECT_TRUE(console_until("reminders", "plans", "Evening walk by the river")) << text_of("#plan-editor");

  const std::string source = console_write(R"({"name":"Garden sensor","kind":"webhook"})", "garden-1", "sources", "create");
  ASSERT_TRUE(console_until("sources", "list", "Garden sensor")) << source;
  ASSERT_TRUE(open("sources", "#source-list"));
  ASSERT_TRUE(open_row("#source-list", "Garden sensor"));
  ASSERT_TRUE(until("document.getElementById('source-include_keywords') !== null")) << text_of("#source-editor");
  fill("source-include_keywords", "frost");
  click("source-rotate");
  EXPECT_TRUE(outcome_shown("#page", "令牌已更换")) << text_of("#page");
  settle();
  EXPECT_EQ(run("const e = document.getElementById('source-include_keywords'); return e ? e.value : null;"), json::Value("frost"))
      << text_of("#source-editor");
  click("source-save");
  EXPECT_TRUE(console_until("sources", "list", "\"include_keywords\":[\"frost\"]")) << text_of("#source-editor");
}

TEST_F(DesktopPagesTest, WhatThePageCanCheckIsRefusedBesideItsFieldAndNothingIsSent) {
  // Global shortcuts: one key with Control, Alt or Super.
  ASSERT_TRUE(open("system", "#shortcut-save"));
  const std::string before = settings();
  const struct {
    const char* value;
    const char* error;
  } shortcuts[] = {{"M", "⚠ 全局快捷键须包含 Control、Alt 或 Super"},
                   {"Shift+M", "⚠ 全局快捷键须包含 Control、Alt 或 Super"},
                   {"Control+", "⚠ 全局快捷键无效"},
                   {"Control+M+N", "⚠ 全局快捷键无效"}};
  for (const auto& c : shortcuts) {
    ASSERT_TRUE(open("system", "#shortcut-save"));
    set_checkbox("shortcut-enabled", true);
    fill("shortcut-toggle_mute", c.value);
    click("shortcut-save");
    EXPECT_TRUE(until("document.getElementById('shortcut-toggle_mute-error').textContent === " +
                      json::to_text(json::Value(c.error))))
        << c.value << ": " << text_of("#shortcut-toggle_mute-error");
    EXPECT_EQ(settings(), before) << c.value;
  }

  // A retention of 0 days says that the history is kept for ever.
  ASSERT_TRUE(open("system", "#general-save"));
  EXPECT_NE(text_of("#general-retention_days-help").find("0 表示永久保留"), std::string::npos)
      << text_of("#general-retention_days-help");
  fill("general-retention_days", "0");
  click("general-save");
  EXPECT_TRUE(console_until("settings", "get", "\"retention_days\":0"));

  // Quiet hours that start when they end are never quiet: refused.
  ASSERT_TRUE(open("home", "#quiet-save"));
  set_checkbox("quiet-quiet_schedule_enabled", true);
  fill("quiet-quiet_start", "08:00");
  fill("quiet-quiet_end", "08:00");
  click("quiet-save");
  EXPECT_TRUE(until("document.getElementById('quiet-quiet_end-error').textContent.includes('从不生效')"))
      << text_of("#quiet-quiet_end-error");
  EXPECT_EQ(settings().find("\"quiet_start\":\"08:00\""), std::string::npos);
  // Two different times are saved (and stay the user's while the history
  // is locked): an hour that starts two hours from now, so that the later
  // cases run outside it at any hour.
  const std::string quiet_start = local_time_of_day(2h);
  const std::string quiet_end = local_time_of_day(3h);
  fill("quiet-quiet_start", quiet_start);
  fill("quiet-quiet_end", quiet_end);
  click("quiet-save");
  EXPECT_TRUE(console_until("settings", "get", "\"quiet_end\":\"" + quiet_end + "\""));
  EXPECT_NE(settings().find("\"quiet_start\":\"" + quiet_start + "\""), std::string::npos);
  EXPECT_NE(settings().find("\"quiet_schedule_enabled\":true"), std::string::npos);

  // A rule's program: a full path in the page; a missing program or a
  // folder refused by the service, shown beside the field.
  ASSERT_TRUE(open("automation", "#rule-new"));
  const std::string rules = console_text("automations", "list");
  for (const std::string program : {"true", "/nonexistent/program", "/tmp"}) {
    ASSERT_TRUE(open("automation", "#rule-new"));
    click("rule-new");
    ASSERT_TRUE(until("document.getElementById('rule-name') !== null"));
    fill("rule-name", "Run " + program);
    fill("rule-executable", program);
    click("rule-save");
    EXPECT_TRUE(until("document.getElementById('rule-executable-error').textContent.includes('可执行文件')", 20s))
        << program << ": " << text_of("#rule-editor");
    // The reason alone, without a sentence that sends to the log.
    EXPECT_EQ(text_of("#rule-editor").find("日志"), std::string::npos) << program << ": " << text_of("#rule-editor");
    EXPECT_EQ(console_text("automations", "list"), rules) << program;
  }
}

TEST_F(DesktopPagesTest, AControlThatCannotWorkHereIsNotOffered) {
  const auto buttons = [] {
    return run("return [...document.querySelectorAll('#page button')].map((b) => b.textContent);");
  };
  const auto offered = [&](const std::string& name) {
    const json::Value all = buttons();
    for (const json::Value& b : all.is_array() ? all.as_array() : json::Array{}) {
      if (b == json::Value(name)) return true;
    }
    return false;
  };
  // No earlier version left keys or an appearance; the API port comes from
  // the service's own start, which the page cannot change.
  ASSERT_TRUE(open("system", "#general-save"));
  ASSERT_TRUE(until("[...document.querySelectorAll('#page td')].some((e) => e.textContent === 'VURN_API_PORT')"))
      << text_of("#page");
  EXPECT_FALSE(offered("清除覆盖"));
  EXPECT_NE(text_of("#page .override-fixed").find("启动服务的环境"), std::string::npos);
  EXPECT_FALSE(offered("迁移旧密钥"));
  EXPECT_FALSE(offered("采用旧外观"));
  // No paste into a key field, no import of an earlier version's key.
  for (const char* page : {"ai", "speech"}) {
    ASSERT_TRUE(open(page, "#page h1"));
    EXPECT_TRUE(until("document.querySelector('#page form') !== null"));
    EXPECT_FALSE(offered("粘贴")) << page;
    EXPECT_FALSE(offered("导入旧版本的密钥")) << page;
  }
  // A review of days without mail has nothing to start.
  ASSERT_TRUE(open("mail-review", "#review-plan"));
  fill("review-from", "2001-01-01");
  fill("review-through", "2001-01-02");
  click("review-plan");
  ASSERT_TRUE(until("document.querySelector('#review-run .card') !== null", 30s)) << text_of("#page");
  EXPECT_NE(text_of("#review-run").find("2001-01-01"), std::string::npos) << text_of("#review-run");
  EXPECT_EQ(run("return document.getElementById('review-start') === null;"), json::Value(true)) << text_of("#review-run");
  // Nor anything to cancel: it is not running.
  EXPECT_EQ(run("return document.getElementById('review-cancel') === null;"), json::Value(true)) << text_of("#review-run");
  EXPECT_EQ(console_text("mail", "reviews").find("\"state\":\"running\""), std::string::npos);
  // No camera here, so no preview.
  ASSERT_TRUE(open("presence", "#presence-save"));
  EXPECT_TRUE(until("document.querySelector('#page .loading') === null"));
  EXPECT_EQ(run("return document.getElementById('camera-preview-start') === null;"), json::Value(true))
      << json::to_text(page_->invoke("get_camera_devices", json::Value(json::Object{})));
}

TEST_F(DesktopPagesTest, AWebhookSourceShowsWhereToPostAndItsWaitingMessagesTurnOnSummaries) {
  ASSERT_TRUE(open("sources", "#source-create"));
  fill("new-source-name", "Nightly build");
  click("source-create");
  ASSERT_TRUE(until("document.getElementById('new-source-token') !== null"));
  const std::string shown = text_of("#new-source-token");
  const json::Value example = run("const e = document.querySelector('#new-source-token pre'); return e ? e.textContent : '';");
  ASSERT_TRUE(example.is_string());
  const std::string request = example.as_string();
  EXPECT_NE(request.find("/v1/events"), std::string::npos) << shown;
  EXPECT_NE(request.find("Authorization: Bearer "), std::string::npos) << shown;
  // The example, run as it stands, posts a message once the source is on.
  ASSERT_TRUE(until("document.getElementById('source-enabled') !== null"));
  set_checkbox("source-enabled", true);
  click("source-save");
  ASSERT_TRUE(source_until("Nightly build", "enabled", json::Value(true))) << console_text("sources", "list");
  const std::string posted = TestEnvironment::output_of(request + " -s -w ' %{http_code}'");
  EXPECT_NE(posted.find("202"), std::string::npos) << request << "\n" << posted;
  EXPECT_TRUE(console_until("messages", "list", "构建完成")) << console_text("messages", "list");

  // It waits because the source has AI summaries off; its row turns them on.
  ASSERT_TRUE(open("home", "#waiting"));
  EXPECT_TRUE(turn_summaries_on_from_home("Nightly build")) << text_of("#waiting") << console_text("sources", "list");
}

TEST_F(DesktopPagesTest, AFailedAgentRunAndTheMessagesSayWhatHappened) {
  const fs::path file = fs::path(home()) / ".claude" / "settings.json";
  auto written = json::parse(vurn::testing::read_file(file));
  ASSERT_TRUE(written) << "the hook is registered by an earlier case";
  const json::Value& hook = written->find("hooks")->find("StopFailure")->as_array()[0].find("hooks")->as_array()[0];
  std::vector<std::string> words{hook.find("command")->as_string()};
  if (const json::Value* args = hook.find("args")) {
    for (const json::Value& arg : args->as_array()) words.push_back(arg.as_string());
  }
  TestEnvironment::output_of(
      piped(R"({"hook_event_name":"StopFailure","session_id":"s-2","cwd":"/srv/projects/orchard"})", words));
  ASSERT_TRUE(console_until("messages", "list", "orchard")) << console_text("messages", "list");
  ASSERT_TRUE(open("agents", "#agent-test"));
  ASSERT_TRUE(until("[...document.querySelectorAll('#page td')].some((e) => e.textContent === 'orchard')", 20s))
      << text_of("#page");
  // The row is drawn before the run's state reaches it: waited for, then read.
  until("[...document.querySelectorAll('#page tr')].some((r) => r.cells.length > 2 &&"
        " [...r.cells].some((c) => c.textContent === 'orchard') && r.cells[2].textContent === '本轮出现错误')", 20s);
  const json::Value state = run("const row = [...document.querySelectorAll('#page tr')].find((r) =>"
                                " [...r.cells].some((c) => c.textContent === 'orchard'));"
                                " return row.cells[2].textContent;");
  EXPECT_EQ(state, json::Value("本轮出现错误"));
  // On Home the agent's message names the agent, and each Details button its message.
  ASSERT_TRUE(open("home", "#messages"));
  ASSERT_TRUE(until("[...document.querySelectorAll('#messages tr')].some((r) => r.textContent.includes('orchard'))", 20s));
  EXPECT_EQ(run("const row = [...document.querySelectorAll('#messages tr')].find((r) => r.textContent.includes('orchard'));"
                " return row.cells[1].textContent;"),
            json::Value("Claude Code · orchard"));
  // Its time in the one form of every time and date field: 2026-12-29 17:45.
  EXPECT_EQ(run("const row = [...document.querySelectorAll('#messages tr')].find((r) => r.textContent.includes('orchard'));"
                " return /^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$/.test(row.cells[0].textContent);"),
            json::Value(true))
      << text_of("#messages tr:nth-child(1) td");
  EXPECT_EQ(run("return [...document.querySelectorAll('#messages button.open')].some((b) =>"
                " b.getAttribute('aria-label') === '详情 · Tea is ready');"),
            json::Value(true))
      << run("return [...document.querySelectorAll('#messages button.open')].map((b) => b.getAttribute('aria-label')).join(' | ');")
             .as_string();
}

TEST_F(DesktopPagesTest, SpeechShowsOnlyTheChosenServiceAndATestSaysWhyItFailed) {
  // The system voice has no voice id, voice list, key or connection test.
  ASSERT_TRUE(console_until("settings", "get", "\"provider\":\"system\""));
  ASSERT_TRUE(open("speech", "#speech-save"));
  const std::string visible_js =
      "(id) => { const e = document.getElementById(id); return Boolean(e) && e.offsetParent !== null; }";
  const auto visible = [&](const std::string& id) {
    return run("return (" + visible_js + ")(" + json::to_text(json::Value(id)) + ");") == json::Value(true);
  };
  EXPECT_FALSE(visible("speech-voice_id"));
  EXPECT_FALSE(visible("key-minimax-value"));
  EXPECT_FALSE(visible("key-tts_openai-value"));
  EXPECT_FALSE(visible("speech-test"));
  EXPECT_EQ(run("return document.body.innerText.includes('MiniMax 音色') || document.body.innerText.includes('粘贴');"),
            json::Value(false));
  // Choosing MiniMax shows its voice and key (nothing is saved until Save).
  fill("speech-provider", "minimax");
  run("document.getElementById('speech-provider').dispatchEvent(new Event('change')); return true;");
  EXPECT_TRUE(visible("speech-voice_id"));
  EXPECT_TRUE(visible("key-minimax-value"));
  EXPECT_FALSE(visible("key-tts_openai-value"));
  EXPECT_TRUE(visible("speech-test"));

  // The AI connection test: a server that cannot be reached, then one that
  // refuses the key, each said as such.
  vurn::test::LoopbackHttpServer refusing;
  for (int i = 0; i < 8; ++i) refusing.add(vurn::test::ScriptedAnswer::of(401, R"({"error":{"message":"bad key"}})"));
  ASSERT_TRUE(console_until("settings", "get", "\"model\":\"gpt-4o-mini\""));
  const struct {
    std::string url;
    const char* said;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(vurn::testing::free_loopback_port()) + "/v1", "无法连接服务器"},
      {refusing.base_url() + "/v1", "服务器拒绝了密钥"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open("ai", "#ai-save"));
    fill("ai-base_url", c.url);
    click("ai-save");
    ASSERT_TRUE(console_until("settings", "get", c.url)) << text_of("#page .status");
    // A key is bound to the address it is saved for.
    ASSERT_TRUE(open("ai", "#key-summary-value"));
    fill("key-summary-value", "sk-not-a-real-key-for-" + c.url);
    run("document.getElementById('key-summary-value').closest('form').querySelector('button.primary').click(); return true;");
    ASSERT_TRUE(until("document.getElementById('ai-ready').textContent.includes('✓')", 20s)) << text_of("#ai-ready");
    // The change the key's save announces redraws the page once more.
    std::this_thread::sleep_for(1s);
    click("ai-test");
    EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes('" + std::string(c.said) + "')", 40s))
        << c.url << ": " << text_of("#page .status");
    EXPECT_EQ(text_of("#page .status").find("日志"), std::string::npos) << text_of("#page .status");
  }
  EXPECT_FALSE(refusing.requests().empty());

  // The speech test of the chosen service, OpenAI here, says the same.
  vurn::test::LoopbackHttpServer refusing_speech;
  for (int i = 0; i < 8; ++i) refusing_speech.add(vurn::test::ScriptedAnswer::of(401, R"({"error":{"message":"bad key"}})"));
  ASSERT_TRUE(open("speech", "#speech-save"));
  fill("speech-provider", "openai");
  click("speech-save");
  ASSERT_TRUE(console_until("settings", "get", "\"provider\":\"openai\""));
  ASSERT_TRUE(open("speech", "#speech-openai-save"));
  fill("speech-openai-base_url", refusing_speech.base_url() + "/v1");
  fill("speech-openai-model", "tts-1");
  click("speech-openai-save");
  ASSERT_TRUE(console_until("settings", "get", refusing_speech.base_url())) << text_of("#page");
  ASSERT_TRUE(open("speech", "#key-tts_openai-value"));
  fill("key-tts_openai-value", "sk-not-a-real-speech-key");
  run("document.getElementById('key-tts_openai-value').closest('form').querySelector('button.primary').click(); return true;");
  ASSERT_TRUE(until("document.getElementById('key-tts_openai-value-help').textContent.includes('✓')", 20s))
      << text_of("#page");
  std::this_thread::sleep_for(1s);
  click("speech-test");
  EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes('服务器拒绝了密钥')", 40s))
      << text_of("#page .status");
  EXPECT_FALSE(refusing_speech.requests().empty());
  ASSERT_TRUE(open("speech", "#speech-save"));
  fill("speech-provider", "system");
  click("speech-save");
  EXPECT_TRUE(console_until("settings", "get", "\"provider\":\"system\""));
}

// The AI test runs on the saved settings: unsaved changes are not passed
// off as tested; a server that answers 503 is said to, not sent to the log.
TEST_F(DesktopPagesTest, TheAiTestSaysWhichSettingsItTestsAndWhatTheServerAnswered) {
  vurn::test::LoopbackHttpServer unavailable;
  for (int i = 0; i < 8; ++i) unavailable.add(vurn::test::ScriptedAnswer::of(503, R"({"error":{"message":"busy"}})"));
  const std::string url = unavailable.base_url() + "/v1";
  ASSERT_TRUE(open("ai", "#ai-save"));
  fill("ai-base_url", url);
  fill("ai-model", "gpt-4o-mini");
  click("ai-save");
  ASSERT_TRUE(console_until("settings", "get", url)) << text_of("#page .status");
  ASSERT_TRUE(open("ai", "#key-summary-value"));
  fill("key-summary-value", "sk-not-a-real-key-for-the-503-server");
  run("document.getElementById('key-summary-value').closest('form').querySelector('button.primary').click(); return true;");
  ASSERT_TRUE(until("document.getElementById('ai-ready').textContent.includes('✓')", 20s)) << text_of("#ai-ready");
  std::this_thread::sleep_for(1s);

  // An address typed and not saved: the page says the saved settings are
  // what a test runs on, and tests nothing.
  fill("ai-base_url", "http://127.0.0.1:1/v1");
  click("ai-test");
  EXPECT_TRUE(outcome_shown("#page", "测试使用已保存的设置，表单中的更改还没有保存。请先保存，再测试连接。")) << text_of("#page");
  EXPECT_EQ(success_lines(), "[]");
  EXPECT_TRUE(unavailable.requests().empty());
  EXPECT_NE(settings().find(url), std::string::npos);

  ASSERT_TRUE(open("ai", "#ai-test"));
  click("ai-test");
  EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes(window.Vurn.t("
                    "'服务器返回了 {0}。请稍后再测试，或检查服务地址。', 503))", 40s))
      << text_of("#page .status");
  EXPECT_EQ(text_of("#page .status").find(run("return window.Vurn.t('打开日志文件夹');").as_string()), std::string::npos)
      << text_of("#page .status");
  EXPECT_FALSE(unavailable.requests().empty());
}

// A calendar address is shown with what reading it gave: not read while
// "Read the calendar" is off, and an address that cannot be reached as such.
TEST_F(DesktopPagesTest, TheCalendarAddressShowsWhetherItIsRead) {
  const auto help = [] { return text_of("#calendar-ics-value-help"); };
  ASSERT_TRUE(open("presence", "#calendar-save"));
  if (settings().find("\"calendar_enabled\":true") != std::string::npos) {
    set_checkbox("calendar-calendar_enabled", false);
    click("calendar-save");
    ASSERT_TRUE(console_until("settings", "get", "\"calendar_enabled\":false"));
  }
  ASSERT_TRUE(open("presence", "#calendar-ics-save"));
  fill("calendar-ics-value", "https://127.0.0.1:1/feed.ics");
  click("calendar-ics-save");
  ASSERT_TRUE(console_until("secrets", "status", "\"calendar_ics\":{\"configured\":true")) << text_of("#page");
  EXPECT_TRUE(until("document.getElementById('calendar-ics-value-help').textContent.includes("
                    "window.Vurn.t('“{0}”没有开启，这个地址不会被读取；勾选后保存即可读取。', window.Vurn.t('读取日历')))"))
      << help();
  EXPECT_EQ(help().find("✓"), std::string::npos) << help();

  // Read, it cannot be reached.
  ASSERT_TRUE(open("presence", "#calendar-save"));
  click("calendar-calendar_enabled");
  click("calendar-save");
  ASSERT_TRUE(console_until("settings", "get", "\"calendar_enabled\":true"));
  ASSERT_TRUE(open("presence", "#calendar-ics-value-help"));
  EXPECT_TRUE(until("document.getElementById('calendar-ics-value-help').textContent.includes("
                    "window.Vurn.t('{0}：无法访问日历地址，请检查链接', ''))", 60s))
      << help();
  EXPECT_NE(vurn::testing::read_file(fs::path(data()) / "logs" / "vurn-service.log").find("CALENDAR_ICS_FETCH_FAILED"),
            std::string::npos);

  // Left as found: no address, the calendar not read.
  ASSERT_TRUE(open("presence", "#calendar-ics-remove"));
  click("calendar-ics-remove");
  ASSERT_TRUE(console_until("secrets", "status", "\"calendar_ics\":{\"configured\":false"));
  ASSERT_TRUE(open("presence", "#calendar-save"));
  click("calendar-calendar_enabled");
  click("calendar-save");
  EXPECT_TRUE(console_until("settings", "get", "\"calendar_enabled\":false"));
}

// A code that speech said is listed as said (only a code held back from
// speech, of a mail or a text message, is masked, which the message store's
// tests hold), in its Details too.
TEST_F(DesktopPagesTest, ASpokenVerificationCodeIsListedAndShownAsSaid) {
  ASSERT_TRUE(choose_language("zh")) << text_of("#page .status");
  const std::string spoken = TestEnvironment::output_of(
      piped(R"({"text":"Your verification code is 482913, valid for 10 minutes."})",
            {app() + "/vurn", "--data-dir", data(), "--request-key", "code-1", "--params-stdin", "playback", "speak"}));
  ASSERT_TRUE(console_until("messages", "list", "Your verification code is 482913"))
      << spoken << "\n" << console_text("messages", "list");
  EXPECT_EQ(console_text("messages", "list").find("••••••"), std::string::npos) << console_text("messages", "list");

  // Home's list and its search show the text as it was spoken.
  const std::string row = "[...document.querySelectorAll('#messages tr')].find((r) => r.textContent.includes('verification code'))";
  for (const std::string search : {"", "482913"}) {
    ASSERT_TRUE(open("home", "#messages"));
    if (!search.empty()) {
      fill("message-search", search);
      run("document.querySelector('form[role=search] button[type=submit]').click(); return true;");
    }
    ASSERT_TRUE(until(row + " !== undefined && " + row + ".textContent.includes('482913')", 20s)) << search << ": " << text_of("#messages");
    EXPECT_EQ(text_of("#messages").find("••••••"), std::string::npos) << search << ": " << text_of("#messages");
  }

  // Its Details show it too: nothing there was held back.
  run("const r = " + row + "; r.querySelector('button.open').click(); return true;");
  EXPECT_TRUE(until("(document.getElementById('message-content') || {textContent: ''}).textContent.includes('482913')", 20s))
      << text_of("#message-detail");
  EXPECT_EQ(run("return document.getElementById('message-show') === null;"), json::Value(true)) << text_of("#message-detail");
}

// Home with a long history is a page a user takes in: about two window
// heights in either language, its lists showing their newest rows with the
// rest on request, its settings folded. A folded section opens on click, its
// control works, and it stays open through the redraw its action brings.
TEST_F(DesktopPagesTest, HomeWithALongHistoryFitsTwoWindowsAndItsFoldedControlsWork) {
  // Messages of a webhook whose AI summaries are off: they wait, and fill
  // both lists.
  const auto action = [](const std::string& key, const std::string& params, const std::string& family,
                         const std::string& name) {
    const std::string out = TestEnvironment::output_of(
        piped(params, {app() + "/vurn", "--data-dir", data(), "--request-key", key, "--params-stdin", family, name}));
    auto parsed = json::parse(out);
    const json::Value* value = parsed ? parsed->find("value") : nullptr;
    return value ? *value : json::Value(out);
  };
  const json::Value created = action("garden-create", R"({"name":"Garden sensors","kind":"webhook"})", "sources", "create");
  const json::Value* source = created.find("source");
  const json::Value* token = created.find("token");
  ASSERT_TRUE(source && token && token->is_string()) << json::to_text(created);
  json::Value enabled = *source;
  enabled.set("enabled", json::Value(true));
  action("garden-enable", json::to_text(json::Value(json::Object{{"source", enabled}})), "sources", "save");
  ASSERT_TRUE(source_until("Garden sensors", "enabled", json::Value(true))) << console_text("sources", "list");
  const json::Value port = run("const s = await window.Vurn.call('get_snapshot', {});"
                               " const bound = s.diagnostics && s.diagnostics.api_bound; return bound ? bound.port : null;");
  ASSERT_TRUE(port.is_number()) << json::to_text(port);
  const std::string posted = TestEnvironment::output_of(
      "for i in $(seq 1 30); do printf '{\"title\": \"Soil reading %s\", \"body\": \"Bed %s is dry: the soil moisture"
      " fell below twenty percent this morning, and the forecast gives no rain for the next three days.\"}' $i $i |"
      " curl -s -o /dev/null -w '%{http_code} ' -X POST http://127.0.0.1:" + json::to_text(port) +
      "/v1/events -H 'Authorization: Bearer " + token->as_string() +
      "' -H 'Content-Type: application/json' --data-binary @-; done");
  std::size_t accepted = 0;
  for (std::size_t at = posted.find("202"); at != std::string::npos; at = posted.find("202", at + 3)) ++accepted;
  ASSERT_EQ(accepted, 30u) << posted;
  ASSERT_TRUE(console_until("messages", "list", "Soil reading 30")) << console_text("messages", "list");

  // The whole document's height, once the page stopped growing (the coding
  // agents' step arrives after the page is drawn).
  const auto number = [](const json::Value& v) { return v.is_number() ? std::stod(json::to_text(v)) : -1.0; };
  const auto height = [&] {
    json::Value last;
    for (int i = 0; i < 20; ++i) {
      settle();
      std::this_thread::sleep_for(300ms);
      const json::Value now = run("return Math.max(document.documentElement.scrollHeight,"
                                  " document.querySelector('main').scrollHeight);");
      if (now == last) break;
      last = now;
    }
    return number(last);
  };
  const std::string shown_rows = "[...document.querySelectorAll('#waiting tbody tr, #messages tbody tr')]"
                                 ".filter((r) => r.checkVisibility()).length";
  for (const std::string language : {"en", "zh"}) {
    ASSERT_TRUE(choose_language(language)) << language;
    ASSERT_TRUE(open("home", "#messages")) << language;
    ASSERT_TRUE(until("document.querySelector('#waiting table') && document.querySelector('#messages table')"))
        << text_of("#page");
    const double window_height = number(run("return window.innerHeight;"));
    EXPECT_LE(height(), 2 * window_height)
        << language << ": Home in a window " << window_height << " px tall: "
        << json::to_text(run("return [...document.querySelectorAll('#page > div > *')].map((e) =>"
                             " (e.id || e.querySelector('h2') && e.querySelector('h2').textContent || e.tagName) + ' ' + e.offsetHeight);"));

    // Each list shows its newest rows; Show more shows the rest.
    for (const std::string list : {"waiting", "messages"}) {
      const std::string rows = "[...document.querySelectorAll('#" + list + " tbody tr')].filter((r) => r.checkVisibility())";
      EXPECT_EQ(json::to_text(run("return " + rows + ".length;")), "5") << language << ": " << list;
      EXPECT_NE(text_of("#" + list + " tbody tr").find("Soil reading 30"), std::string::npos) << language << ": " << list;
      click(list + "-more");
      EXPECT_TRUE(until("[...document.querySelectorAll('#" + list + " tbody tr')].every((r) => r.checkVisibility())"))
          << language << ": " << list << " shows " << json::to_text(run("return " + rows + ".length;")) << " rows";
    }
  }
  // Leaving Home and coming back shows the short lists again.
  ASSERT_TRUE(open("system", "#general-save"));
  ASSERT_TRUE(open("home", "#messages"));
  ASSERT_TRUE(until("document.querySelector('#waiting table') && document.querySelector('#messages table')"));
  EXPECT_EQ(json::to_text(run("return " + shown_rows + ";")), "10");

  // Quiet hours are folded: a click opens them, and their save reaches the
  // service and leaves them open. Switched and switched back, so that the
  // cases after this one find them as they were.
  // Times two hours from now, outside the quiet hours at any hour.
  const bool quiet_on = settings().find("\"quiet_schedule_enabled\":true") != std::string::npos;
  const std::string quiet_start = local_time_of_day(2h);
  const std::string quiet_end = local_time_of_day(3h);
  for (const bool on : {!quiet_on, quiet_on}) {
    EXPECT_EQ(run("return document.getElementById('quiet-save').checkVisibility() === false;"), json::Value(true)) << "unfolded";
    click("quiet-fold-open");
    ASSERT_TRUE(until("document.getElementById('quiet-save').checkVisibility()")) << text_of("#quiet-fold");
    set_checkbox("quiet-quiet_schedule_enabled", on);
    fill("quiet-quiet_start", quiet_start);
    fill("quiet-quiet_end", quiet_end);
    click("quiet-save");
    EXPECT_TRUE(console_until("settings", "get", std::string("\"quiet_schedule_enabled\":") + (on ? "true" : "false")));
    EXPECT_TRUE(until("document.getElementById('quiet-fold').open && document.querySelector('#quiet-fold-open')"
                      ".textContent.includes(" + json::to_text(json::Value(on ? quiet_start : "未开启")) + ")"))
        << on << ": " << text_of("#quiet-fold-open");
    // Folded again for the next round, as a user would close it.
    click("quiet-fold-open");
    ASSERT_TRUE(until("!document.getElementById('quiet-fold').open"));
  }

  // Speak a text is folded too; opened, it speaks the text.
  EXPECT_EQ(run("return document.getElementById('speak').checkVisibility() === false;"), json::Value(true));
  click("speak-fold-open");
  ASSERT_TRUE(until("document.getElementById('speak').checkVisibility()")) << text_of("#speak-fold");
  fill("speech-text", "Ring the garden bell");
  click("speak");
  EXPECT_TRUE(console_until("messages", "list", "Ring the garden bell"));
  EXPECT_TRUE(until("document.getElementById('speak-fold').open"));
}

// Last: it locks and unlocks the history.
TEST_F(DesktopPagesTest, TheHistoryPasswordIsSetTheHistoryClearedLockedAndUnlocked) {
  ASSERT_TRUE(open("privacy", "#history-password-save"));
  fill("history-new-password", "short");
  fill("history-new-again", "short");
  click("history-password-save");
  EXPECT_TRUE(until("document.getElementById('history-new-password-error').textContent !== ''"));
  fill("history-new-password", "a long password");
  fill("history-new-again", "a long password");
  click("history-password-save");
  ASSERT_TRUE(console_until("history", "status", "\"enabled\":true"));
  // Change password with both fields empty keeps the password; a mistake
  // after the save shows no success line beside it.
  ASSERT_TRUE(until("document.getElementById('history-remove-password') !== null")) << text_of("#page");
  click("history-password-save");
  EXPECT_TRUE(until("document.getElementById('history-new-password-error').textContent !== ''"));
  EXPECT_EQ(success_lines(), "[]");
  fill("history-new-password", "another long password");
  fill("history-new-again", "a different password");
  click("history-password-save");
  EXPECT_TRUE(until("document.getElementById('history-new-again-error').textContent !== ''"));
  EXPECT_EQ(success_lines(), "[]");
  // Removing asks for the password in force; a wrong one removes nothing.
  fill("history-current-password", "not the password");
  click("history-remove-password");
  EXPECT_TRUE(until("document.getElementById('history-current-password-error').textContent !== ''"));
  EXPECT_EQ(text_of("#page").find("日志"), std::string::npos) << text_of("#page");
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(console_text("history", "status").find("\"enabled\":true"), std::string::npos);

  // The window's connection is unlocked, the console's is not.
  const auto listed = [] { return json::to_text(page_->invoke("get_messages", json::Value(json::Object{{"query", json::Value(json::Object{})}}))); };
  ASSERT_TRUE(until("document.getElementById('history-clear') !== null"));
  EXPECT_NE(listed().find("Tea is ready"), std::string::npos) << listed();
  ChildProcess locked_out(app() + "/vurn", {"--data-dir", data(), "messages", "list"}, env(), home());
  EXPECT_NE(locked_out.wait(30s), 0);
  EXPECT_NE(locked_out.err().find("history_locked"), std::string::npos) << locked_out.err();
  // Clearing asks for the confirmation first; the spoken messages go, the
  // pending reminder stays.
  click("history-clear");
  EXPECT_TRUE(until("[...document.querySelectorAll('.field-error')].some((e) => e.textContent.includes('请先勾选确认'))"))
      << text_of("#page");
  EXPECT_NE(listed().find("Tea is ready"), std::string::npos);
  click("clear-confirm");
  click("history-clear");
  for (int i = 0; i < 50 && listed().find("Tea is ready") != std::string::npos; ++i) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listed().find("Tea is ready"), std::string::npos) << listed();
  EXPECT_NE(listed().find("Water the plants"), std::string::npos) << listed();

  ASSERT_TRUE(until("document.getElementById('history-lock') !== null"));
  click("history-lock");
  ASSERT_TRUE(until("document.getElementById('history-unlock') !== null"));
  EXPECT_TRUE(console_until("history", "status", "\"locked\":true"));
  // No face profile, so no face unlock.
  EXPECT_EQ(run("return document.getElementById('history-unlock-face') === null;"), json::Value(true));
  // The settings pages show no defaults in place of the user's settings
  // (the quiet hours are on): they ask to unlock.
  const std::pair<const char*, const char*> forms[] = {{"home", "quiet-save"},          {"speech", "speech-save"},
                                                       {"ai", "ai-save"},               {"presence", "presence-save"},
                                                       {"system", "general-save"},      {"agents", "agent-prefs-save"},
                                                       {"sources", "source-create"},    {"automation", "rule-new"},
                                                       {"reminders", "reminder-create"}, {"mail-review", "review-plan"}};
  for (const auto& [page, control] : forms) {
    ASSERT_TRUE(open(page, "#page h1")) << page;
    EXPECT_TRUE(until("document.querySelector('#page .locked-settings') !== null", 20s)) << page << ": " << text_of("#page");
    EXPECT_EQ(run("return document.getElementById('" + std::string(control) + "') === null;"), json::Value(true)) << page;
  }
  // A locked history is a normal state: no page shows a failure for it, and
  // none says it twice.
  for (const std::string page : kPages) {
    if (page == "privacy") continue;
    ASSERT_TRUE(open(page, "#page h1")) << page;
    settle();
    EXPECT_EQ(run("return document.querySelectorAll('#page .banner').length;"), json::Value(0)) << page << ": " << text_of("#page");
    EXPECT_EQ(run("return document.querySelectorAll('#page .locked-settings').length;"), json::Value(1)) << page;
  }
  EXPECT_NE(text_of("#page .locked-settings").find("解锁后才能查看和修改设置"), std::string::npos);
  ASSERT_TRUE(open("privacy", "#history-unlock"));
  EXPECT_NE(listed().find("history_locked"), std::string::npos) << listed();
  // The service's refusal is shown beside the field, in the page's words.
  fill("history-password", "wrong password");
  click("history-unlock");
  EXPECT_TRUE(until("document.getElementById('history-password-error').textContent.includes('密码不正确')"))
      << text_of("#history-password-error");
  EXPECT_EQ(text_of("#page").find("日志"), std::string::npos) << text_of("#page");
  // The password unlocks the history again, and the pending reminder shows.
  fill("history-password", "a long password");
  click("history-unlock");
  ASSERT_TRUE(until("document.getElementById('history-clear') !== null")) << text_of("#page");
  EXPECT_NE(listed().find("Water the plants"), std::string::npos) << listed();
  EXPECT_TRUE(outcome_shown("#page .status", "已解锁")) << success_lines();

  // With the password in force the removal goes through.
  fill("history-current-password", "a long password");
  click("history-remove-password");
  EXPECT_TRUE(console_until("history", "status", "\"enabled\":false")) << text_of("#page");
}

// Clicks, in the row of `container` whose text holds `needle`, the button
// whose text is the page's `label` (the Chinese text, in the page language).
std::string click_in_row(const std::string& container, const std::string& needle, const std::string& label) {
  return "const row = [...document.querySelectorAll(" + json::to_text(json::Value(container + " tr")) +
         ")].find((r) => r.textContent.includes(" + json::to_text(json::Value(needle)) +
         ")); const b = row && [...row.querySelectorAll('button')].find((e) => e.textContent === window.Vurn.t(" +
         json::to_text(json::Value(label)) + ")); if (!b) return false; b.click(); return true;";
}

// A reminder due tomorrow, postponed from its row, moves ten minutes after
// its own time: postponing never brings it forward.
TEST_F(DesktopPagesTest, PostponingAReminderDueTomorrowMovesItLater) {
  const std::int64_t at =
      (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
       25 * 3600) * 1000;
  const std::string made = TestEnvironment::output_of(piped(
      R"({"text":"Renew the passport","at":)" + std::to_string(at) + "}",
      {app() + "/vurn", "--data-dir", data(), "--request-key", "postpone-1", "--params-stdin", "reminders", "create"}));
  ASSERT_TRUE(console_until("reminders", "list", "Renew the passport")) << made;
  ASSERT_TRUE(open("reminders", "#reminder-list table"));
  bool clicked = false;
  for (int i = 0; i < 20 && !clicked; ++i) {
    settle();
    clicked = run(click_in_row("#reminder-list", "Renew the passport", "延后 10 分钟")) == json::Value(true);
    if (!clicked) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(clicked) << text_of("#reminder-list");
  EXPECT_TRUE(outcome_shown("#page", "已延后 10 分钟")) << text_of("#page");
  json::Value after;
  for (int i = 0; i < 50; ++i) {
    after = record_where("reminders", "list", "text", "Renew the passport");
    if (after.find("ready_at") && json::to_text(*after.find("ready_at")) != std::to_string(at)) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(after.find("ready_at")) << console_text("reminders", "list");
  EXPECT_EQ(json::to_text(*after.find("ready_at")), std::to_string(at + 600000)) << json::to_text(after);
}

// Deleting the source a rule is bound to says what becomes of the rule; the
// rule shows that its source is gone, its save names the source field and
// sends nothing, and another source (here all of them) can be chosen.
TEST_F(DesktopPagesTest, ARuleWhoseSourceIsDeletedSaysSoAndOffersAnother) {
  const std::string made = TestEnvironment::output_of(piped(R"({"name":"Doorbell","kind":"webhook"})",
      {app() + "/vurn", "--data-dir", data(), "--request-key", "doorbell-1", "--params-stdin", "sources", "create"}));
  ASSERT_TRUE(console_until("sources", "list", "Doorbell")) << made;
  const json::Value source = record_where("sources", "list", "name", "Doorbell");
  ASSERT_TRUE(source.find("id") && source.find("id")->is_string()) << console_text("sources", "list");
  const std::string source_id = source.find("id")->as_string();

  ASSERT_TRUE(open("automation", "#rule-new"));
  click("rule-new");
  ASSERT_TRUE(until("document.getElementById('rule-source_id') !== null"));
  fill("rule-name", "Doorbell log");
  fill("rule-source_id", source_id);
  fill("rule-executable", "/bin/true");
  click("rule-save");
  ASSERT_TRUE(console_until("automations", "list", source_id)) << text_of("#rule-editor");
  const auto rule = [] { return record_where("automations", "list", "name", "Doorbell log"); };
  const auto revision_of = [&] {
    const json::Value now = rule();
    return now.find("revision") ? json::to_text(*now.find("revision")) : json::to_text(now);
  };
  const std::string revision = revision_of();

  // The delete names the rule and what becomes of it.
  ASSERT_TRUE(open("sources", "#source-list"));
  ASSERT_TRUE(open_row("#source-list", "Doorbell"));
  ASSERT_TRUE(until("document.getElementById('source-delete') !== null"));
  click("source-delete");
  EXPECT_TRUE(until("document.querySelector('#page').textContent.includes('Doorbell log')")) << text_of("#page");
  click("source-delete");
  ASSERT_TRUE(console_until("sources", "list", source_id, false));
  EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes(window.Vurn.t("
                    "'来源已删除。只针对它的规则不再运行：{0}。请在“自动化”中为它们选择其他来源，或删除它们。', '“Doorbell log”'))"))
      << text_of("#page .status");

  // Automation shows the rule as not running, and its editor says why.
  ASSERT_TRUE(open("automation", "#rule-new"));
  const std::string row = "[...document.querySelectorAll('#page tr')].find((r) => r.textContent.includes('Doorbell log'))";
  EXPECT_TRUE(until(row + ".querySelector('.rule-source-gone') !== null")) << text_of("#page");
  EXPECT_EQ(run("return " + row + ".textContent.includes(window.Vurn.t('启用'));"), json::Value(false));
  ASSERT_TRUE(open_row("#page", "Doorbell log"));
  ASSERT_TRUE(until("document.getElementById('rule-source-gone') !== null")) << text_of("#rule-editor");
  EXPECT_EQ(text_of("#rule-source_id").find(source_id), std::string::npos) << text_of("#rule-source_id");
  click("rule-save");
  EXPECT_TRUE(until("document.getElementById('rule-source_id-error').textContent !== ''")) << text_of("#rule-editor");
  EXPECT_EQ(text_of("#rule-executable-error"), "");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(revision_of(), revision) << "nothing is sent";
  // Another choice is saved.
  fill("rule-source_id", "");
  click("rule-save");
  EXPECT_TRUE(console_until("automations", "list", source_id, false)) << text_of("#rule-editor");
  ASSERT_TRUE(open("automation", "#rule-new"));
  ASSERT_TRUE(open_row("#page", "Doorbell log"));
  ASSERT_TRUE(until("document.getElementById('rule-delete') !== null"));
  click("rule-delete");
  EXPECT_TRUE(console_until("automations", "list", "Doorbell log", false));
}

// A plan cancelled elsewhere while its editor is open: the editor says it
// is cancelled and offers no save, and the plan's row no longer offers Edit.
TEST_F(DesktopPagesTest, ACancelledPlanOffersNoEditAndSaysWhy) {
  const std::string created = TestEnvironment::output_of(piped(
      R"({"batch":{"version":1,"batch_id":"evening-tea","plans":[{"key":"t","title":"Evening tea","text":"Time for tea",)" +
          daily_schedule() + "}]}}",
      {app() + "/vurn", "--data-dir", data(), "--request-key", "evening-tea", "--params-stdin", "reminders", "create-batch"}));
  ASSERT_TRUE(console_until("reminders", "plans", "Evening tea")) << created;
  const json::Value plan = record_where("reminders", "plans", "title", "Evening tea");
  ASSERT_TRUE(plan.find("id") && plan.find("id")->is_string()) << console_text("reminders", "plans");
  ASSERT_TRUE(open("reminders", "#reminder-plans table"));
  ASSERT_TRUE(open_row("#reminder-plans", "Evening tea"));
  ASSERT_TRUE(until("document.getElementById('plan-title') !== null"));
  const std::string cancelled = TestEnvironment::output_of(piped(
      json::to_text(json::Value(json::Object{{"id", *plan.find("id")}, {"action", json::Value("cancel")}})),
      {app() + "/vurn", "--data-dir", data(), "--request-key", "evening-tea-cancel", "--params-stdin", "reminders",
       "plan-action"}));
  bool over = false;
  for (int i = 0; i < 50 && !over; ++i) {
    const json::Value now = record_where("reminders", "plans", "title", "Evening tea");
    over = now.find("cancelled") && *now.find("cancelled") == json::Value(true);
    if (!over) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(over) << cancelled << console_text("reminders", "plans");
  // The change redraws the open editor: it says why nothing can be changed.
  EXPECT_TRUE(until("document.getElementById('plan-cancelled') !== null", 20s)) << text_of("#plan-editor");
  EXPECT_EQ(run("return document.querySelector('#plan-editor button.primary') === null;"), json::Value(true))
      << text_of("#plan-editor");
  click("plan-close");
  EXPECT_TRUE(until("document.getElementById('plan-cancelled') === null")) << text_of("#plan-editor");
  ASSERT_TRUE(open("reminders", "#reminder-plans table"));
  EXPECT_EQ(run("const row = [...document.querySelectorAll('#reminder-plans tr')].find((r) => r.textContent.includes("
                "'Evening tea')); return Boolean(row) && row.querySelector('button.open') === null;"),
            json::Value(true))
      << text_of("#reminder-plans");
  EXPECT_NE(text_of("#reminder-plans").find(run("return window.Vurn.t('已取消');").as_string()), std::string::npos);
  EXPECT_NE(json::to_text(record_where("reminders", "plans", "title", "Evening tea")), "null");
}

// A cloud voice chosen without its key is not shown as confirmed: Save says
// it is saved and that the key is missing, and Test says so without a request.
TEST_F(DesktopPagesTest, ACloudVoiceWithoutItsKeyIsNotShownConfirmed) {
  const json::Value keys = console("secrets", "status");
  ASSERT_TRUE(keys.find("minimax") && keys.find("minimax")->find("configured")) << json::to_text(keys);
  ASSERT_EQ(*keys.find("minimax")->find("configured"), json::Value(false)) << json::to_text(keys);
  ASSERT_TRUE(open("speech", "#speech-save"));
  fill("speech-provider", "minimax");
  run("document.getElementById('speech-provider').dispatchEvent(new Event('change')); return true;");
  click("speech-save");
  ASSERT_TRUE(console_until("settings", "get", "\"provider\":\"minimax\"")) << text_of("#page .status");
  const std::string missing =
      run("return window.Vurn.t('还没有 {0} 的密钥，这个声音不能播报。请在本页“密钥”中保存密钥。', 'MiniMax');").as_string();
  EXPECT_TRUE(until("document.getElementById('speech-key-missing') !== null", 20s)) << text_of("#page");
  EXPECT_NE(text_of("#speech-status").find(missing), std::string::npos) << text_of("#speech-status");
  EXPECT_EQ(text_of("#page").find(run("return window.Vurn.t('这个声音已试听确认。');").as_string()), std::string::npos)
      << text_of("#page");
  EXPECT_EQ(success_lines(), "[]");
  click("speech-test");
  EXPECT_TRUE(until("document.getElementById('speech-status').textContent.includes(" + json::to_text(json::Value(missing)) +
                    ")")) << text_of("#speech-status");
  EXPECT_EQ(text_of("#page").find(run("return window.Vurn.t('打开日志文件夹');").as_string()), std::string::npos)
      << text_of("#page");
  // The sample of this voice is refused with the same reason, and nothing is queued.
  const std::string messages = console_text("messages", "list");
  click("speech-sample");
  EXPECT_TRUE(until("document.getElementById('speech-sample').closest('form').textContent.includes(" +
                    json::to_text(json::Value(missing)) + ")")) << text_of("#page");
  EXPECT_EQ(text_of("#page").find(run("return window.Vurn.t('试听已开始');").as_string()), std::string::npos)
      << text_of("#page");
  EXPECT_EQ(console_text("messages", "list"), messages);
  // Home's first step stays while the voice in use cannot speak, though a
  // sample of the system voice played before.
  ASSERT_TRUE(open("home", "#home-sources"));
  EXPECT_TRUE(until("document.getElementById('step-voice') !== null")) << text_of("#page");
  // Back to the system voice for the cases after this one: its sample was heard.
  ASSERT_TRUE(open("speech", "#speech-save"));
  fill("speech-provider", "system");
  click("speech-save");
  EXPECT_TRUE(console_until("settings", "get", "\"provider\":\"system\""));
  ASSERT_TRUE(open("home", "#home-sources"));
  EXPECT_TRUE(until("document.getElementById('step-voice') === null")) << text_of("#first-run");
}

// A key saved for one AI address, then the address changed: the page does
// not call the summaries ready, and the test says, in either language, to
// save the key again for this address (no log folder). The address the last
// test could not reach is not called ready either.
TEST_F(DesktopPagesTest, TheAiTestAfterTheAddressChangedSaysToSaveTheKeyAgain) {
  ASSERT_TRUE(choose_language("zh")) << text_of("#page .status");
  vurn::test::LoopbackHttpServer first;
  const std::string url = first.base_url() + "/v1";
  const std::string other = "http://127.0.0.1:" + std::to_string(vurn::testing::free_loopback_port()) + "/v1";
  ASSERT_TRUE(open("ai", "#ai-save"));
  fill("ai-base_url", url);
  fill("ai-model", "gpt-4o-mini");
  click("ai-save");
  ASSERT_TRUE(console_until("settings", "get", url)) << text_of("#page .status");
  ASSERT_TRUE(open("ai", "#key-summary-value"));
  fill("key-summary-value", "sk-not-a-real-key-for-the-first-address");
  run("document.getElementById('key-summary-value').closest('form').querySelector('button.primary').click(); return true;");
  ASSERT_TRUE(until("document.getElementById('ai-ready').textContent.includes('✓')", 20s)) << text_of("#ai-ready");
  std::this_thread::sleep_for(1s);
  fill("ai-base_url", other);
  click("ai-save");
  ASSERT_TRUE(console_until("settings", "get", other)) << text_of("#page .status");
  EXPECT_TRUE(until("document.getElementById('ai-ready').textContent.includes('✗')", 20s)) << text_of("#ai-ready");
  std::this_thread::sleep_for(1s);
  for (const char* language : {"zh", "en"}) {
    if (std::string(language) == "en") {
      ASSERT_TRUE(choose_language("en"));
    }
    ASSERT_TRUE(open("ai", "#ai-test"));
    EXPECT_NE(text_of("#ai-ready").find(run("return window.Vurn.t('AI 摘要还不能使用：密钥是为另一个服务地址保存的。"
                                            "请在本页“密钥”中为现在的地址重新保存。');").as_string()),
              std::string::npos) << language << ": " << text_of("#ai-ready");
    click("ai-test");
    EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes(window.Vurn.t("
                      "'这个密钥是为另一个服务地址保存的。请在本页“密钥”中为现在的地址重新保存，再测试。'))", 40s))
        << language << ": " << text_of("#page .status");
    EXPECT_EQ(text_of("#page").find(run("return window.Vurn.t('打开日志文件夹');").as_string()), std::string::npos)
        << language << ": " << text_of("#page");
    EXPECT_EQ(text_of("#page .status").find(run("return window.Vurn.t('出错了');").as_string()), std::string::npos)
        << language << ": " << text_of("#page .status");
  }
  ASSERT_TRUE(choose_language("zh"));
  // Saved again for this address, which nothing serves: the last test could not reach it.
  ASSERT_TRUE(open("ai", "#key-summary-value"));
  fill("key-summary-value", "sk-not-a-real-key-for-the-other-address");
  run("document.getElementById('key-summary-value').closest('form').querySelector('button.primary').click(); return true;");
  ASSERT_TRUE(until("document.getElementById('ai-ready').textContent.includes('✓')", 20s)) << text_of("#ai-ready");
  std::this_thread::sleep_for(1s);
  click("ai-test");
  EXPECT_TRUE(until("document.querySelector('#page .status').textContent.includes('无法连接服务器')", 40s))
      << text_of("#page .status");
  EXPECT_TRUE(until("document.getElementById('ai-ready').textContent.includes('上次测试无法连接这个服务地址')"))
      << text_of("#ai-ready");
  EXPECT_TRUE(first.requests().empty());
}

// Quiet hours in force: Home's Now card and the waiting message say until
// when, in the user's time.
TEST_F(DesktopPagesTest, QuietHoursInForceSayUntilWhen) {
  ASSERT_TRUE(choose_language("zh")) << text_of("#page .status");
  // The hour around now, by the computer's clock in the fixture's zone.
  const std::string start = local_time_of_day(-60min);
  const std::string end = local_time_of_day(60min);
  // Off again however the case ends, so that the cases after it speak.
  struct QuietOff {
    ~QuietOff() {
      if (settings().find("\"quiet_schedule_enabled\":true") == std::string::npos) return;
      const std::string revision = json::to_text(*console("settings", "get").find("revision"));
      TestEnvironment::output_of(piped(R"({"patch":{"quiet_schedule_enabled":false}})",
                                       {app() + "/vurn", "--data-dir", data(), "--request-key", "quiet-off-1",
                                        "--expected-revision", revision, "--params-stdin", "settings", "update"}));
    }
  } quiet_off;
  ASSERT_TRUE(open("home", "#quiet-save"));
  set_checkbox("quiet-quiet_schedule_enabled", true);
  fill("quiet-quiet_start", start);
  fill("quiet-quiet_end", end);
  click("quiet-save");
  ASSERT_TRUE(console_until("settings", "get", "\"quiet_end\":\"" + end + "\"")) << text_of("#page .status");
  ASSERT_NE(settings().find("\"quiet_start\":\"" + start + "\""), std::string::npos) << settings();
  ASSERT_NE(settings().find("\"quiet_schedule_enabled\":true"), std::string::npos) << settings();
  TestEnvironment::output_of(piped(R"({"text":"Said after the quiet hours"})",
      {app() + "/vurn", "--data-dir", data(), "--request-key", "quiet-1", "--params-stdin", "playback", "speak"}));
  ASSERT_TRUE(console_until("messages", "list", "Said after the quiet hours"));
  const std::string until_text = run("return window.Vurn.t('勿扰时间，到 {0} 结束', " + json::to_text(json::Value(end)) + ");").as_string();
  ASSERT_TRUE(open("home", "#waiting"));
  EXPECT_TRUE(until("(document.getElementById('quiet-badge') || {}).textContent === " + json::to_text(json::Value(until_text)),
                    20s)) << text_of("#page");
  EXPECT_TRUE(until("[...document.querySelectorAll('#waiting tr')].some((r) => r.textContent.includes('Said after the quiet hours')"
                    " && r.textContent.includes(" + json::to_text(json::Value(until_text)) + "))", 20s))
      << text_of("#waiting");
  const json::Value job = record_where("messages", "list", "preview", "Said after the quiet hours");
  EXPECT_NE(json::to_text(job), "null");
  EXPECT_NE(job.find("status") ? *job.find("status") : json::Value(), json::Value("completed")) << json::to_text(job);
  // Off again: the message is spoken, and the badge goes.
  ASSERT_TRUE(open("home", "#quiet-save"));
  set_checkbox("quiet-quiet_schedule_enabled", false);
  click("quiet-save");
  ASSERT_TRUE(console_until("settings", "get", "\"quiet_schedule_enabled\":false")) << text_of("#page .status");
  EXPECT_TRUE(until("document.getElementById('quiet-badge') === null")) << text_of("#page");
}

// A review whose summary was already heard: Speak summary speaks it again
// (heard on the null sink), and says so, rather than "queued" with nothing played.
TEST_F(DesktopPagesTest, SpeakSummaryOfAReviewAlreadyHeardSpeaksItAgain) {
  ASSERT_TRUE(choose_language("zh")) << text_of("#page .status");
  // The AI stand-in, ended by its pid.
  TempDir chat;
  vurn::testing::write_file(chat.path() / "mode", "ok\n");
  const std::string pid = TestEnvironment::output_of("python3 " VURN_SOURCE_DIR "/scripts/chat-fixture.py '" +
                                                     (chat.path() / "mode").string() + "' '" +
                                                     (chat.path() / "requests").string() + "' >'" +
                                                     (chat.path() / "port").string() + "' 2>/dev/null & echo $!");
  struct Ended {
    std::string pid;
    ~Ended() { if (std::stoi("0" + pid) > 0) TestEnvironment::output_of("kill " + pid + " 2>/dev/null"); }
  } ended{pid.substr(0, pid.find('\n'))};
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    const std::string got = vurn::testing::read_file(chat.path() / "port");
    if (got.find('\n') != std::string::npos) port = got.substr(0, got.find('\n'));
    else std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(port.empty()) << pid;
  const std::string url = "http://127.0.0.1:" + port + "/v1";
  ASSERT_TRUE(open("ai", "#ai-save"));
  fill("ai-base_url", url);
  fill("ai-model", "demo-model");
  click("ai-save");
  ASSERT_TRUE(console_until("settings", "get", url)) << text_of("#page .status");
  ASSERT_TRUE(open("ai", "#key-summary-value"));
  fill("key-summary-value", "sk-stand-in");
  run("document.getElementById('key-summary-value').closest('form').querySelector('button.primary').click(); return true;");
  ASSERT_TRUE(until("document.getElementById('ai-ready').textContent.includes('✓')", 20s)) << text_of("#ai-ready");

  // One mail of a past day, then a mail source over the inbox.
  const std::string append = TestEnvironment::output_of(
      "python3 - <<'EOF'\n"
      "import datetime, imaplib, os, ssl\n"
      "context = ssl.create_default_context(cafile=os.environ['IMAP_CA_FILE'])\n"
      "imap = imaplib.IMAP4_SSL('localhost', int(os.environ['IMAP_PORT']), ssl_context=context)\n"
      "imap.login(os.environ['IMAP_USER'], os.environ['IMAP_PASSWORD'])\n"
      "when = datetime.datetime.fromisoformat('2024-02-14T12:00:00+00:00')\n"
      "mail = ('From: Carol <carol@example.com>\\r\\nSubject: [ordinary] Budget review\\r\\nDate: ' +\n"
      "        when.strftime('%a, %d %b %Y %H:%M:%S +0000') + '\\r\\n\\r\\nPlease send the budget by Friday.\\r\\n').encode()\n"
      "status, _ = imap.append('INBOX', None, imaplib.Time2Internaldate(when), mail)\n"
      "imap.logout()\n"
      "print(status)\n"
      "EOF");
  ASSERT_NE(append.find("OK"), std::string::npos) << append;
  const std::string source_id = "5d6c7b8a-1f2e-4d3c-9b8a-7f6e5d4c3b2a";
  const json::Value config(json::Object{{"id", json::Value(source_id)}, {"host", json::Value(env_of("IMAP_HOST"))},
                                        {"port", json::Value(std::stoi(env_of("IMAP_PORT")))},
                                        {"username", json::Value(env_of("IMAP_USER"))}, {"mailbox", json::Value("INBOX")},
                                        {"secret_env", json::Value("")}, {"credential_mode", json::Value("managed")}});
  const json::Value draft(json::Object{{"id", json::Value(source_id)}, {"name", json::Value("Review mail")},
                                       {"kind", json::Value("mail")}, {"enabled", json::Value(true)},
                                       {"sensitivity", json::Value("normal")}, {"summary_enabled", json::Value(true)},
                                       {"created_at", json::Value(0)}, {"config", config}});
  const std::string setup = TestEnvironment::output_of(piped(
      json::to_text(json::Value(json::Object{{"draft", draft}, {"password", json::Value(env_of("IMAP_PASSWORD"))},
                                             {"save", json::Value(true)}})),
      {app() + "/vurn", "--data-dir", data(), "--request-key", "review-mail", "--expected-revision", "0", "--params-stdin",
       "mail", "setup"}));
  ASSERT_TRUE(console_until("sources", "list", "Review mail")) << setup;
  const auto write = [](const std::string& params, const std::string& action, const std::string& key) {
    const std::string out = TestEnvironment::output_of(
        piped(params, {app() + "/vurn", "--data-dir", data(), "--request-key", key, "--params-stdin", "mail", action}));
    auto parsed = json::parse(out);
    const json::Value* value = parsed ? parsed->find("value") : nullptr;
    return value ? *value : json::Value(out);
  };
  const json::Value planned = write(R"({"source_id":")" + source_id + R"(","from":"2024-02-14","through":"2024-02-14"})",
                                    "plan", "review-plan");
  ASSERT_TRUE(planned.find("id") && planned.find("id")->is_string()) << json::to_text(planned);
  const std::string id = planned.find("id")->as_string();
  write(R"({"id":")" + id + "\"}", "start", "review-start");
  const auto reviewed = [&] { return record_where("mail", "reviews", "id", id); };
  for (int i = 0; i < 300 && !(reviewed().find("state") && *reviewed().find("state") == json::Value("completed")); ++i) {
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(json::to_text(reviewed().find("state") ? *reviewed().find("state") : json::Value()), "\"completed\"")
      << json::to_text(reviewed());
  // Its summary is made and heard once (someone at the computer moves the pointer).
  const json::Value summary = write(R"({"id":")" + id + "\"}", "summarize", "review-summarize");
  ASSERT_TRUE(summary.is_string()) << json::to_text(summary);
  const auto status_of_summary = [&] {
    const json::Value got = page_->invoke("get_message_detail", json::Value(json::Object{{"id", summary}}));
    const json::Value* ok = got.find("ok");
    const json::Value* job = ok ? (ok->find("job") ? ok->find("job") : ok) : nullptr;
    const json::Value* status = job ? job->find("status") : nullptr;
    return status && status->is_string() ? status->as_string() : json::to_text(got);
  };
  for (int i = 0; i < 300 && status_of_summary() != "completed"; ++i) {
    if (i % 50 == 0) TestEnvironment::output_of("xdotool mousemove_relative 1 1");
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(status_of_summary(), "completed") << console_text("messages", "list");

  // The summary job's playbacks, its replays' included, as the console reads them.
  const auto plays = [&] {
    const json::Value got = console_given(json::to_text(json::Value(json::Object{{"id", summary}})), "messages", "get");
    const json::Value* job = got.find("job") ? got.find("job") : &got;
    const json::Value* history = job->find("playback_history");
    const json::Value* successes = history ? history->find("successes") : nullptr;
    return successes ? json::to_text(*successes) : json::to_text(got);
  };
  ASSERT_EQ(plays(), "1");

  // Speak summary, heard again.
  const std::string heard = (chat.path() / "heard.wav").string();
  const std::string recorder = TestEnvironment::output_of("parecord --device=vurn_null.monitor '" + heard +
                                                          "' >/dev/null 2>&1 & echo $!");
  Ended recording{recorder.substr(0, recorder.find('\n'))};
  for (int i = 0; i < 100 && (!fs::exists(heard) || fs::file_size(heard) <= 44); ++i) std::this_thread::sleep_for(100ms);
  TestEnvironment::output_of("xdotool mousemove_relative 1 1");
  ASSERT_TRUE(open("mail-review", "#review-runs table"));
  ASSERT_TRUE(open_row("#review-runs", "2024-02-14"));
  ASSERT_TRUE(until("document.getElementById('review-speak') !== null"));
  click("review-speak");
  EXPECT_TRUE(outcome_shown("#review-run", "摘要已播报过，现在重新播报")) << text_of("#review-run");
  EXPECT_EQ(text_of("#review-run").find(run("return window.Vurn.t('摘要已加入播报');").as_string()), std::string::npos);
  for (int i = 0; i < 150 && plays() != "2"; ++i) std::this_thread::sleep_for(200ms);
  if (plays() != "2") {
    // What the delivery did meanwhile, for the failure's reader.
    const std::string log = vurn::testing::read_file(fs::path(data()) / "logs" / "vurn-service.log");
    ADD_FAILURE() << "not played again; the log's end:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }
  EXPECT_EQ(plays(), "2") << console_text("messages", "list");
  std::this_thread::sleep_for(1s);
  // parecord writes the file's header when it is interrupted.
  TestEnvironment::output_of("kill -INT " + recording.pid + "; for i in $(seq 50); do kill -0 " + recording.pid +
                             " 2>/dev/null || break; sleep 0.1; done");
  recording.pid.clear();
  const std::string rms = TestEnvironment::output_of("sox '" + heard + "' -n stat 2>&1 | awk '/^RMS +amplitude/ {print ($3 > 0.001 ? \"heard\" : \"silent\")}'");
  EXPECT_EQ(rms, "heard\n") << console_text("messages", "list");
}

// What cannot work on this computer gives way to the reason where it
// would be: no notification access to check again, no camera to choose or
// to help tell presence; a save of the presence settings changes no camera
// setting.
TEST_F(DesktopPagesTest, ControlsThatCannotWorkHereGiveWayToTheirReason) {
  const auto offered = [](const std::string& label) {
    return run("return [...document.querySelectorAll('#page button')].some((b) => b.textContent === window.Vurn.t(" +
               json::to_text(json::Value(label)) + "));") == json::Value(true);
  };
  ASSERT_TRUE(open("sources", "#notification-apps"));
  ASSERT_TRUE(until("document.getElementById('notifications-no-request') !== null")) << text_of("#notification-apps");
  EXPECT_FALSE(offered("重新检查通知权限"));
  ASSERT_TRUE(open("presence", "#presence-save"));
  ASSERT_TRUE(until("document.getElementById('camera-none') !== null && document.getElementById('presence-no-camera') !== null", 20s))
      << text_of("#page");
  EXPECT_EQ(run("return document.querySelectorAll('#page select').length === 1 &&"
                " document.getElementById('presence-camera_assist_enabled') === null;"),
            json::Value(true))
      << text_of("#page");
  fill("presence-idle_seconds", "240");
  click("presence-save");
  ASSERT_TRUE(console_until("settings", "get", "\"idle_seconds\":240"));
  EXPECT_NE(settings().find("\"camera_assist_enabled\":false"), std::string::npos) << settings();
}

// What waits is one row per reason: the messages of a source whose
// summaries are off are one row with one offer to turn them on; a reminder
// due later is listed under its time. The new source's token is shown in
// view, and Show token reads the same token back, as its notice allows.
TEST_F(DesktopPagesTest, WhatWaitsIsGroupedAndWhatIsScheduledIsListedUnderItsTime) {
  ASSERT_TRUE(open("home", "#waiting"));
  ASSERT_TRUE(until("document.querySelector('#waiting .home-scheduled') !== null", 20s)) << text_of("#waiting");
  EXPECT_TRUE(until("document.querySelector('#waiting .home-scheduled').textContent.includes('Water the plants')"))
      << text_of("#waiting");
  EXPECT_EQ(run("return [...document.querySelectorAll('#waiting .home-waiting tr')].some((r) => r.textContent.includes('Water the plants'));"),
            json::Value(false))
      << text_of("#waiting");
  const json::Value reminder = record_where("messages", "list", "preview", "Water the plants");
  ASSERT_TRUE(reminder.find("ready_at") && reminder.find("status")) << console_text("messages", "list");
  EXPECT_EQ(*reminder.find("status"), json::Value("queued"));
  const std::string time = run("const ms = " + json::to_text(*reminder.find("ready_at")) + "; return window.Vurn.when(ms);").as_string();
  EXPECT_TRUE(until("(document.querySelector('#waiting .home-scheduled') || {textContent: ''}).textContent.includes(" +
                    json::to_text(json::Value(time)) + ")"))
      << time << " / " << text_of("#waiting");

  ASSERT_TRUE(open("sources", "#source-create"));
  fill("new-source-name", "Kitchen sensor");
  click("source-create");
  ASSERT_TRUE(until("document.getElementById('new-source-token') !== null"));
  // In view, within the window.
  EXPECT_TRUE(until("(() => { const r = document.getElementById('new-source-token').getBoundingClientRect();"
                    " return r.top >= 0 && r.top < window.innerHeight - 40; })()"))
      << run("return JSON.stringify(document.getElementById('new-source-token').getBoundingClientRect()) + ' ' + window.innerHeight;")
             .as_string();
  const json::Value example = run("const e = document.querySelector('#new-source-token pre'); return e ? e.textContent : '';");
  ASSERT_TRUE(example.is_string() && !example.as_string().empty());
  const std::string token = text_of("#new-source-token code");
  ASSERT_FALSE(token.empty());
  EXPECT_NE(example.as_string().find(token), std::string::npos);
  EXPECT_NE(text_of("#new-source-token").find(run("return window.Vurn.t('新来源的访问令牌（请妥善保存）：');").as_string()),
            std::string::npos)
      << text_of("#new-source-token");
  click("source-token-show");
  ASSERT_TRUE(until("document.getElementById('new-source-token') === null && document.querySelector('#source-token code') !== null"))
      << text_of("#source-editor");
  EXPECT_EQ(text_of("#source-token code"), token);
  EXPECT_NE(text_of("#source-token").find(run("return window.Vurn.t('访问令牌（请妥善保存）：');").as_string()), std::string::npos)
      << text_of("#source-token");
  ASSERT_TRUE(until("document.getElementById('source-step-enable') !== null"));
  click("source-step-enable");
  ASSERT_TRUE(source_until("Kitchen sensor", "enabled", json::Value(true))) << console_text("sources", "list");
  for (int i = 0; i < 3; ++i) {
    const std::string posted = TestEnvironment::output_of(example.as_string() + " -s -w ' %{http_code}'");
    EXPECT_NE(posted.find("202"), std::string::npos) << posted;
  }
  const std::string source_id = record_where("sources", "list", "name", "Kitchen sensor").find("id")->as_string();
  for (int i = 0; i < 50; ++i) {
    const json::Value listed = console("messages", "list");
    int count = 0;
    for (const json::Value& item : listed.find("items") ? listed.find("items")->as_array() : json::Array{}) {
      if (item.find("source_id") && *item.find("source_id") == json::Value(source_id)) ++count;
    }
    if (count >= 3) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(open("home", "#waiting"));
  const std::string rows = "[...document.querySelectorAll('#waiting .home-waiting tbody tr')].filter((r) => r.textContent.includes('Kitchen sensor'))";
  ASSERT_TRUE(until(rows + ".length === 1 && " + rows + "[0].textContent.includes(window.Vurn.t('{0} 条消息等待播报', 3))", 20s))
      << text_of("#waiting");
  // Two messages of one title that say different things: each row says what its message says.
  const std::string post = example.as_string().substr(0, example.as_string().find(" -d '"));
  ASSERT_FALSE(post.empty()) << example.as_string();
  for (const char* body : {"Saved notes.txt", "Build finished"}) {
    const std::string posted = TestEnvironment::output_of(post + " -d '{\"title\": \"Vim\", \"body\": \"" + body +
                                                          "\"}' -s -w ' %{http_code}'");
    EXPECT_NE(posted.find("202"), std::string::npos) << posted;
  }
  const std::string vim = "[...document.querySelectorAll('#waiting .home-waiting tbody tr')].filter((r) => r.textContent.includes('Vim'))";
  EXPECT_TRUE(until(vim + ".length === 2 && " + vim + ".some((r) => r.textContent.includes('Saved notes.txt')) && " + vim +
                    ".some((r) => r.textContent.includes('Build finished'))", 20s))
      << text_of("#waiting");
  EXPECT_EQ(run("return document.querySelectorAll('#waiting button.summary-on').length;"), json::Value(1)) << text_of("#waiting");
  EXPECT_TRUE(turn_summaries_on_from_home("Kitchen sensor")) << text_of("#waiting") << console_text("sources", "list");
}

// Outcomes that answer the request as it stands are said as they are, not
// as a fault; a typed key is saved on this computer; a time typed into a
// pre-filled field replaces it; letters in a number field are no number.
TEST_F(DesktopPagesTest, ExpectedOutcomesAreSaidAsTheyAreAndTypedValuesAsTyped) {
  const std::string fault = run("return window.Vurn.t('出错了');").as_string();
  // A time typed into the quiet hours' pre-filled start replaces it.
  ASSERT_TRUE(open("home", "#quiet-save"));
  ASSERT_TRUE(open_fold("quiet-fold"));
  const std::string typed = local_time_of_day(150min);
  const json::Value prefilled = run("return document.getElementById('quiet-quiet_start').value;");
  ASSERT_NE(prefilled, json::Value(typed));
  EXPECT_EQ(json::to_text(type_into("quiet-quiet_start", typed, "e.value")), json::to_text(json::Value(typed)));
  click("quiet-save");
  EXPECT_TRUE(console_until("settings", "get", "\"quiet_start\":\"" + typed + "\"")) << text_of("#page");

  // Letters in a number field.
  ASSERT_TRUE(open("presence", "#presence-save"));
  const std::string before = settings();
  EXPECT_EQ(json::to_text(type_into("presence-idle_seconds", "abc", "e.validity.badInput", "e.select();")), "true");
  click("presence-save");
  EXPECT_TRUE(until("document.getElementById('presence-idle_seconds-error').textContent.includes(window.Vurn.t('请输入数字'))"))
      << text_of("#presence-idle_seconds-error");
  EXPECT_EQ(settings(), before);

  // An edit made elsewhere: the page's save is refused and says so, without a fault.
  ASSERT_TRUE(open("system", "#general-save"));
  fill("general-salutation", "Page");
  const std::string revision = json::to_text(*console("settings", "get").find("revision"));
  TestEnvironment::output_of(piped(R"({"patch":{"salutation":"Console"}})",
                                   {app() + "/vurn", "--data-dir", data(), "--request-key", "elsewhere-1", "--expected-revision",
                                    revision, "--params-stdin", "settings", "update"}));
  ASSERT_TRUE(console_until("settings", "get", "\"salutation\":\"Console\""));
  click("general-save");
  ASSERT_TRUE(until("document.querySelector('#page .banner') !== null")) << text_of("#page");
  EXPECT_NE(text_of("#page .banner").find(run("return window.Vurn.t('设置已在别处更改。请重新载入页面后再保存。');").as_string()),
            std::string::npos)
      << text_of("#page .banner");
  EXPECT_EQ(text_of("#page .banner").find(fault), std::string::npos) << text_of("#page .banner");
  EXPECT_NE(settings().find("\"salutation\":\"Console\""), std::string::npos);

  // A key typed on the page is saved on this computer.
  ASSERT_TRUE(open("ai", "#key-summary-value"));
  fill("key-summary-value", "sk-typed-on-the-page");
  run("document.getElementById('key-summary-value').form.querySelector('button.primary').click(); return true;");
  ASSERT_TRUE(console_until("call", "get_snapshot", "\"summary\":\"env_file\"")) << text_of("#page");
  EXPECT_TRUE(until("document.getElementById('key-summary-value-help').textContent.includes(window.Vurn.t('已保存在本机'))"))
      << text_of("#key-summary-value-help");
}

// VURN's own sender label follows the page language, also where a search's
// excerpt joins it to the mail's subject.
TEST_F(DesktopPagesTest, TheSenderLabelOfASearchExcerptFollowsTheLanguage) {
  const std::string append = append_mail("Invoice due", "Please pay by Friday.", 0);
  ASSERT_NE(append.find("OK"), std::string::npos) << append;
  bool arrived = false;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    arrived = console_text("messages", "list").find("Please pay by Friday.") != std::string::npos;
    if (!arrived) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(arrived) << console_text("messages", "list");
  for (const std::string language : {"en", "zh"}) {
    ASSERT_TRUE(choose_language(language));
    ASSERT_TRUE(open("home", "#message-search"));
    fill("message-search", "sender@example.com");
    run("document.getElementById('message-search').form.requestSubmit(); return true;");
    ASSERT_TRUE(until("document.querySelector('#messages tbody tr') !== null && document.getElementById('messages')"
                      ".textContent.includes('Sender <sender@example.com>')", 20s))
        << text_of("#messages");
    const std::string shown = text_of("#messages");
    EXPECT_NE(shown.find(run("return window.Vurn.t('发件人：') + 'Sender';").as_string()), std::string::npos) << language << ": " << shown;
    if (language == "en") {
      EXPECT_EQ(shown.find("发件人"), std::string::npos) << shown;
    }
  }
}

// A new account whose test fails is a draft, with no connection to keep;
// once it passes, the saved account is listed with its outcome.
TEST_F(DesktopPagesTest, ANewMailAccountSaysWhatItsSaveDid) {
  ASSERT_TRUE(open("mail-accounts", "#mail-new"));
  click("mail-new");
  ASSERT_TRUE(until("document.getElementById('mail-name') !== null"));
  fill_mail_account("Second inbox", "not the password");
  click("mail-save");
  ASSERT_TRUE(until("document.querySelector('#mail-outcome .banner') !== null", 60s)) << text_of("#page");
  const std::string said = text_of("#mail-outcome");
  EXPECT_NE(said.find(run("return window.Vurn.t('草稿已保存，尚未生效；连接测试通过后保存即可启用。') + ' ';").as_string()), std::string::npos) << said;
  EXPECT_EQ(said.find(run("return window.Vurn.said('草稿已保存，未生效；原连接保持不变。');").as_string()), std::string::npos) << said;
  EXPECT_EQ(console_text("sources", "list").find("Second inbox"), std::string::npos);
  fill("mail-password", env_of("IMAP_PASSWORD"));
  click("mail-save");
  const std::string outcome = "document.getElementById('page').textContent.includes(window.Vurn.t('已保存并启用。'))";
  ASSERT_TRUE(until(outcome, 60s)) << text_of("#page");
  EXPECT_NE(text_of("#page table").find("Second inbox"), std::string::npos) << text_of("#page");
  EXPECT_TRUE(console_until("sources", "list", "Second inbox"));
}

}  // namespace
}  // namespace vurn::desktop
