// The interactive uninstall's order of steps and its message boxes, with
// the boxes recorded and the removal steps scripted.

#include "cli/uninstall_ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/fresh_home.h"
#include "support/package_fixture.h"
#include "support/production_binding.h"
#include "support/recorded_boxes.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;

using vurn::testing::RecordedBoxes;

// Folds both outcomes into one string, so a test compares a success as compact JSON and a failure
// as its message with the same kind of check.
std::string text_of(const Result<domain::json::Value>& r) {
  return r ? domain::json::to_text(*r) : r.error().message();
}

// Gives each test a private data directory, a recorder for the message boxes and the list `ran`,
// to which the scripted steps append. Comparing `ran` and the boxes shows the order of the steps
// and where a run stopped.
class UninstallUiTest : public ::testing::Test {
 protected:
  UninstallUiTest() {
    fs::create_directories(data_ + "/control");
    fs::permissions(data_, fs::perms::owner_all);
    fs::permissions(data_ + "/control", fs::perms::owner_all);
  }

  // Writes the deployment record that the uninstall looks up. A test that calls the uninstall
  // before this gets the "unavailable" error.
  void bind(const domain::installation::Binding& b) {
    vurn::testing::write_file(data_ + "/control/windows-deployment.json", domain::json::to_text(b));
  }
  // The "T" directory given here is the package path that the clean-up step later receives, which
  // is how the tests can predict its entry in `ran`.
  domain::installation::Binding production() const {
    return vurn::testing::production_binding(platform::current_user_sid(), data_, user_.outside("T"));
  }

  // Every step succeeds and says that it ran; the clean-up fails `failures`
  // times first.
  UninstallSteps recorded_steps(int failures) {
    // The steps capture `this`, so they must not outlive the fixture. `failures` is copied into a
    // mutable lambda: with 1, the first clean-up fails and the second succeeds, and each call of
    // this method starts a new count.
    return UninstallSteps{
        [this](bool) -> Result<void> {
          ran.push_back("contract");
          return {};
        },
        [this](const domain::installation::Binding&, std::uint32_t pid) -> Result<void> {
          ran.push_back("launcher " + std::to_string(pid));
          return {};
        },
        [this](std::string_view) -> Result<void> {
          ran.push_back("uninstall");
          return {};
        },
        [this, failures](std::string_view, std::string_view package) mutable -> Result<domain::json::Value> {
          ran.push_back("cleanup " + std::string(package));
          if (failures-- > 0) return fail("Verified code file is busy or could not be removed");
          return domain::json::Value(domain::json::Object{});
        },
    };
  }

  // Must stay declared before `data_`, whose initializer calls it; members are initialized in the
  // order of declaration.
  vurn::testing::FreshHome user_;
  std::string data_ = user_.outside("D");
  RecordedBoxes box_;
  std::vector<std::string> ran;
};

const std::string kErrorBox = "error|VURN|" + std::string(kRemovalFailedText);
const std::string kRetryBox = "retry|VURN|" + std::string(kRetryText);
const std::string kRemovedBox = "information|VURN|" + std::string(kRemovedText);

// Covers both refusals in one run: first with no record, then with a development record. Two error
// boxes and an empty `ran` show that even the contract step was not reached.
TEST_F(UninstallUiTest, ADevelopmentOwnerOrNoOwnerGetsTheErrorBoxAndNothingRuns) {
  EXPECT_EQ(text_of(interactive_uninstall(data_, 42, box_, recorded_steps(0))), "Installed owner is unavailable");
  domain::installation::Binding dev = production();
  dev.development = true;
  bind(dev);
  EXPECT_EQ(text_of(interactive_uninstall(data_, 42, box_, recorded_steps(0))),
            "Interactive uninstall requires production ownership");
  EXPECT_EQ(box_.boxes, (std::vector<std::string>{kErrorBox, kErrorBox}));
  EXPECT_TRUE(ran.empty());
}

TEST_F(UninstallUiTest, ThisBuildRefusesAProductionOwnerAtTheGuard) {
  bind(production());
  // Takes the steps from `uninstall_steps` and scripts the uninstall alone, so the refusal comes
  // from the build's own guard.
  EXPECT_EQ(text_of(interactive_uninstall(data_, std::nullopt, box_, uninstall_steps(recorded_steps(0).uninstall))),
            "Windows production installation remains unavailable in this build");
  EXPECT_EQ(box_.boxes, std::vector<std::string>{kErrorBox});
}

TEST_F(UninstallUiTest, AFailingStepStopsTheRunWithTheErrorBox) {
  bind(production());
  UninstallSteps steps = recorded_steps(0);
  steps.launcher_exit = [](const domain::installation::Binding&, std::uint32_t) -> Result<void> {
    return fail("Uninstall helper was not started by the bound primary");
  };
  EXPECT_EQ(text_of(interactive_uninstall(data_, 7, box_, steps)),
            "Uninstall helper was not started by the bound primary");
  // The replaced step does not record itself, so "contract" alone means that neither uninstall nor
  // clean-up followed the failure.
  EXPECT_EQ(ran, std::vector<std::string>{"contract"});
  EXPECT_EQ(box_.boxes, std::vector<std::string>{kErrorBox});
}

TEST_F(UninstallUiTest, RetryRunsTheCleanupAgainAndCancelLeavesItPending) {
  bind(production());
  const std::string cleanup = "cleanup " + user_.outside("T");
  // One retry answers one failure, so the clean-up appears twice and the run ends with the removed
  // box.
  box_.retries = 1;
  EXPECT_EQ(text_of(interactive_uninstall(data_, 7, box_, recorded_steps(1))),
            R"({"data_preserved":true,"package_cleanup_pending":false,"removed":true})");
  EXPECT_EQ(ran, (std::vector<std::string>{"contract", "launcher 7", "uninstall", cleanup, cleanup}));
  EXPECT_EQ(box_.boxes, (std::vector<std::string>{kRetryBox, kRemovedBox}));

  ran.clear();
  box_.boxes.clear();
  // No retry is left, so the first failure ends the run: the removal counts as done, the clean-up
  // stays pending and no removed box appears. Without a process id the launcher step is skipped.
  EXPECT_EQ(text_of(interactive_uninstall(data_, std::nullopt, box_, recorded_steps(5))),
            R"({"data_preserved":true,"package_cleanup_pending":true,"removed":true})");
  EXPECT_EQ(ran, (std::vector<std::string>{"contract", "uninstall", cleanup}));
  EXPECT_EQ(box_.boxes, std::vector<std::string>{kRetryBox});
}

}  // namespace
}  // namespace vurn::cli
