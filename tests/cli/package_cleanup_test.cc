// Package clean-up on a real development dataset and package: the proof
// written before the first removal, every file verified as it goes, and a
// stopped run finished by the next.

#include "cli/package_cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/installation_receipt.h"
#include "domain/operation/fingerprint.h"
#include "platform/files/executor_lock.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/uninstall_journal.h"
#include "support/bound_dataset.h"
#include "support/child_process.h"
#include "support/fresh_home.h"

namespace vurn::cli {
namespace {

namespace fs = std::filesystem;
namespace installation = platform::installation;
using vurn::testing::read_file;
using vurn::testing::write_file;

// Turns a result into one string, so a failed step prints its reason in the assertion.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// A development dataset whose uninstall has finished: its binding says
// "uninstalled" and the complete uninstall journal holds the package's
// proof.
class PackageCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(user_.outside("programs"));
    // The steps build on one another: the package comes first, then the dataset bound to it, then
    // a proof made from both, and last the finished uninstall.
    vurn::testing::make_development_package(package_, vurn::testing::stand_in_programs(user_.outside("programs")));
    auto binding = vurn::testing::make_bound_dataset(data_, package_);
    ASSERT_TRUE(binding) << binding.error().message();
    // Kept as it was made. The proof and every later rewrite of the binding start from this copy.
    owner_ = *binding;
    // A prepared dataset's receipt names the backup taken before
    // preparation.
    auto receipt = domain::json::from_text<domain::model::Receipt>(read_file(data_ + "/control/installation.json"));
    ASSERT_TRUE(receipt);
    receipt->backup = data_ + "/backups/before-service-0";
    write_file(data_ + "/control/installation.json", domain::json::to_text(*receipt));
    // The package is inspected while it is still whole, since the proof in the journal is what a
    // clean-up is later held to.
    auto inspection = installation::inspect(package_, true);
    ASSERT_TRUE(inspection) << inspection.error().message();
    auto proof = installation::load_package_proof(owner_, *inspection);
    ASSERT_TRUE(proof) << proof.error().message();
    installation::UninstallJournal journal{1, "complete", *proof, data_ + "/backups/before-service-1", std::nullopt};
    ASSERT_EQ(error_of(installation::write_uninstall_journal(data_, journal)), "ok");
    // Done last, after the proof was loaded with the binding in its first phase. From here on the
    // dataset counts as retired.
    set_binding_phase("uninstalled");
  }

  void set_binding_phase(const std::string& phase) {
    // Works on a copy of owner_, so calls do not build on each other. It writes the whole file,
    // which also brings back a binding that a test has deleted.
    domain::installation::Binding b = owner_;
    b.phase = phase;
    write_file(data_ + "/control/windows-deployment.json", domain::json::to_text(b));
  }

  std::string proof_file() const {
    // The name comes from the hash of the package's path, not of its content. The file lies in the
    // dataset, so it outlives the package it describes.
    return data_ + "/control/code-cleanup-" + domain::operation::sha256_hex(package_) + ".json";
  }
  // Gives compact JSON on success and the message on failure, so one comparison covers both
  // outcomes.
  std::string text_of(const Result<domain::json::Value>& r) const {
    return r ? domain::json::to_text(*r) : r.error().message();
  }

  // Must stay above package_ and data_, because members are initialised in order of declaration
  // and both of those call user_.
  vurn::testing::FreshHome user_;
  std::string package_ = user_.outside("T");
  std::string data_ = user_.outside("D");
  // The binding with the phase it had when it was made. Tests change the file on disk, not this
  // value.
  domain::installation::Binding owner_;
};

TEST_F(PackageCleanupTest, RemovesThePackageThenReportsItAbsentAndKeepsTheProofAndTheData) {
  // Read beforehand, so the check below compares the real bytes and does not rely on the
  // data_preserved field.
  const std::string database = read_file(data_ + "/vurn.sqlite");
  EXPECT_EQ(text_of(cleanup_package(data_, package_)),
            R"({"cleanup_proof":")" + proof_file() + R"(","data_preserved":true,"package_removed":true})");
  EXPECT_FALSE(fs::exists(package_));
  EXPECT_TRUE(fs::exists(proof_file()));
  EXPECT_EQ(read_file(data_ + "/vurn.sqlite"), database);
  // The doubled slash at the end still names the same package. With the folder gone the run
  // succeeds again, but reports already_absent and no proof path.
  EXPECT_EQ(text_of(cleanup_package(data_, package_ + "//")),
            R"({"already_absent":true,"data_preserved":true,"package_removed":true})");
  EXPECT_TRUE(fs::exists(proof_file()));
}

TEST_F(PackageCleanupTest, AnUnlistedFileStopsTheRunBeforeAnyRemoval) {
  // One extra file lies at the top and one in a new folder below resources, so the search has to
  // go deeper than the folders of the package. The second pass starts with the proof that the
  // first one recorded, and must refuse all the same.
  for (const std::string extra : {"/notes.txt", "/resources/extra/deep.bin"}) {
    fs::create_directories(fs::path(package_ + extra).parent_path());
    write_file(package_ + extra, "mine");
    ASSERT_TRUE(fs::exists(package_ + extra));
    EXPECT_EQ(text_of(cleanup_package(data_, package_)),
              "Unknown files remain in the package; none were swept recursively");
    EXPECT_TRUE(fs::exists(package_ + "/resources/MODEL_LICENSES.md"));
    EXPECT_TRUE(fs::exists(package_ + "/vurn-service"));
    EXPECT_TRUE(fs::exists(proof_file())) << "the proof is recorded before anything is removed";
    fs::remove(package_ + extra);
  }
}

TEST_F(PackageCleanupTest, AChangedFileStaysWithWhatFollowsItAndALaterRunFinishesOnceItIsRestored) {
  const std::string changed = package_ + "/vurn-service.runtime.json";
  const std::string original = read_file(changed);
  std::string edited = original;
  // Flips the lowest bit of one byte in the middle, so '4' would become '5'. The size stays the
  // same, which leaves the digest as the way to notice the change.
  edited[edited.size() / 2] ^= 1;
  write_file(changed, edited);
  EXPECT_EQ(text_of(cleanup_package(data_, package_)), "Code digest changed; not removed");
  // These go before the changed file is reached, so their absence shows that files are checked one
  // by one as they are removed, not all in advance.
  for (const char* gone : {"/resources/MODEL_LICENSES.md", "/service-package.json", "/vurn-desktop.runtime.json"}) {
    EXPECT_FALSE(fs::exists(package_ + gone)) << gone;
  }
  // The changed file itself stays, and so does what comes after it. All three programs are among
  // these, so they are removed later than the files listed above.
  for (const char* kept : {"/vurn-service.runtime.json", "/vurn.runtime.json", "/vurn-service", "/vurn",
                           "/vurn-desktop"}) {
    EXPECT_TRUE(fs::exists(package_ + kept)) << kept;
  }
  // The recorded proof serves although the manifest is gone.
  write_file(changed, original);
  EXPECT_EQ(text_of(cleanup_package(data_, package_)),
            R"({"cleanup_proof":")" + proof_file() + R"(","data_preserved":true,"package_removed":true})");
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(PackageCleanupTest, AForeignFolderKeepsItsParentUntilItIsGone) {
  // An empty folder is not an unknown file, so the run gets past that check and removes the
  // package's files. It fails at the end, when resources cannot be removed because something is
  // still in it.
  fs::create_directories(package_ + "/resources/empty");
  EXPECT_EQ(text_of(cleanup_package(data_, package_)), "Code directory is not empty; retained unknown contents");
  EXPECT_FALSE(fs::exists(package_ + "/vurn-service"));
  fs::remove(package_ + "/resources/empty");
  // The package folder still exists although its files are gone, so this run finishes the work and
  // reports the removal, not already_absent.
  EXPECT_EQ(text_of(cleanup_package(data_, package_)),
            R"({"cleanup_proof":")" + proof_file() + R"(","data_preserved":true,"package_removed":true})");
}

TEST_F(PackageCleanupTest, RefusesWhatIsNotARetiredPackageOfAStoppedDataset) {
  // Each case spoils one thing in a dataset that would otherwise be accepted, so the expected text
  // belongs to that one change.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"still the current owner", [&] { set_binding_phase("ready"); },
       "Cleanup target differs from retired ownership or is still current"},
      {"uninstall unfinished",
       [&] {
         // The journal is read back and written with an earlier phase. The binding still says
         // "uninstalled", so the journal alone stops the run.
         auto journal = installation::read_uninstall_journal(data_);
         journal->phase = "stopped";
         (void)installation::write_uninstall_journal(data_, *journal);
       },
       "Finish uninstall before removing its code"},
      {"no binding", [&] { fs::remove(data_ + "/control/windows-deployment.json"); },
       "Selected retained ownership missing"},
      {"a recorded proof with an upper-case digit",
       [&] {
         // Takes the valid proof from the journal and changes the first digit of one digest to a
         // capital letter. It is stored where a recorded proof is looked for, with access for the
         // owner alone, and the digest check is what refuses it.
         auto journal = installation::read_uninstall_journal(data_);
         journal->cleanup.files.begin()->second.sha256[0] = 'A';
         write_file(proof_file(), domain::json::pretty_text(domain::json::to_text(journal->cleanup)));
         fs::permissions(proof_file(), fs::perms::owner_read | fs::perms::owner_write);
       },
       "Invalid cleanup digest/size proof"},
      {"a recorded proof that is no proof", [&] { write_file(proof_file(), "{\"owner\":1}"); },
       "Invalid recorded code cleanup proof"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saved before the case changes anything, since one of the cases rewrites this file.
    const std::string journal = read_file(data_ + "/control/windows-uninstall.json");
    c.arrange();
    EXPECT_EQ(text_of(cleanup_package(data_, package_)), c.error);
    EXPECT_TRUE(fs::exists(package_ + "/resources/MODEL_LICENSES.md"));
    // A proof written by a case or by the run would be picked up in the next pass. fs::remove
    // returns false for a missing file, so cases without a proof are fine here.
    fs::remove(proof_file());
    write_file(data_ + "/control/windows-uninstall.json", journal);
    // Puts the binding back both after the phase change and after the case that deletes it.
    set_binding_phase("uninstalled");
  }
}

TEST_F(PackageCleanupTest, ARunningExecutorOfTheDatasetStopsIt) {
  // The variable holds the lock until the test ends, so it is still taken when the clean-up runs.
  auto executor = platform::open_executor_lock(data_, platform::kInstanceLockName);
  ASSERT_TRUE(executor);
  EXPECT_EQ(text_of(cleanup_package(data_, package_)), "Stop the selected executor before code cleanup");
  EXPECT_TRUE(fs::exists(package_ + "/vurn"));
}

// The console program as a child, in the fixture's home.
struct Console {
  // Lies outside the 0 to 255 range of exit codes, so it cannot be mistaken for one.
  int code = -1000;
  std::string out;
  std::string err;
};

Console run_console(const std::string& program, const std::vector<std::string>& args,
                    const vurn::testing::FreshHome& user) {
  // The home and the XDG folders are the fixture's, which keeps the program away from the real
  // user's files. The ASAN_OPTIONS entry turns off leak detection when the program is built with
  // AddressSanitizer.
  vurn::testing::ChildProcess child(program, args,
                                    {"HOME=" + user.home(), "XDG_DATA_HOME=" + user.data_home(),
                                     "XDG_CONFIG_HOME=" + user.config_home(), "PATH=/usr/bin:/bin",
                                     "ASAN_OPTIONS=detect_leaks=0"},
                                    user.home());
  Console c;
  // If the wait gives no exit code within 60 seconds, the result is -1000 and the comparisons with
  // 0 or 1 fail.
  c.code = child.wait(std::chrono::seconds(60)).value_or(-1000);
  c.out = child.out();
  c.err = child.err();
  return c;
}

TEST_F(PackageCleanupTest, TheConsoleCommandPrintsItsResultAndRefusesToRunFromInsideThePackage) {
  // The library call takes the package as a parameter, so a missing --package can be tested only
  // through the program.
  Console bare = run_console(VURN_CLI_BINARY, {"--data-dir", data_, "service", "cleanup-package"}, user_);
  EXPECT_EQ(bare.code, 1);
  EXPECT_EQ(bare.err, "VURN: Code cleanup requires explicit --package\n");

  // A console program inside the package may be the package's own.
  const std::string inside = package_ + "/copied-vurn";
  // The copy is also a file that the package does not list. The expected text shows that the place
  // the program runs from is judged before that.
  fs::copy_file(VURN_CLI_BINARY, inside);
  Console from_inside =
      run_console(inside, {"--data-dir", data_, "service", "cleanup-package", "--package", package_}, user_);
  EXPECT_EQ(from_inside.code, 1);
  EXPECT_EQ(from_inside.err, "VURN: Run cleanup from a separate verified CLI outside the selected package\n");
  EXPECT_TRUE(fs::exists(package_ + "/vurn-service"));
  // Left in place, the copy would stop the next run as an unknown file.
  fs::remove(inside);

  Console done =
      run_console(VURN_CLI_BINARY, {"--data-dir", data_, "service", "cleanup-package", "--package", package_}, user_);
  EXPECT_EQ(done.code, 0) << done.err;
  // The program prints the indented form with a final newline, while the other tests compare the
  // compact one.
  EXPECT_EQ(done.out, "{\n  \"cleanup_proof\": \"" + proof_file() +
                          "\",\n  \"data_preserved\": true,\n  \"package_removed\": true\n}\n");
  EXPECT_FALSE(fs::exists(package_));
}

TEST(PackagePathTest, OnePackageHasOneNormalFormAndOneProofFile) {
  // Doubled and trailing slashes are dropped, so differently typed paths lead to one proof file
  // and a stopped run can be continued under either spelling.
  EXPECT_EQ(normalize_package_path("/opt//vurn/"), "/opt/vurn");
  EXPECT_EQ(cleanup_proof_path("/d", "/opt//vurn/"), cleanup_proof_path("/d", "/opt/vurn"));
  // Case is kept, since two such paths can be different folders.
  EXPECT_NE(cleanup_proof_path("/d", "/opt/VURN"), cleanup_proof_path("/d", "/opt/vurn"));
  // The hash is taken over the normal form. Hashing the path as typed would give "/opt//vurn/" a
  // proof file of its own.
  EXPECT_EQ(cleanup_proof_path("/d", "/opt/vurn"),
            "/d/control/code-cleanup-" + domain::operation::sha256_hex("/opt/vurn") + ".json");
}

}  // namespace
}  // namespace vurn::cli
