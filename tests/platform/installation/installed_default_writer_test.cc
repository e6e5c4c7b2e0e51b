/*
 * Covers staging, writing and removing the installed default, the entry that names the
 * installation and dataset a user has. stage_installed_default compares what is on disk with the
 * current and next owners and returns a plan, write_installed_default carries the plan out, and
 * remove_installed_default takes the entry away for the owner it names. The later steps look at
 * the file again, so a change made after staging is noticed. The folder comes from the
 * installation guard, and each test works in its own FreshHome.
 */
#include "platform/installation/installed_default_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/identity/user_identity.h"
#include "platform/installation/installed_default.h"
#include "platform/protection/random_uuid.h"
#include "support/fresh_home.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
namespace model = domain::installation;
using vurn::testing::FreshHome;
using vurn::testing::read_file;
using vurn::testing::write_file;

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// Production owners as the records describe them; no package behind them.
class InstalledDefaultWriterTest : public ::testing::Test {
 protected:
  // installation_id is random, so two calls describe different owners even for the same package.
  // database_id and the default data folder are fixed, so owners made this way share one dataset,
  // and one can be staged as an upgrade of another.
  model::Binding owner(const std::string& package, const std::string& data = "/data/one") const {
    model::Binding b;
    b.schema = 1;
    b.installation_id = *random_uuid_v4();
    b.phase = "ready";
    b.user_sid = current_user_sid();
    b.data_dir = data;
    b.package = package;
    b.database_id = "11111111-2222-4333-8444-555555555555";
    b.build_id = "v1";
    b.version = "1";
    b.manifest_sha256 = std::string(64, 'a');
    b.catalog_sha256 = std::string(64, 'b');
    b.signer_sha256 = std::string(64, 'c');
    b.supervised = true;
    b.workers = true;
    return b;
  }
  // The guard object is destroyed on return, so callers get just the path and do not hold the
  // guard. If it cannot be taken, the failure is recorded and an empty string comes back.
  std::string folder() {
    auto guard = acquire_installation_guard();
    EXPECT_TRUE(guard) << error_of(guard);
    return guard ? guard->folder : "";
  }
  std::string file() { return folder() + "/default.json"; }

  FreshHome user_;
};

TEST_F(InstalledDefaultWriterTest, AFirstInstallationWritesTheDefaultOnceAndAHandReplacementIsKept) {
  const model::Binding first = owner("/code/one");
  auto staged = stage_installed_default(folder(), std::nullopt, first);
  ASSERT_TRUE(staged) << error_of(staged);
  // Nothing was on disk at staging, so the plan remembers no earlier entry.
  EXPECT_FALSE(staged->before);
  ASSERT_TRUE(write_installed_default(folder(), *staged, first));
  const std::string written = read_file(file());
  ASSERT_TRUE(write_installed_default(folder(), *staged, first)) << "already in place";
  EXPECT_EQ(read_file(file()), written);

  auto data_dir = installed_default_data_dir();
  ASSERT_TRUE(data_dir && *data_dir) << error_of(data_dir);
  EXPECT_EQ(**data_dir, "/data/one");

  // An upgrade staged over it, then the default replaced by hand.
  const model::Binding second = owner("/code/two");
  auto upgrade = stage_installed_default(folder(), first, second);
  ASSERT_TRUE(upgrade) << error_of(upgrade);
  ASSERT_TRUE(upgrade->before);
  const model::Binding stranger = owner("/code/three");
  auto stranger_entry = model::installed_default_entry(stranger);
  ASSERT_TRUE(stranger_entry);
  // Real entry text for a third owner: the file stays readable, yet matches neither what the
  // upgrade saw nor what it wants to write, so the write must refuse and leave the bytes alone.
  const std::string by_hand = domain::json::to_text(*stranger_entry);
  write_file(file(), by_hand);
  EXPECT_EQ(error_of(write_installed_default(folder(), *upgrade, second)),
            "Another installed default appeared; no pointer was replaced");
  EXPECT_EQ(read_file(file()), by_hand);
  EXPECT_EQ(error_of(remove_installed_default(folder(), second)),
            "Another installed default appeared; it was not removed");
  EXPECT_TRUE(fs::exists(file()));
  // Removal is tied to the owner: second was refused just above, and the owner named by the entry
  // succeeds on the same bytes.
  ASSERT_TRUE(remove_installed_default(folder(), stranger));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(InstalledDefaultWriterTest, TransitionsNeverMoveTheDefaultToAnotherOwnerOrDataset) {
  const model::Binding first = owner("/code/one");
  auto staged = stage_installed_default(folder(), std::nullopt, first);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_installed_default(folder(), *staged, first));
  model::Binding development = owner("/code/dev");
  development.development = true;
  // current is the owner the caller takes to be installed, with nullopt for a first installation.
  // No case calls write_installed_default, so all four are judged against the entry written for
  // first. The third case fails because owner("/code/other") has another installation_id and
  // package than that entry.
  const struct {
    const char* name;
    std::optional<model::Binding> current;
    model::Binding next;
    std::string error;
  } cases[] = {
      {"a new owner while one is installed", std::nullopt, owner("/code/two"),
       "An installed default already owns this user; select that exact installation"},
      {"another data directory", first, owner("/code/two", "/data/two"),
       "Installed default cannot switch to another user/dataset during upgrade"},
      {"a current owner it does not name", owner("/code/other"), owner("/code/two"),
       "Installed default differs from the ready data/package binding"},
      {"a development owner", first, development, "Development ownership cannot claim the user's installed default"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(stage_installed_default(folder(), c.current, c.next)), c.error) << c.name;
}

}  // namespace
}  // namespace vurn::platform::installation
