#include "platform/installation/bound_task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/identity/user_identity.h"
#include "platform/protection/random_uuid.h"
#include "support/fresh_home.h"
#include "support/package_fixture.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using domain::installation::Binding;
using vurn::testing::FreshHome;
using vurn::testing::read_file;
using vurn::testing::write_file;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// `text` with its first `from` replaced by `to`.
std::string replaced_in(std::string text, const std::string& from, const std::string& to) {
  // A pattern that is not found fails the test here; otherwise the unchanged, valid text would be
  // verified and the case would blame the wrong thing.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(QuoteTaskArgumentTest, QuotesEscapeAndRefusals) {
  const std::string refused = "Task arguments cannot contain control or environment expansion";
  // A backslash and a quote each gain a backslash, so the four characters a\"b become a\\\"b
  // inside the outer quotes. Percent and dollar signs are refused because systemd expands both in
  // a command line. U+0085 is a control character of two bytes in UTF-8, refused while other
  // multi-byte text passes.
  const std::pair<std::string, std::string> cases[] = {
      {"word", "\"word\""},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a\\b", "\"a\\\\b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"end\\", "\"end\\\\\""},
      {"数据", "\"数据\""},
      {"100%", refused},
      {"$HOME", refused},
      {"a\tb", refused},
      {"a\nb", refused},
      {"a\x7f", refused},
      {"a\u0085b", refused},
  };
  for (const auto& [text, quoted] : cases) {
    // The second column holds either the quoted text or the error message, so one comparison
    // covers both outcomes.
    auto q = quote_task_argument(text);
    EXPECT_EQ(q ? *q : q.error().message(), quoted) << text;
  }
}

// A fake user manager that records what it was asked.
class RecordingManager final : public UserManager {
 public:
  // With `fail_start` only "start" fails; the verbs before it still succeed, so the failure falls
  // on the start itself.
  explicit RecordingManager(std::string answer, bool fail_start = false)
      : answer_(std::move(answer)), fail_start_(fail_start) {}
  Result<std::string> state() override { return answer_; }
  Result<std::string> run(std::string_view verb, std::string_view unit) override {
    calls.push_back(std::string(verb) + (unit.empty() ? "" : " " + std::string(unit)));
    if (fail_start_ && verb == "start") return fail("Windows task operation failed; ownership/state is unconfirmed");
    if (verb == "show") return shown;
    return std::string();
  }
  std::vector<std::string> calls;
  std::string shown;  // the answer to "show"

 private:
  std::string answer_;
  bool fail_start_;
};

class BoundTaskTest : public ::testing::Test {
 protected:
  BoundTaskTest() {
    runtime_dir_ = user_.outside("runtime");
    fs::create_directories(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all);
    // systemd also reads user units and drop-ins below this folder, so a private one lets a test
    // plant them there.
    user_.set("XDG_RUNTIME_DIR", runtime_dir_);
    package_ = user_.outside("package dir");
    fs::create_directories(package_ + "/resources");
    // The service stand-in records where and with what it ran.
    write_file(package_ + "/vurn-service", "#!/bin/sh\npwd > \"" + user_.outside("ran") +
                                               "\"\nfor a in \"$@\"; do echo \"$a\"; done >> \"" +
                                               user_.outside("ran") + "\"\n");
    fs::permissions(package_ + "/vurn-service", fs::perms::owner_all);
    vurn::testing::write_stand_in(package_ + "/vurn-desktop");
    binding_ = vurn::testing::development_binding(user_.outside("data"), package_, *random_uuid_v4());
    binding_.manifest_sha256 = std::string(64, 'b');
    auto spec = bound_task_spec(binding_);
    EXPECT_TRUE(spec) << error_of(spec);
    spec_ = *spec;
  }
  std::string unit_path() const { return user_.config_home() + "/systemd/user/" + bound_unit_name(spec_); }
  std::string login_path() const { return user_.config_home() + "/systemd/user/" + login_unit_name(spec_); }
  // Writes the service unit unless another path is given. The mode is set to owner read and write
  // on each call, since verification refuses a unit that its group can access; this also undoes a
  // mode changed by an earlier step.
  void write_unit(const std::string& text, const std::string& path = "") {
    const std::string to = path.empty() ? unit_path() : path;
    fs::create_directories(fs::path(to).parent_path());
    write_file(to, text);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The service unit and its log-in unit, as the installer writes them.
  void write_units(const std::string& text) {
    write_unit(text);
    write_unit(login_unit_text(spec_), login_path());
  }
  // enable_bound_task takes no manager, so its result shows whether the unit files on disk pass
  // verification: "ok" or the text of the refusal.
  std::string verify_error() { return error_of(enable_bound_task(spec_)); }

  FreshHome user_;
  std::string runtime_dir_;
  std::string package_;
  Binding binding_;
  TaskSpec spec_;
};

TEST_F(BoundTaskTest, TheSpecAndTheUnitFollowTheBinding) {
  EXPECT_EQ(spec_.name, "VURN-Service-" + binding_.installation_id);
  EXPECT_EQ(spec_.user_sid, current_user_sid());
  EXPECT_EQ(spec_.executable, package_ + "/vurn-service");
  EXPECT_EQ(spec_.directory, package_);
  // The marker joins the installation, the database and the manifest hash, so a unit made for
  // another value of one of them no longer matches.
  EXPECT_EQ(spec_.marker, "VURN:" + binding_.installation_id + ":" + binding_.database_id + ":" + std::string(64, 'b'));
  EXPECT_EQ(spec_.arguments, "\"--data-dir\" \"" + binding_.data_dir + "\" \"--resources\" \"" + package_ +
                                 "/resources\" \"--background\" \"--gui-app\" \"" + package_ +
                                 "/vurn-desktop\" \"--no-workers\"");
  // The switch is there only while workers are off, which is the case in the fixture's binding.
  Binding with_workers = binding_;
  with_workers.workers = true;
  EXPECT_FALSE(bound_task_spec(with_workers)->arguments.ends_with("\"--no-workers\""));
  // The data folder becomes an argument, so a path that cannot be quoted already stops the making
  // of the spec, before a unit text exists.
  Binding percent = binding_;
  percent.data_dir = user_.outside("100%");
  EXPECT_EQ(error_of(bound_task_spec(percent)), "Task arguments cannot contain control or environment expansion");
  Binding invalid = binding_;
  invalid.installation_id = "x";
  EXPECT_EQ(error_of(bound_task_spec(invalid)), "Invalid Windows installed ownership metadata");

  EXPECT_EQ(login_unit_name(spec_), "VURN-Login-" + binding_.installation_id + ".service");
  write_units(bound_unit_text(spec_));
  EXPECT_EQ(verify_error(), "ok");
  // The paths stand in single quotes for the shell that popen starts, and 2>&1 brings the warnings
  // into the captured output.
  const std::string verify = "systemd-analyze --user verify '" + unit_path() + "' '" + login_path() + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(verify.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  // systemd-analyze can warn and still exit with 0, so its output must not name either unit;
  // remarks about other units are let through.
  EXPECT_EQ(output.find(bound_unit_name(spec_)), std::string::npos) << output;
  EXPECT_EQ(output.find(login_unit_name(spec_)), std::string::npos) << output;
}

TEST_F(BoundTaskTest, EveryChangeOfTheUnitIsRefusedWithItsText) {
  const std::string text = bound_unit_text(spec_);
  write_units(text);
  auto replaced = [&](const std::string& from, const std::string& to) { return replaced_in(text, from, to); };
  const std::string content = "Task executable/arguments/data path changed; not run or modified";
  // One changed unit: `what` labels a failure, `unit` is the full changed text and `error` the
  // exact refusal expected.
  struct Case {
    std::string what;
    std::string unit;
    std::string error;
  };
  // Changes to the marker, principal, action, triggers, supervision and conditions each have their
  // own message; others, such as an added Description or section, get the general content message.
  // The kind of change decides: a second target beside the right one gives "Task triggers
  // changed", while one wrong target in its place gives the message about the logon trigger.
  const Case cases[] = {
      {"marker", replaced(spec_.marker, spec_.marker + "0"), "Task installation/dataset marker changed"},
      {"no marker", replaced("X-VURN-Marker=", "# X-VURN-Marker="), "Task installation/dataset marker changed"},
      {"user", replaced("Type=exec", "Type=exec\nUser=root"), "Task principal differs from the interactive user"},
      {"groups", replaced("Type=exec", "Type=exec\nSupplementaryGroups=wheel"),
       "Task principal differs from the interactive user"},
      {"second start", replaced("Type=exec", "Type=exec\nExecStartPre=/bin/true"), "Task actions changed"},
      {"stop action", replaced("Type=exec", "Type=exec\nExecStop=/bin/true"), "Task actions changed"},
      {"prefix", replaced("ExecStart=", "ExecStart=-"), "Task is not a direct executable action"},
      {"privileged", replaced("ExecStart=", "ExecStart=+"), "Task is not a direct executable action"},
      {"extra space", replaced("\"--background\"", "\"--background\" "), content},
      {"other folder", replaced("WorkingDirectory=" + package_, "WorkingDirectory=/tmp"), content},
      {"second target", replaced("WantedBy=graphical-session.target", "WantedBy=graphical-session.target\nWantedBy=timers.target"),
       "Task triggers changed"},
      {"two in one", replaced("WantedBy=graphical-session.target", "WantedBy=graphical-session.target graphical.target"),
       "Task triggers changed"},
      {"alias", replaced("WantedBy=graphical-session.target", "WantedBy=graphical-session.target\nAlias=vurn.service"),
       "Task triggers changed"},
      {"no trigger", replaced("WantedBy=graphical-session.target", ""), "Task triggers changed"},
      {"system target", replaced("WantedBy=graphical-session.target", "WantedBy=multi-user.target"),
       "Task must have only its user logon trigger"},
      {"before the desktop", replaced("WantedBy=graphical-session.target", "WantedBy=default.target"),
       "Task must have only its user logon trigger"},
      {"not part of the session", replaced("PartOf=graphical-session.target\n", ""), "Task triggers changed"},
      {"part of another", replaced("PartOf=graphical-session.target", "PartOf=default.target"),
       "Task triggers changed"},
      {"not after the session", replaced("After=graphical-session.target", "After=basic.target"),
       "Task triggers changed"},
      {"ordered twice", replaced("After=graphical-session.target", "After=graphical-session.target\nAfter=x.target"),
       "Task triggers changed"},
      {"the earlier form", earlier_bound_unit_text(spec_), "Task must have only its user logon trigger"},
      {"restart interval", replaced("RestartSec=60", "RestartSec=120"), "Task supervision policy changed"},
      {"restart always", replaced("Restart=on-failure", "Restart=always"), "Task supervision policy changed"},
      {"time limit", replaced("RuntimeMaxSec=infinity", "RuntimeMaxSec=3600"), "Task supervision policy changed"},
      {"burst", replaced("StartLimitBurst=4", "StartLimitBurst=10"), "Task supervision policy changed"},
      {"condition", replaced("StartLimitBurst=4", "StartLimitBurst=4\nConditionACPower=true"),
       "Task acquired an unexpected execution condition"},
      {"assertion", replaced("StartLimitBurst=4", "StartLimitBurst=4\nAssertPathExists=/x"),
       "Task acquired an unexpected execution condition"},
      {"environment", replaced("Type=exec", "Type=exec\nEnvironment=X=1"), content},
      {"description", replaced("[Unit]", "[Unit]\nDescription=x"), content},
      {"section", text + "[Timer]\nOnBootSec=1\n", content},
      {"continuation", replaced("Type=exec", "Type=exec \\\n"), content},
  };
  // Only the service unit is rewritten; the log-in unit stays valid throughout, so each error
  // comes from the change under test.
  for (const Case& c : cases) {
    write_unit(c.unit);
    EXPECT_EQ(verify_error(), c.error) << c.what;
  }

  // Back to the valid text, and confirmed as such, so that the next refusal can only come from the
  // file mode.
  write_unit(text);
  ASSERT_EQ(verify_error(), "ok");
  // Mode 0600 becomes 0660 with the text unchanged: access for the group alone is enough for a
  // refusal.
  fs::permissions(unit_path(), fs::perms::group_read | fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(verify_error(), "Task principal differs from the interactive user");
  fs::permissions(unit_path(), fs::perms::owner_read | fs::perms::owner_write);

  // systemd merges drop-ins from the config, runtime and data folders, and each could change the
  // unit without touching its file. An empty drop-in folder is already refused. Each one is
  // removed before the next, so the folders are tested one at a time.
  for (const std::string& dir : {user_.config_home() + "/systemd/user", runtime_dir_ + "/systemd/user",
                                 user_.data_home() + "/systemd/user"}) {
    const std::string drop_in = dir + "/" + bound_unit_name(spec_) + ".d";
    fs::create_directories(drop_in);
    EXPECT_EQ(verify_error(), "Task acquired an unexpected execution condition") << dir;
    fs::remove_all(drop_in);
  }
  // Passing again shows that the refusals came from the drop-in folders and left nothing behind.
  EXPECT_EQ(verify_error(), "ok");
}

// The log-in unit is taken only exactly as written: it runs a command at
// every log-in.
TEST_F(BoundTaskTest, EveryChangeOfTheLoginUnitIsRefusedWithItsText) {
  // The service unit stays as written for the whole test, so each refusal below concerns the
  // log-in unit.
  write_units(bound_unit_text(spec_));
  const std::string text = login_unit_text(spec_);
  auto replaced = [&](const std::string& from, const std::string& to) { return replaced_in(text, from, to); };
  const std::string content = "Task executable/arguments/data path changed; not run or modified";
  // The command of the log-in unit: reset-failed clears the service's failed state and its count
  // of starts, so an earlier start limit does not block the start at the next log-in.
  const std::string reset = "\"reset-failed\" \"" + bound_unit_name(spec_) + "\"";
  // Only the marker has a message of its own here. Other differences get the general content
  // message, even a trailing comment that changes nothing for systemd.
  const struct {
    const char* what;
    std::string unit;
    std::string error;
  } cases[] = {
      {"marker", replaced(spec_.marker, spec_.marker + "0"), "Task installation/dataset marker changed"},
      {"no marker", replaced("X-VURN-Marker=", "# X-VURN-Marker="), "Task installation/dataset marker changed"},
      {"another command", replaced(reset, "\"start\" \"other.service\""), content},
      {"a second command", replaced("Type=oneshot", "Type=oneshot\nExecStartPost=/bin/true"), content},
      {"after the service", replaced("Before=", "After="), content},
      {"user", replaced("Type=oneshot", "Type=oneshot\nUser=root"), content},
      {"another target", replaced("WantedBy=graphical-session.target", "WantedBy=default.target"), content},
      {"a comment", text + "# note\n", content},
      {"continuation", replaced("Type=oneshot", "Type=oneshot \\\n"), content},
  };
  for (const auto& c : cases) {
    write_unit(c.unit, login_path());
    EXPECT_EQ(verify_error(), c.error) << c.what;
  }
  write_unit(text, login_path());
  ASSERT_EQ(verify_error(), "ok");
  // Read access for the group, mode 0640, is already refused.
  fs::permissions(login_path(), fs::perms::group_read, fs::perm_options::add);
  EXPECT_EQ(verify_error(), "Task principal differs from the interactive user");
  fs::permissions(login_path(), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(runtime_dir_ + "/systemd/user/" + login_unit_name(spec_) + ".d");
  EXPECT_EQ(verify_error(), "Task acquired an unexpected execution condition");
  fs::remove_all(runtime_dir_ + "/systemd/user/" + login_unit_name(spec_) + ".d");
  // The file must go first, because create_symlink throws when the path exists.
  fs::remove(login_path());
  fs::create_symlink(user_.outside("elsewhere.service"), login_path());
  // The text behind the link is valid, so the refusal concerns the link itself: a unit must be a
  // file at its own path.
  write_unit(text, user_.outside("elsewhere.service"));
  EXPECT_EQ(verify_error(), "Registered task path differs from installation UUID");
  // This removes the link and not its target. A missing log-in unit counts as a changed trigger,
  // whereas a missing service unit is reported as a missing task.
  fs::remove(login_path());
  EXPECT_EQ(verify_error(), "Task triggers changed");
}

TEST_F(BoundTaskTest, AUnitUnderAnotherNameIsNotTheBoundTask) {
  // An offline manager would let a valid unit run directly, so the refusals below also show that
  // nothing runs without a verified unit.
  RecordingManager manager("offline");
  EXPECT_EQ(error_of(enable_bound_task(spec_)), "Bound task missing");
  EXPECT_EQ(error_of(run_bound_task(spec_, manager, -1)), "Bound task is not registered");
  EXPECT_EQ(error_of(set_bound_task_login_start(spec_, manager, true)), "Bound task missing");

  // The text is right but the file name lacks the installation id, so the unit is not found.
  write_unit(bound_unit_text(spec_), user_.config_home() + "/systemd/user/VURN-Service.service");
  EXPECT_EQ(error_of(run_bound_task(spec_, manager, -1)), "Bound task is not registered");

  write_unit(bound_unit_text(spec_), user_.outside("elsewhere.service"));
  fs::create_symlink(user_.outside("elsewhere.service"), unit_path());
  EXPECT_EQ(error_of(run_bound_task(spec_, manager, -1)), "Registered task path differs from installation UUID");
  // The refusals were decided from the files alone.
  EXPECT_TRUE(manager.calls.empty());
}

TEST_F(BoundTaskTest, AUserManagerStartsTheUnitAndWithoutOneTheDefinitionRunsHere) {
  write_units(bound_unit_text(spec_));
  // "degraded" is systemd's state for a manager that works while some unit has failed, so it must
  // count as one that can start the service.
  RecordingManager running("degraded");
  auto supervised = run_bound_task(spec_, running, -1);
  ASSERT_TRUE(supervised) << error_of(supervised);
  EXPECT_TRUE(supervised->supervised);
  EXPECT_FALSE(supervised->child);
  // The order matters: the reload makes the manager read the file just written, reset-failed
  // clears a start limit that would refuse the start, and the start comes last.
  EXPECT_EQ(running.calls, (std::vector<std::string>{"daemon-reload", "reset-failed " + bound_unit_name(spec_),
                                                     "start " + bound_unit_name(spec_)}));
  // The recording manager starts nothing, so an output file would mean that the service was also
  // started directly.
  EXPECT_FALSE(fs::exists(user_.outside("ran")));

  // A manager that is there but fails to start the unit is an error, not a reason to run the
  // service directly: the start's outcome is unconfirmed, and a second copy could result.
  RecordingManager broken("running", true);
  EXPECT_EQ(error_of(run_bound_task(spec_, broken, -1)),
            "Windows task operation failed; ownership/state is unconfirmed");

  RecordingManager offline("offline");
  auto direct = run_bound_task(spec_, offline, -1);
  ASSERT_TRUE(direct) << error_of(direct);
  EXPECT_FALSE(direct->supervised);
  ASSERT_TRUE(direct->child);
  EXPECT_EQ(direct->child->wait(), 0);
  EXPECT_TRUE(offline.calls.empty());
  std::string ran = read_file(user_.outside("ran"));
  // The first line is the working directory, then comes one line for each argument. "package dir"
  // staying on one line shows that the quoting was undone without splitting at the space.
  EXPECT_EQ(ran, package_ + "\n--data-dir\n" + binding_.data_dir + "\n--resources\n" + package_ +
                     "/resources\n--background\n--gui-app\n" + package_ + "/vurn-desktop\n--no-workers\n");
}

// A failed unit, or one that waits its restart, as "systemctl show" gives it;
// a unit that runs or was stopped is no stop to report.
TEST_F(BoundTaskTest, TheStopOfTheUnitIsReadFromItsManager) {
  struct Case {
    const char* shown;
    std::optional<UnitStop> stop;
  };
  // `restarting` is true only for the unit in auto-restart, `result` is the Result property as
  // given, and `login_start` follows UnitFileState. The first case thus gives {false, "exit-code",
  // true}.
  const Case cases[] = {
      {"ActiveState=failed\nSubState=failed\nResult=exit-code\nUnitFileState=enabled",
       UnitStop{false, "exit-code", true}},
      {"ActiveState=failed\nSubState=failed\nResult=start-limit-hit\nUnitFileState=disabled",
       UnitStop{false, "start-limit-hit", false}},
      {"ActiveState=activating\nSubState=auto-restart\nResult=signal\nUnitFileState=disabled",
       UnitStop{true, "signal", false}},
      {"ActiveState=active\nSubState=running\nResult=success\nUnitFileState=enabled", std::nullopt},
      {"ActiveState=inactive\nSubState=dead\nResult=success\nUnitFileState=enabled", std::nullopt},
  };
  for (const Case& c : cases) {
    RecordingManager manager("running");
    manager.shown = c.shown;
    const auto stop = bound_unit_stop(spec_, manager);
    // Presence is compared first, since the fields below may only be read when both sides hold a
    // stop.
    ASSERT_EQ(stop.has_value(), c.stop.has_value()) << c.shown;
    if (!stop) continue;
    EXPECT_EQ(stop->restarting, c.stop->restarting) << c.shown;
    EXPECT_EQ(stop->result, c.stop->result) << c.shown;
    EXPECT_EQ(stop->login_start, c.stop->login_start) << c.shown;
  }
  // The same properties gave a stop in the first case, so here the offline state alone decides
  // that there is none.
  RecordingManager offline("offline");
  offline.shown = cases[0].shown;
  EXPECT_FALSE(bound_unit_stop(spec_, offline));
}

// The install's trust store goes into the unit, which a user manager's
// environment would not give the service; the verification takes it only
// in the form written, and a start without a user manager uses it too.
TEST_F(BoundTaskTest, TheUnitCarriesTheTrustStoreOfItsInstall) {
  // The space and the double quotes make the value depend on escaping: in the unit each inner
  // quote must become \".
  const std::string authority = user_.outside("trust store/ca \"one\".pem");
  user_.set("SSL_CERT_FILE", authority);
  // A relative folder must be made absolute while the installer's current folder is known, because
  // the service runs in the package folder and would resolve it there.
  user_.set("SSL_CERT_DIR", "relative-certs");
  auto trusted = with_process_trust(spec_);
  ASSERT_TRUE(trusted) << error_of(trusted);
  const std::vector<std::string> trust = {"SSL_CERT_FILE=" + authority,
                                          "SSL_CERT_DIR=" + (fs::current_path() / "relative-certs").string()};
  EXPECT_EQ(trusted->trust, trust);
  const std::string text = bound_unit_text(*trusted);
  write_unit(login_unit_text(spec_), login_path());
  // The pattern includes the closing quote and the newline, so the variable must stand alone on
  // its line.
  EXPECT_NE(text.find("Environment=\"SSL_CERT_FILE=" + user_.outside("trust store/ca \\\"one\\\".pem") + "\"\n"),
            std::string::npos)
      << text;
  write_unit(text);
  // Verified against the binding alone: a later start has no trust store of its own.
  auto found = enable_bound_task(spec_);
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_EQ(found->trust, trust);
  // The installation's programs take it from the unit, also from one that
  // an earlier installer wrote without its log-in unit; no unit, none.
  auto carried = bound_task_trust(spec_);
  // An error is turned into a list with its message, so a failed comparison shows the reason.
  EXPECT_EQ(carried ? *carried : std::vector<std::string>{error_of(carried)}, trust);
  fs::remove(login_path());
  carried = bound_task_trust(spec_);
  EXPECT_EQ(carried ? *carried : std::vector<std::string>{error_of(carried)}, trust);
  // bound_task_trust works without the log-in unit, but the start further down needs the complete
  // pair again.
  write_unit(login_unit_text(spec_), login_path());
  const std::string verify = "systemd-analyze --user verify '" + unit_path() + "' 2>&1";
  if (FILE* pipe = ::popen(verify.c_str(), "r")) {
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }

  // Started here, the service gets the unit's trust store, not its starter's.
  write_file(package_ + "/vurn-service", "#!/bin/sh\nprintf '%s|%s' \"$SSL_CERT_FILE\" \"$SSL_CERT_DIR\" > \"" +
                                             user_.outside("ran") + "\"\n");
  // A different value in the starter's environment makes it visible which of the two the service
  // receives.
  user_.set("SSL_CERT_FILE", "/elsewhere/ca.pem");
  RecordingManager offline("offline");
  auto direct = run_bound_task(spec_, offline, -1);
  ASSERT_TRUE(direct) << error_of(direct);
  ASSERT_TRUE(direct->child);
  EXPECT_EQ(direct->child->wait(), 0);
  EXPECT_EQ(read_file(user_.outside("ran")), authority + "|" + (fs::current_path() / "relative-certs").string());

  const std::string content = "Task executable/arguments/data path changed; not run or modified";
  // Cuts out the SSL_CERT_FILE line with its newline, so that a replacement swaps exactly one line
  // and the SSL_CERT_DIR line after it stays valid.
  const std::string file_line = text.substr(text.find("Environment=\"SSL_CERT_FILE"));
  const std::string first = file_line.substr(0, file_line.find('\n') + 1);
  auto replaced = [&](const std::string& to) {
    std::string changed = text;
    return changed.replace(changed.find(first), first.size(), to);
  };
  // Only an absolute, quoted path for a known variable, once and on its own line, is accepted.
  // "/%h/ca.pem" looks absolute, but systemd would expand %h to the home folder, so the path used
  // would differ from the one checked.
  const struct {
    const char* what;
    std::string unit;
  } refused[] = {
      {"another variable", replaced("Environment=\"LD_PRELOAD=/tmp/x.so\"\n")},
      {"unquoted", replaced("Environment=SSL_CERT_FILE=/etc/ca.pem\n")},
      {"relative", replaced("Environment=\"SSL_CERT_FILE=ca.pem\"\n")},
      {"empty", replaced("Environment=\"SSL_CERT_FILE=\"\n")},
      {"two in one line", replaced("Environment=\"SSL_CERT_FILE=/a.pem\" \"LD_PRELOAD=/x.so\"\n")},
      {"twice", replaced(first + first)},
      {"a specifier", replaced("Environment=\"SSL_CERT_FILE=/%h/ca.pem\"\n")},
  };
  for (const auto& c : refused) {
    write_unit(c.unit);
    EXPECT_EQ(verify_error(), content) << c.what;
    // Reading the trust store refuses the changed unit too, instead of dropping the bad line and
    // returning the rest.
    EXPECT_EQ(error_of(bound_task_trust(spec_)), content) << c.what;
  }
  // With no unit the answer is a success with an empty list, which callers can tell from a refused
  // unit.
  fs::remove(unit_path());
  auto none = bound_task_trust(spec_);
  EXPECT_TRUE(none && none->empty()) << error_of(none);

  // These values are refused when the trust store is added to the spec, so no unit text with them
  // is made.
  for (const char* unwritable : {"/trust/100%.pem", "/trust/$HOME.pem", "/trust/line\n.pem"}) {
    user_.set("SSL_CERT_FILE", unwritable);
    EXPECT_EQ(error_of(with_process_trust(spec_)), "Task arguments cannot contain control or environment expansion")
        << unwritable;
  }
}

TEST_F(BoundTaskTest, LoginStartEnablesAndDisablesTheVerifiedUnit) {
  write_units(bound_unit_text(spec_));
  // The real systemctl is used because the links that enabling creates in the config folder are
  // part of what is checked.
  auto manager = systemctl_user_manager();
  // is-enabled exits non-zero for a disabled unit, so a failed answer is read as "disabled".
  auto enabled = [&] {
    auto answer = manager->run("is-enabled", bound_unit_name(spec_));
    return answer ? *answer : "disabled";
  };
  // systemctl puts the links of units with WantedBy=graphical-session.target into this folder, one
  // for the service and one for its log-in unit.
  const std::string wants = user_.config_home() + "/systemd/user/graphical-session.target.wants/";
  ASSERT_EQ(error_of(set_bound_task_login_start(spec_, *manager, true)), "ok");
  EXPECT_EQ(enabled(), "enabled");
  EXPECT_TRUE(fs::exists(wants + bound_unit_name(spec_)));
  EXPECT_TRUE(fs::exists(wants + login_unit_name(spec_)));
  ASSERT_EQ(error_of(set_bound_task_login_start(spec_, *manager, false)), "ok");
  EXPECT_EQ(enabled(), "disabled");
  EXPECT_FALSE(fs::exists(wants + login_unit_name(spec_)));

  // The added Alias would give the unit another name once enabled; verification must refuse it
  // first, so the unit is still disabled afterwards.
  write_unit(bound_unit_text(spec_) + "Alias=x.service\n");
  EXPECT_EQ(error_of(set_bound_task_login_start(spec_, *manager, true)), "Task triggers changed");
  EXPECT_EQ(enabled(), "disabled");
}

// A unit of an earlier form is brought into the current form by each
// operation, its login start kept: the earliest, enabled from
// default.target, is rewritten and its login start moved to the graphical
// session; the one before the log-in unit gets its log-in unit, enabled with
// it. A changed one is not touched.
TEST_F(BoundTaskTest, AnEarlierUnitIsRepairedAndItsLoginStartMoved) {
  auto manager = systemctl_user_manager();
  const std::string units = user_.config_home() + "/systemd/user/";
  const std::string old_link = units + "default.target.wants/" + bound_unit_name(spec_);
  const std::string new_link = units + "graphical-session.target.wants/" + bound_unit_name(spec_);
  const std::string login_link = units + "graphical-session.target.wants/" + login_unit_name(spec_);
  // Builds the state before a repair: no log-in unit, the service unit in the given form and, if
  // asked, a real login start.
  const auto earlier = [&](const std::string& text, bool enabled) {
    // Links left by the previous case would count as a login start, so all of them go before the
    // new text is written.
    for (const std::string& path : {old_link, new_link, login_link, login_path()}) fs::remove(path);
    write_unit(text);
    fs::permissions(units, fs::perms::owner_all);  // as the installer made it
    if (enabled) {
      // Enabling follows the WantedBy line of the text just written: the earliest form is linked
      // from default.target, the later one from graphical-session.target.
      ASSERT_TRUE(manager->run("enable", bound_unit_name(spec_)));
    }
    // Confirms the starting point, with a link in either folder exactly when `enabled` is set, so
    // a kept or moved login start below is a real result.
    ASSERT_EQ(fs::exists(old_link) || fs::exists(new_link), enabled);
  };
  struct Case {
    const char* what;
    bool enabled;
    std::function<std::string()> operation;
    bool linked;  // the login start afterwards
  };
  RecordingManager offline("offline");
  // Setting the login start decides the links afterwards, whatever they were before; running and
  // repairing must keep them as they were, both on and off.
  const Case cases[] = {
      {"login start on", false, [&] { return error_of(set_bound_task_login_start(spec_, *manager, true)); }, true},
      {"login start off", true, [&] { return error_of(set_bound_task_login_start(spec_, *manager, false)); }, false},
      {"run", true,
       [&] {
         auto run = run_bound_task(spec_, *manager, -1);
         // Where no user manager answers, the service runs as a child; waiting for it keeps it
         // from running on into the next case.
         if (run && run->child) run->child->wait();
         return error_of(run);
       },
       true},
      {"repair only", true, [&] { return error_of(repair_earlier_unit(spec_, *manager)); }, true},
      {"repair of a disabled unit", false, [&] { return error_of(repair_earlier_unit(spec_, *manager)); }, false},
  };
  // Every operation is tried on both earlier forms, and each must end with the same current pair
  // of files.
  for (const std::string& form : {earlier_bound_unit_text(spec_), bound_unit_text(spec_)}) {
    const char* which = form == bound_unit_text(spec_) ? "without its log-in unit" : "the earliest";
    for (const Case& c : cases) {
      earlier(form, c.enabled);
      const std::string outcome = c.operation();
      EXPECT_EQ(outcome, "ok") << which << ": " << c.what;
      EXPECT_EQ(read_file(unit_path()), bound_unit_text(spec_)) << which << ": " << c.what;
      EXPECT_EQ(read_file(login_path()), login_unit_text(spec_)) << which << ": " << c.what;
      EXPECT_EQ(fs::status(login_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write) << which;
      // The old link must go along with the rewrite, or the service would still be started from
      // default.target, before the desktop is there.
      EXPECT_FALSE(fs::exists(old_link)) << which << ": " << c.what;
      EXPECT_EQ(fs::exists(new_link), c.linked) << which << ": " << c.what;
      // The log-in unit's login start always matches that of the service; a link for only one of
      // them would be a half-finished repair.
      EXPECT_EQ(fs::exists(login_link), c.linked) << which << ": " << c.what;
      EXPECT_EQ(verify_error(), "ok") << which << ": " << c.what;
    }
  }

  // A repaired unit is not repaired again; a changed earlier one stays.
  EXPECT_EQ(error_of(repair_earlier_unit(spec_, *manager)), "ok");
  // The result has two levels: an error means the repair failed, while a success holding false
  // means there was nothing it would repair. Both are checked, in this order.
  ASSERT_TRUE(repair_earlier_unit(spec_, *manager));
  EXPECT_FALSE(*repair_earlier_unit(spec_, *manager));
  std::string changed = earlier_bound_unit_text(spec_);
  // 9 is the length of "Type=exec", so the line is kept and an Environment line follows it.
  changed.replace(changed.find("Type=exec"), 9, "Type=exec\nEnvironment=X=1");
  write_unit(changed);
  ASSERT_TRUE(repair_earlier_unit(spec_, offline));
  EXPECT_FALSE(*repair_earlier_unit(spec_, offline));
  // Since the repair leaves the changed unit alone, verification meets its old default.target
  // trigger and refuses it with that message.
  EXPECT_EQ(error_of(set_bound_task_login_start(spec_, offline, true)), "Task must have only its user logon trigger");
  EXPECT_EQ(read_file(unit_path()), changed);
  write_unit(earlier_bound_unit_text(spec_));
  // Here the text is exactly the earliest form, so the mode 0640 alone prevents the repair.
  fs::permissions(unit_path(), fs::perms::group_read, fs::perm_options::add);
  ASSERT_TRUE(repair_earlier_unit(spec_, offline));
  EXPECT_FALSE(*repair_earlier_unit(spec_, offline));
  EXPECT_EQ(read_file(unit_path()), earlier_bound_unit_text(spec_));
  // Nor is one without its log-in unit that is not exactly as written.
  fs::remove(login_path());
  // Even a comment makes the text differ from the one written, so no log-in unit is added beside
  // it.
  write_unit(bound_unit_text(spec_) + "# note\n");
  ASSERT_TRUE(repair_earlier_unit(spec_, offline));
  EXPECT_FALSE(*repair_earlier_unit(spec_, offline));
  EXPECT_FALSE(fs::exists(login_path()));
  EXPECT_EQ(error_of(set_bound_task_login_start(spec_, offline, true)), "Task triggers changed");
  // The offline manager took part in each of the refused steps above and was never asked to run a
  // verb.
  EXPECT_TRUE(offline.calls.empty());
}

}  // namespace
}  // namespace vurn::platform::installation
