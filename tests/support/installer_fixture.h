/*
 * Runs the command-line program in child processes against throwaway directories and hands back
 * the exit code and both output streams. The package is built once per suite below shared_, while
 * home, run, data and code paths hang off root_, which is new for each test. SetUp() creates only
 * the home and run folders; data() and target() merely name paths, so a test can start with
 * neither present. prepared_dataset() builds a data directory in this process, then lets the
 * program finish it.
 */
#pragma once
// InstallerFixture: the real `vurn` program run as a child process on a
// temporary home, with one sealed development package of stand-in programs
// for the whole suite; each test gets its own data and code directories
// beside it. The installer and uninstaller command tests derive from it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/installation/development_ownership.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

namespace vurn::testing {

struct Outcome {
  // Outside the 0 to 255 range of exit codes, so a run that gave no code within the wait can't
  // pass for a real exit.
  int code = -1000;
  std::string out;
  std::string err;
};

class InstallerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempDir();
    std::filesystem::permissions(shared_->path(), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(shared_base() + "/programs");
    make_development_package(package(), stand_in_programs(shared_base() + "/programs"));
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  // canonical() throws on a missing path, so this and package() work only between suite setup and
  // teardown.
  static std::string shared_base() { return std::filesystem::canonical(shared_->path()).string(); }
  static std::string package() { return shared_base() + "/package"; }

  void SetUp() override {
    std::filesystem::permissions(base(), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(base() + "/run");
    std::filesystem::permissions(base() + "/run", std::filesystem::perms::owner_all);
  }
  std::string base() const { return std::filesystem::canonical(root_.path()).string(); }
  std::string home() const { return base() + "/home"; }
  std::string data() const { return base() + "/data"; }
  std::string target() const { return base() + "/code"; }
  std::vector<std::string> env() const {
    // Leak detection is off so that, in a sanitizer build, a leak report can't change the exit
    // code a test checks.
    return {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + base() + "/run",
            "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0", api_port_};
  }
  Outcome run(const std::string& program, const std::vector<std::string>& args) const {
    ChildProcess child(program, args, env(), home());
    Outcome outcome;
    outcome.code = child.wait(std::chrono::seconds(60)).value_or(-1000);
    outcome.out = child.out();
    outcome.err = child.err();
    return outcome;
  }
  Outcome vurn(const std::vector<std::string>& args) const { return run(VURN_CLI_BINARY, args); }
  // A development dataset with a database, prepared offline.
  void prepared_dataset() const {
    // A failed ASSERT leaves only this function, so a caller that depends on the dataset must
    // check for a fatal failure itself.
    ASSERT_TRUE(platform::installation::check_development_dataset(data()));
    ASSERT_TRUE(platform::installation::create_development_ownership(data()));
    {
      // The inner scope shuts the database down and ends the runtime before a second process works
      // on the same directory.
      auto db = storage::Database::open(data());
      ASSERT_TRUE(db) << db.error().message();
      auto runtime = runtime::Runtime::start(1);
      ASSERT_TRUE(runtime);
      ASSERT_TRUE((*runtime)->block_on(storage::Database::shutdown(std::move(*db))));
    }
    const Outcome prepared = vurn({"--data-dir", data(), "service", "prepare"});
    ASSERT_EQ(prepared.code, 0) << prepared.err;
  }

  static inline TempDir* shared_ = nullptr;
  TempDir root_;
  // Set once per fixture object, so successive runs within one test see the same port entry.
  const std::string api_port_ = free_api_port_variable();
};

}  // namespace vurn::testing
