// Offline production preparation in process: new data built in a stage and
// published at the production data path, a failed initialisation that
// keeps its stage, and the in-place preparation of a development dataset,
// on real databases in a fresh home.

#include "cli/production_preparation.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "domain/installation/prepared.h"
#include "platform/files/executor_lock.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/development_ownership.h"
#include "platform/installation/ownership.h"
#include "platform/installation/production_data.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"
#include "storage/database/storage_ready_check.h"
#include "support/fresh_home.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;
namespace installation = platform::installation;
using vurn::testing::FreshHome;

// The marker keeps this value as its signer_sha256. It has 64 characters, the length of a SHA-256
// in hex; a test that needs another signer uses 64 times 'd'.
const std::string kSigner(64, 'c');

// Folds outcome and error text into one string, so a single comparison covers both and an
// unexpected failure prints its reason.
template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// The folder must exist, since directory_iterator throws otherwise. The order of entries is
// unspecified, so comparing whole lists is sound here because at most one stage is expected.
std::vector<std::string> stages_in(const std::string& folder) {
  std::vector<std::string> stages;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(installation::kPreparationStagePrefix)) {
      stages.push_back(entry.path().string());
    }
  }
  return stages;
}

// Files above this size cannot grow while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the limit
    // fail with an error that the code under test can report, so this comes before the limit is
    // lowered.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit drops. The hard limit stays, so an ordinary user can raise the soft one
    // back in the destructor.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back before the signal handling, so the low limit never meets the default
  // action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

class ProductionPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime::Runtime::start(1);
    ASSERT_TRUE(started);
    runtime_ = std::move(*started);
    fs::create_directories(parent());
    // Replaces the mode outright, so the folder is 0700 whatever the umask was.
    fs::permissions(parent(), fs::perms::owner_all);
  }
  void TearDown() override { runtime_->shutdown(std::chrono::seconds(5)); }

  std::string parent() const { return home_.outside("parent"); }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // The test thread waits here until the coroutine has ended, so locals passed to it by
    // reference outlive it.
    return runtime_->block_on(std::move(task));
  }
  // A development dataset of this user with a database.
  std::string development_dataset() {
    const std::string dir = parent() + "/beta";
    EXPECT_TRUE(installation::check_development_dataset(dir));
    EXPECT_TRUE(installation::create_development_ownership(dir));
    auto db = storage::Database::open(dir);
    EXPECT_TRUE(db) << message(db);
    // A function that returns a value cannot use ASSERT, so this check keeps a failed open from
    // being dereferenced. The shutdown closes the database before a test prepares the dataset.
    if (db) {
      EXPECT_TRUE(run(storage::Database::shutdown(std::move(*db))));
    }
    return dir;
  }

  FreshHome home_;
  std::unique_ptr<runtime::Runtime> runtime_;
};

TEST_F(ProductionPreparationTest, NewDataIsPreparedInAStageAndPublishedAtTheProductionDataPath) {
  const std::string requested = parent() + "/data";
  auto prepared = run(prepare_new(requested, kSigner));
  ASSERT_TRUE(prepared) << message(prepared);
  EXPECT_EQ(*prepared, requested);
  EXPECT_TRUE(stages_in(parent()).empty());

  auto receipt = storage::check_storage_ready(requested);
  ASSERT_TRUE(receipt) << message(receipt);
  auto marker = installation::read_preparation_marker(requested);
  // The outer test is for a read that worked, the inner one for a marker that is there.
  ASSERT_TRUE(marker && *marker) << message(marker);
  EXPECT_EQ((*marker)->phase, "prepared");
  // The data was built in a stage, yet the marker names the published path.
  EXPECT_EQ((*marker)->data_dir, requested);
  EXPECT_EQ((*marker)->database_id, receipt->database_id);
  EXPECT_EQ((*marker)->signer_sha256, kSigner);
  EXPECT_FALSE(fs::exists(requested + "/control/windows-development.json"));
  auto dataset = installation::check_production_data(requested, kSigner);
  EXPECT_EQ(dataset ? *dataset : dataset.error().message(), requested);

  // The production data path must be new; nothing else is made.
  auto again = run(prepare_new(requested, kSigner));
  EXPECT_EQ(message(again), "Production data publication requires a new directory");
  EXPECT_TRUE(stages_in(parent()).empty());
}

TEST_F(ProductionPreparationTest, AFailedInitializationNamesTheStageItKeeps) {
  const std::string requested = parent() + "/data";
  Result<std::string> prepared = fail("");
  {
    // The marker fits; the database does not.
    FileSizeLimit limit(4096);
    // Only this call runs under the limit. The marker is read and the second attempt made after
    // the limit is lifted.
    prepared = run(prepare_new(requested, kSigner));
  }
  ASSERT_FALSE(prepared);
  const auto stages = stages_in(parent());
  ASSERT_EQ(stages.size(), 1u);
  const std::string prefix = "Offline initialization failed; inspect retained private stage " + stages[0] + ": ";
  EXPECT_TRUE(prepared.error().message().starts_with(prefix)) << prepared.error().message();
  // Some cause must follow the prefix; a message that ends at the stage's path would not pass.
  EXPECT_GT(prepared.error().message().size(), prefix.size());
  auto marker = installation::read_preparation_marker(stages[0]);
  ASSERT_TRUE(marker && *marker) << message(marker);
  // The phase shows that the marker was written before the database was complete.
  EXPECT_EQ((*marker)->phase, "preparing");
  EXPECT_FALSE(fs::exists(requested));

  // The next attempt makes a new stage and leaves the kept one.
  ASSERT_TRUE(run(prepare_new(requested, kSigner)));
  EXPECT_EQ(stages_in(parent()), stages);
}

TEST_F(ProductionPreparationTest, ADevelopmentDatasetIsPreparedInPlaceForOneSigner) {
  const std::string dir = development_dataset();
  int stops = 0;
  // Counts its calls and reports success without stopping anything, so a lock held by the test
  // stays held after the "stop".
  StopService stop = [&stops](std::string) -> boost::asio::awaitable<Result<void>> {
    ++stops;
    co_return Result<void>{};
  };
  EXPECT_EQ(message(seal_marker(dir)), "Production preparation marker missing");
  {
    // Holding the instance lock plays a running program. The stop reports success, but the lock is
    // still taken and the preparation must refuse. The block's end frees it for the next attempt.
    auto running = platform::open_executor_lock(dir, platform::kInstanceLockName);
    ASSERT_TRUE(running);
    EXPECT_EQ(message(run(prepare_in_place(dir, kSigner, stop))), "Stop VURN before upgrading");
  }
  EXPECT_FALSE(fs::exists(dir + "/control/windows-preparation.json"));

  auto prepared = run(prepare_in_place(dir, kSigner, stop));
  ASSERT_TRUE(prepared) << message(prepared);
  EXPECT_EQ(*prepared, dir);
  // One stop for the refused attempt and one for the successful one.
  EXPECT_EQ(stops, 2);
  auto receipt = storage::check_storage_ready(dir);
  ASSERT_TRUE(receipt) << message(receipt);
  auto marker = installation::read_preparation_marker(dir);
  ASSERT_TRUE(marker && *marker) << message(marker);
  EXPECT_EQ((*marker)->phase, "prepared");
  EXPECT_EQ((*marker)->database_id, receipt->database_id);
  EXPECT_EQ((*marker)->data_dir, dir);
  EXPECT_TRUE(fs::exists(dir + "/windows-install.lock"));

  EXPECT_EQ(message(run(prepare_in_place(dir, std::string(64, 'd'), stop))), "Prepared signer changed");
  EXPECT_EQ(message(run(prepare_in_place(dir, kSigner, stop))), "ok");
  // The whole receipt is compared, its backup included, so a repeated initialisation would show.
  EXPECT_EQ(*storage::check_storage_ready(dir), *receipt) << "a prepared dataset is left as it is";

  // An interrupted preparation runs the offline initialisation again,
  // without another stop.
  domain::installation::Prepared preparing = **marker;
  preparing.phase = "preparing";
  preparing.database_id = std::nullopt;
  ASSERT_EQ(message(installation::write_marker(dir, preparing)), "ok");
  ASSERT_EQ(message(run(prepare_in_place(dir, kSigner, stop))), "ok");
  EXPECT_EQ(stops, 2);
  auto resumed = installation::read_preparation_marker(dir);
  ASSERT_TRUE(resumed && *resumed);
  EXPECT_EQ((*resumed)->phase, "prepared");
  // The same id with a different backup in the receipt shows that the initialisation ran again on
  // the existing database and did not replace it.
  EXPECT_EQ((*resumed)->database_id, receipt->database_id);
  EXPECT_NE(storage::check_storage_ready(dir)->backup, receipt->backup);
}

TEST_F(ProductionPreparationTest, OnlyTheMarkedBetaDatasetIsTheDevelopmentDefault) {
  const std::string beta = home_.data_home() + "/VURN Beta Data";
  ASSERT_TRUE(installation::check_development_dataset(beta));
  auto unmarked = installation::is_development_default(beta);
  EXPECT_EQ(unmarked ? (*unmarked ? "true" : "false") : unmarked.error().message(), "false");
  ASSERT_TRUE(installation::create_development_ownership(beta));
  const std::string other = development_dataset();
  // Both datasets carry the ownership mark by now, so the path alone makes the difference.
  for (const auto& [dir, expected] : {std::pair{beta, "true"}, std::pair{other, "false"}}) {
    auto standard = installation::is_development_default(dir);
    EXPECT_EQ(standard ? (*standard ? "true" : "false") : standard.error().message(), expected) << dir;
  }
}

}  // namespace
}  // namespace vurn::cli
