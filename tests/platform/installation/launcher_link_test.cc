/*
 * Exercises the desktop entries that start the service from a user's menu or desktop. stage looks
 * at the slots and returns a plan without writing, publish carries the plan out, and remove takes
 * the entries away again for the same owner; parse_link and entry_text convert between file text
 * and fields. The later steps look at the files again, because the user may have changed them
 * since staging. Entries of the installed owner or of the selected legacy program are taken over,
 * while one with another target stops staging.
 */
#include "platform/installation/launcher_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "domain/installation/launcher_plan.h"
#include "platform/identity/user_identity.h"
#include "support/fresh_home.h"
#include "support/production_binding.h"

namespace vurn::platform::installation::launcher {
namespace {

namespace fs = std::filesystem;
using domain::installation::Binding;
using vurn::testing::FreshHome;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// Makes the parent folders and replaces the whole file, in binary mode so that the bytes are
// exactly those given.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file also reads as an empty string, so tests that care about absence ask fs::exists.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// desktop-file-validate's verdict on a file: empty when it accepts it.
std::string validator_complaints(const std::string& path) {
  // Single quotes keep the shell from expanding the path, which therefore must not contain a
  // single quote itself. The status is echoed into the output, so acceptance means exactly exit=0
  // with nothing before it: a warning counts as a complaint, and so does a missing tool, which the
  // shell reports with its own status.
  const std::string command = "desktop-file-validate '" + path + "' 2>&1; echo \"exit=$?\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  return out == "exit=0\n" ? "" : out;
}

// A production owner whose package holds a real service program.
class LauncherLinkTest : public ::testing::Test {
 protected:
  LauncherLinkTest() {
    // package_ is already set here, because member initializers run before the constructor body.
    fs::create_directories(package_);
    write(package_ + "/vurn-service", "#!/bin/sh\n");
    fs::permissions(package_ + "/vurn-service", fs::perms::owner_all);
  }

  // Owners made here share the user and the data folder and differ by package and installation_id.
  Binding owner(const std::string& package, const std::string& installation_id) const {
    Binding b = testing::production_binding(current_user_sid(), user_.outside("data"), package);
    b.installation_id = installation_id;
    return b;
  }
  // Built afresh on each call but with a fixed id, so the owner passed to publish or remove is the
  // one that staged.
  Binding next() const { return owner(package_, "0f8fad5b-d9cb-469f-a165-70867728950e"); }

  // The places an entry can be in are the applications folder, a vurn folder within it, and the
  // desktop. Their slot names are programs, programs-folder and desktop, and the file name is the
  // same in each.
  std::string programs() const { return user_.data_home() + "/applications/" + std::string(kEntryName); }
  std::string programs_folder() const {
    return user_.data_home() + "/applications/vurn/" + std::string(kEntryName);
  }
  std::string desktop() const { return user_.home() + "/Desktop/" + std::string(kEntryName); }

  FreshHome user_;
  // The space, dollar sign, backticks and percent sign are special in an Exec line: the first
  // three need quoting or escaping, and a percent sign is doubled. With them in the path, a writer
  // or reader that skips this step gets the target wrong. user_ must be declared first, since this
  // initializer calls it.
  std::string package_ = user_.outside("VURN $pkg `q` 100%");
};

TEST_F(LauncherLinkTest, WithoutAnyEntryStagingPlansTheStartMenuEntryThatPublicationWritesAndUninstallRemoves) {
  auto plan = stage(next(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().message();
  // With no entry in any slot exactly one is planned, for the Start menu; no desktop entry is
  // added unasked.
  ASSERT_EQ(plan->links.size(), 1u);
  EXPECT_EQ(plan->links[0].slot, "programs");
  EXPECT_FALSE(plan->links[0].before);
  EXPECT_FALSE(fs::exists(programs())) << "staging writes nothing";
  // The description ties the entry to its owner: the installation_id set in next() follows the
  // prefix.
  EXPECT_EQ(plan->spec.description,
            "VURN:0f8fad5b-d9cb-469f-a165-70867728950e:7c9e6679-7425-40de-944b-e07fc1f90ae7:" + std::string(64, 'a'));

  // The applications folder does not exist on a new profile.
  ASSERT_TRUE(publish(*plan, next())) << error_of(publish(*plan, next()));
  ASSERT_TRUE(fs::exists(programs()));
  EXPECT_EQ(validator_complaints(programs()), "");
  // Reading the entry back undoes the quoting, so the target must equal the plain path with its
  // special characters.
  auto written = parse_link(read(programs()));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->target, package_ + "/vurn-service");
  EXPECT_EQ(written->directory, package_);
  EXPECT_EQ(written->arguments, "");

  // Publishing again finds its own entry and writes nothing.
  EXPECT_EQ(error_of(publish(*plan, next())), "ok");
  EXPECT_EQ(error_of(remove(*plan, next())), "ok");
  EXPECT_FALSE(fs::exists(programs()));
  // The entry is already gone and removal still succeeds, so it can be repeated.
  EXPECT_EQ(error_of(remove(*plan, next())), "ok");
}

TEST_F(LauncherLinkTest, EntriesOfTheInstalledOwnerAreTakenOverAndReplaced) {
  const std::string old_package = user_.outside("old");
  fs::create_directories(old_package);
  write(old_package + "/vurn-service", "old");
  const Binding installed = owner(old_package, "11111111-2222-4333-8444-555555555555");
  // Derived from the installed binding, so the text carries the claim of that owner and staging
  // can recognise it.
  const std::string old_entry = entry_text(*domain::installation::launcher::check_launcher_claim(installed));
  write(desktop(), old_entry);
  write(programs_folder(), old_entry);
  EXPECT_EQ(validator_complaints(desktop()), "");

  auto plan = stage(next(), installed, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->links.size(), 2u) << "a Start menu entry was found, so none is added";
  // The order in the plan is not the order in which the files were written above, where the
  // desktop came first.
  EXPECT_EQ(plan->links[0].slot, "programs-folder");
  EXPECT_EQ(plan->links[1].slot, "desktop");
  // before keeps the exact bytes found, which gives publication something to compare the file
  // with.
  EXPECT_EQ(domain::installation::launcher::link_text(*plan->links[1].before), old_entry);

  ASSERT_EQ(error_of(publish(*plan, next())), "ok");
  EXPECT_EQ(read(desktop()), domain::installation::launcher::link_text(plan->links[1].next));
  // Both slots get the same text; nothing in it depends on where the entry lies.
  EXPECT_EQ(read(programs_folder()), read(desktop()));
  EXPECT_FALSE(fs::exists(programs()));
  EXPECT_EQ(validator_complaints(desktop()), "");
}

TEST_F(LauncherLinkTest, ALegacyProgramsOwnEntryIsAdoptedWhateverItsDescriptionAndFolder) {
  // Adoption rests on the target here: Exec names the selected legacy program, while the comment
  // is arbitrary and Path is the home folder instead of a package.
  const std::string legacy = user_.outside("legacy-vurn");
  write(legacy, "legacy");
  write(programs(), "[Desktop Entry]\nType=Application\nName=VURN\nComment=old\nExec=" + legacy + "\nPath=" +
                        user_.home() + "\n");
  auto plan = stage(next(), std::nullopt, legacy);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->links.size(), 1u);
  EXPECT_TRUE(plan->links[0].before);
  // Without the legacy program selected, the same entry is someone else's.
  EXPECT_EQ(error_of(stage(next(), std::nullopt, std::nullopt)),
            "A product-named shortcut belongs to another/customized target; it was not adopted");
}

TEST_F(LauncherLinkTest, AnEntryOfAnotherTargetOrWithArgumentsOrAdvertisedStopsStaging) {
  const std::string other = user_.outside("other-program");
  const std::string another = user_.outside("another-program");
  write(other, "x");
  write(another, "x");
  // exec_line is spliced in below the name and may hold more than one line, as the DBusActivatable
  // case does. other is passed as the legacy program, so the first case fails on its target and
  // the second on the added argument. The rest are forms that are not a plain program call: a
  // field code, an env wrapper and D-Bus activation.
  const struct {
    std::string exec_line;
    std::string error;
  } cases[] = {
      {"Exec=" + another, "A product-named shortcut belongs to another/customized target; it was not adopted"},
      {"Exec=\"" + other + "\" --verbose",
       "A product-named shortcut belongs to another/customized target; it was not adopted"},
      {"Exec=" + other + " %U", "Advertised/elevated/expanded launcher is not adopted"},
      {"Exec=/usr/bin/env VURN_X=1 " + other, "Advertised/elevated/expanded launcher is not adopted"},
      {"DBusActivatable=true\nExec=" + other, "Advertised/elevated/expanded launcher is not adopted"},
  };
  for (const auto& c : cases) {
    // The legacy program is selected, yet these entries are not its own.
    write(desktop(), "[Desktop Entry]\nType=Application\nName=VURN Desktop\n" + c.exec_line + "\n");
    EXPECT_EQ(error_of(stage(next(), std::nullopt, other)), c.error) << c.exec_line;
  }
}

TEST_F(LauncherLinkTest, TheReaderRefusesWhatIsNoEntryItCanTrust) {
  const std::string prog = user_.outside("plain-program");
  write(prog, "x");
  // An empty file and one of 65537 bytes get the same refusal. The 40000-character comment stays
  // below that size and meets a separate limit on strings. A repeated Exec is refused instead of
  // letting the first or last one win, and an unclosed quote is refused instead of being read to
  // the end of the line.
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "Launcher file exceeds its bound"},
      {std::string(65537, '#'), "Launcher file exceeds its bound"},
      {"[Desktop Entry]\nType=Application\nComment=\xff\nExec=/x\n", "Invalid launcher Unicode"},
      {"Type=Application\nExec=/x\n", "Native launcher metadata unavailable or invalid"},
      {"[Desktop Entry]\nType=Link\nURL=file:///x\n", "Native launcher metadata unavailable or invalid"},
      {"[Desktop Entry]\nType=Application\nName=V\n", "Native launcher metadata unavailable or invalid"},
      {"[Desktop Entry]\nType=Application\nExec=\"" + prog + "\n", "Native launcher metadata unavailable or invalid"},
      {"[Desktop Entry]\nType=Application\nExec=" + prog + "\nExec=" + prog + "\n",
       "Native launcher metadata unavailable or invalid"},
      {"[Desktop Entry]\nType=Application\nComment=" + std::string(40000, 'c') + "\nExec=" + prog + "\n",
       "Launcher metadata exceeded its string bound"},
      {"[Desktop Entry]\nType=Application\nExec=relative-name\n", "Private storage requires an absolute local drive path"},
  };
  // Only the first 80 bytes label a failure, as one input is 65537 bytes long.
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_link(c.bytes)), c.error) << c.bytes.substr(0, 80);

  // Comments, localised keys, other groups and escapes are read as the
  // format has them.
  auto read = parse_link("# made by hand\n[Desktop Entry]\nType = Application\nComment[de]=Hallo\nComment=a\\sb\\\\c\n"
                         "Exec=\"" + prog + "\" --x 100%%\n[Desktop Action new]\nExec=/other\n");
  // Comment[de] does not replace Comment, and the Exec of the second group does not count as a
  // repeat of the first. In the comment, a backslash with s becomes a space and a doubled
  // backslash a single one; in Exec, 100%% becomes 100%.
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->description, "a b\\c");
  EXPECT_EQ(read->arguments, "--x 100%");
  EXPECT_EQ(read->target, prog);
  // A missing Path key gives an empty folder, not an error.
  EXPECT_EQ(read->directory, "");
}

TEST_F(LauncherLinkTest, AnEmptyEntryInASlotStopsStagingPublicationAndRemoval) {
  auto plan = stage(next(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plan);
  // An empty file is not an empty slot: all three steps stop on it instead of treating the entry
  // as absent.
  write(programs(), "");
  EXPECT_EQ(error_of(stage(next(), std::nullopt, std::nullopt)), "Launcher file exceeds its bound");
  EXPECT_EQ(error_of(publish(*plan, next())), "Launcher file exceeds its bound");
  EXPECT_EQ(error_of(remove(*plan, next())), "Launcher file exceeds its bound");
}

TEST_F(LauncherLinkTest, PublicationWritesOnlyOverWhatStagingSawAndOnlyTheJournaledEntry) {
  auto plan = stage(next(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plan);
  const std::string other = user_.outside("other-program");
  write(other, "x");
  const std::string users = "[Desktop Entry]\nType=Application\nName=Mine\nExec=" + other + "\n";
  // Appears after staging saw an empty slot, so it is neither what the plan found nor what it
  // would write.
  write(programs(), users);
  EXPECT_EQ(error_of(publish(*plan, next())),
            "Launcher link changed after capture; no user shortcut was overwritten");
  EXPECT_EQ(read(programs()), users);
  // Clears the slot, so the next refusal cannot come from a file already lying there.
  fs::remove(programs());

  auto edited = *plan;
  const std::string text = "[Desktop Entry]\nType=Application\nName=VURN Desktop\nExec=" + other + "\n";
  // A readable entry, but for another target. publish must hold the planned bytes against what the
  // owner is entitled to and not write whatever the plan contains.
  edited.links[0].next = domain::installation::launcher::link_bytes(text);
  EXPECT_EQ(error_of(publish(edited, next())), "Journaled launcher bytes changed");
  EXPECT_FALSE(fs::exists(programs()));

  auto foreign = *plan;
  foreign.user_sid = "S-1-22-1-4242";
  // Plan and owner carry the same foreign SID, so they agree with each other and the refusal has
  // to come from comparing with the current user.
  Binding foreign_owner = next();
  foreign_owner.user_sid = foreign.user_sid;
  EXPECT_EQ(error_of(publish(foreign, foreign_owner)), "Launcher plan belongs to another user");
  EXPECT_EQ(error_of(remove(foreign, foreign_owner)), "Launcher removal belongs to another user");
}

TEST_F(LauncherLinkTest, UninstallLeavesAnEntryTheUserRepointedAndSucceeds) {
  auto plan = stage(next(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plan);
  ASSERT_EQ(error_of(publish(*plan, next())), "ok");
  const std::string other = user_.outside("other-program");
  write(other, "x");
  const std::string repointed = "[Desktop Entry]\nType=Application\nName=VURN Desktop\nExec=" + other + "\n";
  // Publication refuses when it meets a changed file, but removal leaves an entry that now has
  // another target and reports success, so this edit does not block an uninstall.
  write(programs(), repointed);
  EXPECT_EQ(error_of(remove(*plan, next())), "ok");
  EXPECT_EQ(read(programs()), repointed);
}

TEST_F(LauncherLinkTest, TheDesktopSlotFollowsTheUsersDesktopFolderSetting) {
  EXPECT_EQ(*slot_path("desktop"), desktop());
  // $HOME inside the quoted value is expanded, and the comment line is skipped. The
  // programs-folder slot stays where it was.
  write(user_.config_home() + "/user-dirs.dirs", "# xdg\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(*slot_path("desktop"), user_.home() + "/Schreibtisch/" + std::string(kEntryName));
  EXPECT_EQ(*slot_path("programs-folder"), programs_folder());
  // A slot name outside the known ones is an error, not a made-up path.
  EXPECT_EQ(error_of(slot_path("startup")), "Unknown launcher slot");
}

TEST_F(LauncherLinkTest, DevelopmentOwnersClaimNoEntry) {
  Binding dev = next();
  // Supervision, workers and the signer digest are cleared along with setting the flag, so none of
  // them is left to cause the refusal.
  dev.development = true;
  dev.supervised = false;
  dev.workers = false;
  dev.signer_sha256.reset();
  EXPECT_EQ(error_of(stage(dev, std::nullopt, std::nullopt)), "Developer fixtures cannot claim user launcher links");
}

}  // namespace
}  // namespace vurn::platform::installation::launcher
