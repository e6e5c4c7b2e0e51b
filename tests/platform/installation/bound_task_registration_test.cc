/*
 * Checks how a bound task's pair of user units is registered, reported and removed, using real
 * files in a fresh home and a scripted user manager. Each test calls the installation functions
 * with the fixture's spec, then compares the files on disk, the exact status JSON and the verbs
 * the manager received. The unit files carry state from one step of a test to the next, so the
 * order of calls matters. The manager's active and enabled flags are set by hand and do not follow
 * the enable and disable calls it records.
 */
#include "platform/installation/bound_task_registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/json/text_writer.h"
#include "platform/files/executor_lock.h"
#include "platform/protection/random_uuid.h"
#include "support/fresh_home.h"
#include "support/package_fixture.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::FreshHome;
using vurn::testing::read_file;
using vurn::testing::write_file;

template <class T>
std::string error_of(const Result<T>& r) {
  // Success becomes "ok", so a failed comparison with "ok" prints the real error message.
  return r ? "ok" : r.error().message();
}

// A user manager with set answers, recording what it was asked.
class ScriptedManager final : public UserManager {
 public:
  explicit ScriptedManager(std::string state) : state_(std::move(state)) {}
  Result<std::string> state() override { return state_; }
  Result<std::string> run(std::string_view verb, std::string_view unit) override {
    calls.push_back(std::string(verb) + (unit.empty() ? "" : " " + std::string(unit)));
    // An inactive or disabled unit is a failure, not a value, just as systemctl exits non-zero for
    // these two answers.
    if (verb == "is-active") return active ? Result<std::string>("active") : fail("inactive");
    if (verb == "is-enabled") return enabled ? Result<std::string>("enabled") : fail("disabled");
    // The status comes after another property, so a caller must look it up by key: status -2 gives
    // "Id=x\nExecMainStatus=-2\n".
    if (verb == "show") return std::string("Id=x\nExecMainStatus=" + std::to_string(status) + "\n");
    return std::string();
  }
  std::vector<std::string> calls;
  bool active = false;
  bool enabled = false;
  int status = 0;

 private:
  std::string state_;
};

class BoundTaskRegistrationTest : public ::testing::Test {
 protected:
  BoundTaskRegistrationTest() {
    package_ = user_.outside("package");
    fs::create_directories(package_ + "/resources");
    vurn::testing::write_stand_in(package_ + "/vurn-service");
    vurn::testing::write_stand_in(package_ + "/vurn-desktop");
    data_ = user_.outside("data");
    fs::create_directories(data_);
    fs::permissions(data_, fs::perms::owner_all);
    auto binding = vurn::testing::development_binding(data_, package_, *random_uuid_v4());
    // 64 characters is the length of a SHA-256 in hex. Only its being constant matters here, since
    // unit files are compared with texts built from the same spec.
    binding.manifest_sha256 = std::string(64, 'b');
    spec_ = *bound_task_spec(binding);
  }
  std::string unit_path() const { return user_.config_home() + "/systemd/user/" + bound_unit_name(spec_); }
  std::string login_path() const { return user_.config_home() + "/systemd/user/" + login_unit_name(spec_); }

  // Declared first, so it exists before the constructor derives the other paths from it.
  FreshHome user_;
  std::string package_;
  std::string data_;
  TaskSpec spec_;
};

TEST_F(BoundTaskRegistrationTest, WithoutAUnitNothingChangesAndTheStatusSaysUnregistered) {
  ScriptedManager manager("offline");
  EXPECT_TRUE(disable_bound_task(spec_, manager));
  EXPECT_TRUE(remove_bound_task(spec_, manager, data_));
  auto status = bound_task_status(spec_, manager, data_);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(domain::json::to_text(*status), R"({"registered":false})");
  // Disabling, removing and asking for the status all settle on the absent file alone, without a
  // question to the manager.
  EXPECT_TRUE(manager.calls.empty());
}

TEST_F(BoundTaskRegistrationTest, RegistrationWritesTheUnitOnceAndSetsItsLoginStart) {
  // The second pass finds the units of the first already in place and must accept them, so
  // registering again with another login start is allowed.
  for (const bool autostart : {false, true}) {
    ScriptedManager manager("offline");
    ASSERT_TRUE(register_bound_task(spec_, autostart, manager)) << autostart;
    EXPECT_EQ(read_file(unit_path()), bound_unit_text(spec_));
    EXPECT_EQ(read_file(login_path()), login_unit_text(spec_));
    for (const std::string& path : {unit_path(), login_path()}) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << path;
    }
    // Enabling takes the log-in unit first and disabling takes it last, so between the two steps
    // the service is never enabled without its log-in unit.
    const std::vector<std::string> switched =
        autostart ? std::vector<std::string>{"enable " + login_unit_name(spec_), "enable " + bound_unit_name(spec_)}
                  : std::vector<std::string>{"disable " + bound_unit_name(spec_), "disable " + login_unit_name(spec_)};
    EXPECT_EQ(manager.calls, switched);
  }
  // A unit that differs is reported and never overwritten.
  const std::string changed = bound_unit_text(spec_) + "Environment=X=1\n";
  write_file(unit_path(), changed);
  // A new manager starts with an empty call list, so the check below proves that both refusals
  // came before any call.
  ScriptedManager manager("offline");
  EXPECT_NE(error_of(register_bound_task(spec_, true, manager)), "ok");
  EXPECT_NE(error_of(disable_bound_task(spec_, manager)), "ok");
  EXPECT_EQ(read_file(unit_path()), changed);
  EXPECT_TRUE(manager.calls.empty());
}

TEST_F(BoundTaskRegistrationTest, ARunningUnitIsNeitherRemovedNorReportedReady) {
  ScriptedManager manager("running");
  ASSERT_TRUE(register_bound_task(spec_, true, manager));
  // Set after registration, because the scripted manager does not derive its answers from the
  // "enable" calls it got.
  manager.active = true;
  manager.enabled = true;
  manager.status = -2;
  EXPECT_EQ(error_of(remove_bound_task(spec_, manager, data_)), "Bound task has not stopped; registration retained");
  EXPECT_TRUE(fs::exists(unit_path()));
  auto status = bound_task_status(spec_, manager, data_);
  ASSERT_TRUE(status) << status.error().message();
  // An active unit is reported as state 4, and the same unit as 3 once it is inactive; the
  // negative result passes through unchanged.
  EXPECT_EQ(domain::json::to_text(*status), R"({"enabled":true,"last_result":-2,"registered":true,"state":4})");

  manager.active = false;
  {
    // The unit is now inactive, so the held instance lock of the data folder is the only thing
    // left that blocks removal. The lock ends with this block, which lets the removal further down
    // succeed.
    auto held = acquire_instance_lock(data_);
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(error_of(remove_bound_task(spec_, manager, data_)),
              "Bound task has not stopped; registration retained");
  }
  manager.enabled = false;
  status = bound_task_status(spec_, manager, data_);
  ASSERT_TRUE(status);
  EXPECT_EQ(domain::json::to_text(*status), R"({"enabled":false,"last_result":-2,"registered":true,"state":3})");
  ASSERT_TRUE(remove_bound_task(spec_, manager, data_));
  EXPECT_FALSE(fs::exists(unit_path()));
  EXPECT_FALSE(fs::exists(login_path()));
  EXPECT_EQ(manager.calls.back(), "disable " + login_unit_name(spec_));
}

// A unit an earlier installer wrote (the earliest form, or the service unit
// without its log-in unit) is neither refused nor left behind: registration,
// the status and the removal take it in the current form.
TEST_F(BoundTaskRegistrationTest, AnEarlierUnitIsRepairedThenRegisteredReportedAndRemoved) {
  for (const std::string& form : {earlier_bound_unit_text(spec_), bound_unit_text(spec_)}) {
    // Puts back the state before a repair: the service unit in the given form and no log-in unit.
    // For the second form, the missing log-in unit is the only difference from a current
    // registration.
    const auto earlier = [&] {
      fs::create_directories(fs::path(unit_path()).parent_path());
      fs::permissions(fs::path(unit_path()).parent_path(), fs::perms::owner_all);  // as the installer made it
      fs::remove(login_path());
      write_file(unit_path(), form);
      fs::permissions(unit_path(), fs::perms::owner_read | fs::perms::owner_write);
    };
    earlier();
    ScriptedManager manager("offline");
    ASSERT_EQ(error_of(register_bound_task(spec_, true, manager)), "ok");
    EXPECT_EQ(read_file(unit_path()), bound_unit_text(spec_));
    EXPECT_EQ(read_file(login_path()), login_unit_text(spec_));
    // The registration above has already repaired the files, so the earlier state is restored
    // before each operation to make it do the repair itself.
    earlier();
    auto status = bound_task_status(spec_, manager, data_);
    ASSERT_TRUE(status) << status.error().message();
    // "enabled" is false although registration asked for a login start, because it comes from the
    // manager's flag, which stays false here.
    EXPECT_EQ(domain::json::to_text(*status), R"({"enabled":false,"last_result":0,"registered":true,"state":3})");
    EXPECT_EQ(read_file(unit_path()), bound_unit_text(spec_));
    EXPECT_EQ(read_file(login_path()), login_unit_text(spec_));
    earlier();
    ASSERT_EQ(error_of(remove_bound_task(spec_, manager, data_)), "ok");
    EXPECT_FALSE(fs::exists(unit_path()));
    EXPECT_FALSE(fs::exists(login_path()));
  }
}

}  // namespace
}  // namespace vurn::platform::installation
