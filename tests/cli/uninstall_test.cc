// The uninstall commands of the real `vurn` program as a child process, on
// a development install of stand-in programs: the removal and what it
// leaves, the completed pass, the refusals before anything is written, and
// the journaled cases that a later run finishes or refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/uninstall_journal.h"
#include "storage/database/recovery_database.h"
#include "support/installer_fixture.h"
#include "support/temp_dir.h"

namespace vurn::cli::testing {
namespace {

namespace fs = std::filesystem;
using vurn::testing::Outcome;
using vurn::testing::read_file;
using vurn::testing::write_file;

// The service program is started directly from this build-time path, while the other commands in
// this file go through the fixture's `vurn` helper.
const std::string kService = VURN_SERVICE_BINARY;

// Folds three row counts into one string, such as "jobs=2 events=5 sources=1 " with its trailing
// space, so a test can compare the dataset before and after with one equality. A database that
// does not open gives its error message in angle brackets, and a failed count shows as -1, so the
// cause is visible in the comparison's output.
std::string counts_of(const std::string& data_dir) {
  auto connection = storage::open_recovery_database(data_dir);
  if (!connection) return "<" + connection.error().message() + ">";
  std::string counts;
  for (const char* table : {"jobs", "events", "sources"}) {
    counts += std::string(table) + "=" +
              std::to_string(connection->query_row<std::int64_t>(std::string("SELECT count(*) FROM ") + table)
                                 .value_or(-1)) +
              " ";
  }
  return counts;
}

std::string phase_in(const std::string& path) {
  auto value = domain::json::parse(read_file(path));
  if (!value || !value->find("phase")) return "<none>";
  return value->find("phase")->as_string();
}

// Counts the entries directly under `backups`. The existence check comes first because
// `directory_iterator` throws on a missing directory; the `{}` is the default iterator, which
// marks the end.
std::size_t backups_in(const std::string& data_dir) {
  if (!fs::exists(data_dir + "/backups")) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(data_dir + "/backups"), {}));
}

// Replaces the first `from` in a private file, keeping its mode.
void edit(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_file(path);
  const auto at = text.find(from);
  // A failed assertion returns from this helper alone, before the write: the file stays as it was,
  // the test is marked failed, and its caller carries on.
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  text.replace(at, from.size(), to);
  write_file(path, text);
  // `fs::permissions` replaces the whole mode by default, so the file ends at 0600 whatever mode
  // the write left.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Each test installs the suite's package into a code directory of its own.
class UninstallTest : public vurn::testing::InstallerFixture {
 protected:
  std::string control(const std::string& file) const { return data() + "/control/" + file; }
  Outcome uninstall(const std::string& action = "uninstall") const {
    return vurn({"--data-dir", data(), "service", action});
  }
  // A development dataset with a database, prepared offline and installed
  // into `target()` without a start.
  void installed_dataset() const {
    prepared_dataset();
    write_file(data() + "/config.toml", "[settings]\nautostart = false\n");
    fs::permissions(data() + "/config.toml", fs::perms::owner_read | fs::perms::owner_write);
    // The arguments install the suite's development package without workers and without a start,
    // so the tests work on files and records, with no service started by this step.
    const Outcome installed =
        vurn({"--data-dir", data(), "service", "install", "--package", package(), "--target-app", target(),
              "--allow-development-package", "--no-workers", "--no-start"});
    ASSERT_EQ(installed.code, 0) << installed.err;
  }
  // The unit's file name carries the installation id, so the path has to be derived from the
  // deployment record after the install. An unreadable record gives a name with "?", which then
  // fails the caller's existence check instead of crashing here.
  std::string unit_of_owner() const {
    auto binding = domain::json::from_text<domain::installation::Binding>(read_file(control("windows-deployment.json")));
    return home() + "/.config/systemd/user/VURN-Service-" + (binding ? binding->installation_id : "?") + ".service";
  }
  // The result is compared byte for byte: keys in alphabetical order, two-space indent and a final
  // newline. Paths are inserted as they are, so this holds for directories whose names need no
  // JSON escapes. `pending` is true while the code directory still stands.
  std::string expected_result(const std::string& backup, bool pending) const {
    return "{\n  \"backup\": \"" + backup + "\",\n  \"data_dir\": \"" + data() +
           "\",\n  \"data_preserved\": true,\n  \"native_acceptance\": \"unverified\",\n  \"package\": \"" +
           target() + "\",\n  \"package_cleanup_pending\": " + (pending ? "true" : "false") +
           ",\n  \"uninstalled\": true\n}\n";
  }
  std::string recorded_backup() const {
    auto journal = platform::installation::read_uninstall_journal(data());
    return journal && journal->backup ? *journal->backup : "<none>";
  }
};

// Follows one installation through removal, two repeats, a refused flag, a refused service start
// and the loss of its code directory. The stages build on each other: the backup path and output
// of the first removal are the reference for the later ones.
TEST_F(UninstallTest, UninstallUnbindsTheOwnerKeepsTheDataAndRepeatsAsTheCompletedPass) {
  installed_dataset();
  const std::string unit = unit_of_owner();
  // The unit and the launch record must exist at this point, or the checks that they are gone
  // after the removal would prove nothing.
  ASSERT_TRUE(fs::exists(unit));
  ASSERT_TRUE(fs::exists(control("launch.json")));
  const std::string counts = counts_of(data());
  const std::size_t backups = backups_in(data());

  const Outcome removed = uninstall();
  ASSERT_EQ(removed.code, 0) << removed.err;
  const std::string backup = recorded_backup();
  EXPECT_TRUE(backup.starts_with(data() + "/backups/before-service-")) << backup;
  // Cleanup is reported as pending because uninstall leaves the package in place, as the check on
  // `vurn-service` below confirms.
  EXPECT_EQ(removed.out, expected_result(backup, true));
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(control("launch.json")));
  EXPECT_EQ(phase_in(control("windows-deployment.json")), "uninstalled");
  EXPECT_EQ(phase_in(control("windows-uninstall.json")), "complete");
  EXPECT_EQ(counts_of(data()), counts);
  // Exactly one backup is added, and the path in the journal is the one that holds the database
  // copy.
  EXPECT_EQ(backups_in(data()), backups + 1);
  EXPECT_TRUE(fs::exists(backup + "/vurn.sqlite"));
  EXPECT_TRUE(fs::exists(target() + "/vurn-service"));

  // Both actions must replay the finished journal: same output, same journal bytes, no further
  // backup. Comparing the whole text also catches a rewrite that changes no phase.
  const std::string journal = read_file(control("windows-uninstall.json"));
  for (const char* action : {"uninstall", "reconcile-uninstall"}) {
    const Outcome again = uninstall(action);
    EXPECT_EQ(again.code, 0) << action << again.err;
    EXPECT_EQ(again.out, removed.out) << action;
  }
  EXPECT_EQ(read_file(control("windows-uninstall.json")), journal);
  EXPECT_EQ(backups_in(data()), backups + 1);
  EXPECT_EQ(vurn({"--data-dir", data(), "service", "reconcile-uninstall", "--retry-identity-removal"}).err,
            "VURN: Identity retry does not apply to developer uninstall\n");

  // The removed installation never serves the data again.
  const Outcome start = run(kService, {"--data-dir", data(), "--resources", target() + "/resources", "--background"});
  // The data is intact and the resources are still there, so the refusal comes from the record,
  // whose phase is now "uninstalled".
  EXPECT_EQ(start.code, 1);
  EXPECT_EQ(start.err,
            "VURN service: Installed owner is inactive; use explicit installation or removal recovery before "
            "execution\n");

  // Once the code directory is gone the result says so.
  fs::rename(target(), base() + "/code-moved");
  // The pending flag follows the directory's present state, while the backup path is still the one
  // from the first removal.
  const Outcome gone = uninstall();
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.out, expected_result(backup, false));
}

// Works in three stages: an empty private data directory, a directory that does not exist, and a
// real installation that is disturbed and restored twice. After each stage's refusals no uninstall
// journal may exist.
TEST_F(UninstallTest, RefusalsComeBeforeAnyJournal) {
  fs::create_directories(data());
  fs::permissions(data(), fs::perms::owner_all);
  // The first five rows are refused for their options although this directory has no owner either.
  // They therefore show that options are checked before the owner is looked up, which is what the
  // last two rows run into.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } options[] = {
      {{"uninstall", "--package", package()}, "Only cleanup-package accepts --package during removal"},
      {{"uninstall", "--no-start"}, "Installation flags do not apply to exact-owner removal"},
      {{"reconcile-uninstall", "--target-app", target()}, "Installation flags do not apply to exact-owner removal"},
      {{"uninstall", "--no-workers"}, "Launch options do not apply to exact-owner removal"},
      {{"uninstall", "--retry-identity-removal"},
       "Identity removal retry applies only to Windows service reconcile-uninstall"},
      {{"uninstall"}, "No installed owner to uninstall"},
      {{"reconcile-uninstall"}, "Uninstall journal missing"},
  };
  for (const auto& c : options) {
    std::vector<std::string> args = {"--data-dir", data(), "service"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome refused = vurn(args);
    EXPECT_EQ(refused.code, 1) << c.error;
    EXPECT_EQ(refused.err, "VURN: " + c.error + "\n");
  }
  EXPECT_EQ(vurn({"--data-dir", base() + "/absent", "service", "uninstall"}).err,
            "VURN: Selected dataset unavailable\n");
  EXPECT_FALSE(fs::exists(control("windows-uninstall.json")));

  installed_dataset();
  const std::string record = read_file(control("windows-deployment.json"));
  // Sets the publication back to an unfinished phase. The deployment record must come through the
  // refusal byte for byte, and the phase is put back below so that the next case meets one fault
  // alone.
  edit(control("windows-publication.json"), "\"phase\": \"ready\"", "\"phase\": \"copied\"");
  EXPECT_EQ(uninstall().err, "VURN: Finish installation publication before uninstall\n");
  EXPECT_FALSE(fs::exists(control("windows-uninstall.json")));
  EXPECT_EQ(read_file(control("windows-deployment.json")), record);
  edit(control("windows-publication.json"), "\"phase\": \"copied\"", "\"phase\": \"ready\"");

  // A package that changed since it was installed is not captured.
  const std::string license = target() + "/service-package.json";
  fs::rename(license, license + ".moved");
  // Requires failure without fixing the message; what matters is that no journal was begun for a
  // package that could not be confirmed.
  EXPECT_NE(uninstall().code, 0);
  EXPECT_FALSE(fs::exists(control("windows-uninstall.json")));
  fs::rename(license + ".moved", license);
  // With both disturbances undone the same installation uninstalls normally, so the refusals left
  // nothing behind that blocks a later run.
  EXPECT_EQ(uninstall().code, 0);
}

// Drives a removal that stops halfway. The first run takes the backup, then halts at the launch
// record; the middle part damages the backup's manifest in several ways; the last run finishes
// from the journal once both files are as they were.
TEST_F(UninstallTest, AForeignLaunchRecordIsKeptAndTheRunIsFinishedOnceItIsTheOwnersAgain) {
  installed_dataset();
  const std::string launch = read_file(control("launch.json"));
  // Points the record at a program outside the installed code directory, which is enough to make
  // it another owner's file.
  edit(control("launch.json"), target() + "/vurn-service", base() + "/other/vurn-service");
  const std::string foreign = read_file(control("launch.json"));

  const Outcome refused = uninstall();
  EXPECT_EQ(refused.err, "VURN: Launch metadata changed; no unrelated launch file was removed\n");
  EXPECT_EQ(read_file(control("launch.json")), foreign);
  // The run got past its start before it refused: the record is "removing" and the journal
  // "stopped". Later runs must continue from this state, so the backup path and count are taken
  // here as reference.
  EXPECT_EQ(phase_in(control("windows-deployment.json")), "removing");
  EXPECT_EQ(phase_in(control("windows-uninstall.json")), "stopped");
  const std::string backup = recorded_backup();
  const std::size_t backups = backups_in(data());

  // The recorded backup is verified again, never retaken.
  const std::string manifest = backup + "/manifest.json";
  const std::string proof = read_file(manifest);
  auto parsed = domain::json::parse(proof);
  // The lookups below dereference without checks, so the manifest's shape is asserted first, with
  // its text in the failure message.
  ASSERT_TRUE(parsed && parsed->find("files") && parsed->find("files")->find("vurn.sqlite")) << proof;
  const std::string digest = parsed->find("files")->find("vurn.sqlite")->as_string();
  // Each change damages one thing: the digest loses or gains a character, the schema number moves,
  // or the database entry gets another name. All must give the same refusal. The lambdas capture
  // by reference and use `manifest` and `digest` while both are in scope.
  const struct {
    std::string name;
    std::function<void()> change;
  } broken[] = {
      {"digest of 63", [&] { edit(manifest, digest, digest.substr(1)); }},
      {"digest of 65", [&] { edit(manifest, digest, digest + "0"); }},
      {"schema 2", [&] { edit(manifest, "\"schema\": 1", "\"schema\": 2"); }},
      {"no database", [&] { edit(manifest, "\"vurn.sqlite\"", "\"vurn.sqlite.copy\""); }},
  };
  for (const auto& c : broken) {
    c.change();
    EXPECT_EQ(uninstall("reconcile-uninstall").err, "VURN: Uninstall backup database proof is incomplete\n")
        << c.name << "\n"
        << read_file(manifest);
    // The original text goes back after each case, since `edit` searches for strings that the
    // previous change may have removed.
    write_file(manifest, proof);
    fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::remove(manifest);
  // A missing manifest has a message of its own, distinct from one that is present but incomplete.
  EXPECT_EQ(uninstall("reconcile-uninstall").err, "VURN: Uninstall backup manifest missing\n");
  write_file(manifest, proof);
  fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write);

  write_file(control("launch.json"), launch);
  fs::permissions(control("launch.json"), fs::perms::owner_read | fs::perms::owner_write);
  // `service uninstall` on a record "removing" continues the journal.
  const Outcome finished = uninstall();
  ASSERT_EQ(finished.code, 0) << finished.err;
  EXPECT_EQ(finished.out, expected_result(backup, true));
  // The count equals the one after the first, interrupted run, so finishing used the recorded
  // backup and took no second one.
  EXPECT_EQ(backups_in(data()), backups);
  EXPECT_FALSE(fs::exists(control("launch.json")));
}

// Starts from a completed removal and then changes either the deployment record or the journal, so
// that the two no longer describe the same finished state. Each mismatch must be refused with its
// own message.
TEST_F(UninstallTest, AJournalThatNoLongerGovernsTheRecordIsInert) {
  installed_dataset();
  ASSERT_EQ(uninstall().code, 0);
  const std::string record = read_file(control("windows-deployment.json"));
  const std::string journal = read_file(control("windows-uninstall.json"));

  auto binding = domain::json::from_text<domain::installation::Binding>(record);
  ASSERT_TRUE(binding);
  const struct {
    std::string name;
    std::function<void(domain::installation::Binding&)> change;
    std::string error;
  } cases[] = {
      {"republished ready", [](domain::installation::Binding& b) { b.phase = "ready"; },
       "Ownership was reactivated; completed removal was not replayed"},
      {"another installation",
       [](domain::installation::Binding& b) { b.installation_id = "0f0e0d0c-0b0a-4908-8706-050403020100"; },
       "Uninstall journal describes another owner; current installation retained"},
      {"changing", [](domain::installation::Binding& b) { b.phase = "changing"; },
       "Finish installation recovery before uninstall"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the parsed record, so the changes do not add up from
    // row to row.
    domain::installation::Binding changed = *binding;
    c.change(changed);
    write_file(control("windows-deployment.json"), domain::json::pretty_text(domain::json::to_text(changed)));
    fs::permissions(control("windows-deployment.json"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(uninstall("reconcile-uninstall").err, "VURN: " + c.error + "\n") << c.name;
    // The refusal must not touch the journal either; it is compared with the text taken right
    // after the removal.
    EXPECT_EQ(read_file(control("windows-uninstall.json")), journal) << c.name;
  }

  // A journal copied from another dataset is not taken for this one's.
  write_file(control("windows-deployment.json"), record);
  // The valid record is back in place, which leaves the journal's paths as the one thing wrong in
  // this last case.
  fs::permissions(control("windows-deployment.json"), fs::perms::owner_read | fs::perms::owner_write);
  std::string copied = journal;
  // The search resumes one character past the last match, so the loop moves forward even if the
  // new path contained the old one.
  for (auto at = copied.find(data()); at != std::string::npos; at = copied.find(data(), at + 1)) {
    copied.replace(at, data().size(), base() + "/elsewhere");
  }
  write_file(control("windows-uninstall.json"), copied);
  fs::permissions(control("windows-uninstall.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(uninstall("reconcile-uninstall").err, "VURN: Uninstall journal belongs to another dataset\n");
}

}  // namespace
}  // namespace vurn::cli::testing
