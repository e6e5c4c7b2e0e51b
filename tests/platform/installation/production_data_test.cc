/*
 * Follows production data from an empty stage to its published path, then checks which existing
 * folders may serve as production data. Two records on disk carry the state: the preparation
 * marker, whose phase goes from preparing to prepared, and the installation receipt, which names
 * the database. A stage is claimed, marked as prepared and then moved by check_closed. The later
 * tests combine markers, receipts and bindings and compare the result with an exact path or error
 * text.
 */
#include "platform/installation/production_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "domain/installation/prepared.h"
#include "domain/json/record.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/ownership.h"
#include "platform/installation/package_copy.h"
#include "support/package_fixture.h"
#include "support/production_binding.h"
#include "support/temp_dir.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using domain::installation::Prepared;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_owner_file;

// Turns a result into one string, "ok" or its error text, so that success and failure fit the same
// comparison.
template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

const std::string kSigner(64, 'c');
const std::string kDatabaseId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class ProductionDataTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::permissions(base(), fs::perms::owner_all); }
  // Resolves links in the temporary path itself; a link there could trip the checks on parent
  // folders and make the expected paths differ from the returned ones.
  std::string base() const { return fs::canonical(dir_.path()).string(); }
  // A private folder of the temporary directory.
  std::string folder(const std::string& name) const {
    const std::string path = base() + "/" + name;
    fs::create_directories(path);
    // create_directories leaves the mode to the umask, so owner-only access is set afterwards.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  Prepared marker(const std::string& data_dir, const std::string& phase) const {
    // The database id is present in the prepared phase alone; with "preparing" the field is null,
    // which the writer accepts for that phase.
    return {1, "0f8fad5b-d9cb-469f-a165-70867728950e", current_user_sid(), data_dir, phase,
            phase == "prepared" ? std::optional<std::string>(kDatabaseId) : std::nullopt, kSigner};
  }
  void write_receipt(const std::string& data_dir, const domain::model::Receipt& receipt) const {
    fs::create_directories(data_dir + "/control");
    fs::permissions(data_dir + "/control", fs::perms::owner_all);
    write_owner_file(data_dir + "/control/installation.json", domain::json::to_text(receipt));
  }

  TempDir dir_;
};

TEST_F(ProductionDataTest, TheMarkerWriterRefusesEachBrokenIdentityAndWritesNothing) {
  const std::string data = folder("data");
  Prepared null_database = marker(data, "prepared");
  // A prepared marker has to name its database, so null is wrong here although it is right while
  // preparing.
  null_database.database_id = std::nullopt;
  Prepared long_user = marker(data, "preparing");
  // The prefix has 4 characters, so this makes 185, one more than the 184 accepted at the end of
  // the test.
  long_user.user_sid = "S-1-" + std::string(181, '1');
  Prepared letters = marker(data, "preparing");
  letters.user_sid = "S-1-5-21a";
  Prepared relative = marker(data, "preparing");
  relative.data_dir = "data";
  Prepared signer = marker(data, "preparing");
  // Still 64 hexadecimal digits, but in upper case, while kSigner in lower case passes.
  signer.signer_sha256 = std::string(64, 'C');
  for (const Prepared& broken : {null_database, long_user, letters, relative, signer}) {
    EXPECT_EQ(message(write_marker(data, broken)), "Invalid offline production data preparation identity")
        << broken.user_sid << " " << broken.data_dir;
  }
  Prepared bytes = marker(data, "preparing");
  // The byte 0xFF never occurs in UTF-8, so this marker gets past the identity rules and fails
  // later, when it is turned into JSON.
  bytes.data_dir = data + "/\xff";
  EXPECT_EQ(message(write_marker(data, bytes)), "Cannot encode data preparation");
  EXPECT_FALSE(fs::exists(data + "/control/windows-preparation.json"));

  Prepared longest = marker(data, "preparing");
  longest.user_sid = "S-1-" + std::string(180, '1');
  EXPECT_EQ(message(write_marker(data, longest)), "ok");
}

TEST_F(ProductionDataTest, AStageIsClaimedOnlyWhenEmptyAndClosedOnlyWhenPrepared) {
  const std::string full = folder("full");
  write_owner_file(full + "/vurn.sqlite", "x");
  EXPECT_EQ(message(stage(full, kSigner)), "Production preparation only claims a new empty stage");
  // The refusal comes before anything is created in the folder.
  EXPECT_FALSE(fs::exists(full + "/control"));

  const std::string claimed = folder(".vurn-windows-new-stage");
  EXPECT_EQ(message(check_closed(claimed, base() + "/production")), "Prepared stage identity missing");
  ASSERT_EQ(message(stage(claimed, kSigner)), "ok");
  const std::string text = read_file(claimed + "/control/windows-preparation.json");
  // The missing id is written out as null rather than left out, in indented JSON.
  EXPECT_NE(text.find("\n  \"database_id\": null,\n"), std::string::npos) << text;
  auto read = read_preparation_marker(claimed);
  // Two layers are tested: the outer one says that reading worked, the inner one that a marker was
  // there.
  ASSERT_TRUE(read && *read) << message(read);
  EXPECT_EQ((*read)->phase, "preparing");
  EXPECT_EQ((*read)->data_dir, claimed);
  EXPECT_EQ((*read)->user_sid, current_user_sid());
  EXPECT_EQ((*read)->signer_sha256, kSigner);
  // The first claim put a control folder into the stage, so it no longer counts as empty.
  EXPECT_EQ(message(stage(claimed, kSigner)), "Production preparation only claims a new empty stage");
  EXPECT_EQ(message(check_closed(claimed, base() + "/production")), "Preparation has not closed/audited the database");

  // Sealed: the stage becomes the production data path, and its marker
  // names that path.
  ASSERT_EQ(message(write_marker(claimed, marker(claimed, "prepared"))), "ok");
  // The parent step is refused from the text of the path, as the taken folder does not exist yet.
  EXPECT_EQ(message(check_closed(claimed, base() + "/taken/..")), "Private storage path must be normalized");
  folder("taken");
  EXPECT_EQ(message(check_closed(claimed, base() + "/taken")), "Production data publication requires a new directory");
  ASSERT_EQ(message(check_closed(claimed, base() + "/production")), "ok");
  EXPECT_FALSE(fs::exists(claimed));
  auto published = read_preparation_marker(base() + "/production");
  ASSERT_TRUE(published && *published) << message(published);
  // The marker was written with the stage path, so check_closed also had to rewrite data_dir for
  // the new place.
  EXPECT_EQ((*published)->data_dir, base() + "/production");
  EXPECT_EQ((*published)->phase, "prepared");
}

TEST_F(ProductionDataTest, TheProductionDataPathIsNewUnderAPlainParent) {
  folder("parent");
  fs::create_directory_symlink(base() + "/parent", base() + "/link");
  folder("parent/existing");
  const struct {
    std::string requested;
    // Holds either the accepted path or the error text, as the loop folds both into one string.
    std::string result;
  } cases[] = {
      {base() + "/parent/new", base() + "/parent/new"},
      {base() + "/link/new", "Private path is a reparse point, hard link or unexpected file type"},
      {base() + "/parent/existing", "Production data publication requires a new directory"},
      {base() + "/missing/new", "Recovery path unavailable"},
      {"relative/new", "Private storage requires an absolute local drive path"},
  };
  for (const auto& c : cases) {
    auto path = production_data_path(c.requested);
    EXPECT_EQ(path ? *path : path.error().message(), c.result) << c.requested;
  }
}

TEST_F(ProductionDataTest, ProductionDataIsARetainedOwnerOfTheSignerOrDataPreparedForIt) {
  const std::string package = folder("code");
  const std::string owned = folder("owned");
  domain::installation::Binding owner = vurn::testing::production_binding(current_user_sid(), owned, package);
  vurn::testing::write_binding_records(owner);
  const std::string developer = folder("developer");
  // Starts as a copy of the production owner, so the fields set below are what makes it a
  // development binding.
  domain::installation::Binding development = owner;
  development.data_dir = developer;
  development.development = true;
  development.signer_sha256 = std::nullopt;
  development.supervised = false;
  development.workers = false;
  development.catalog_sha256 = "";
  vurn::testing::write_binding_records(development);

  const std::string prepared = folder("prepared");
  ASSERT_EQ(message(write_marker(prepared, marker(prepared, "prepared"))), "ok");
  domain::model::Receipt receipt;
  receipt.schema = 1;
  receipt.phase = "ready";
  receipt.database_id = kDatabaseId;
  receipt.contract = 1;
  write_receipt(prepared, receipt);
  const std::string unreceipted = folder("unreceipted");
  ASSERT_EQ(message(write_marker(unreceipted, marker(unreceipted, "prepared"))), "ok");
  const std::string other_database = folder("other-database");
  ASSERT_EQ(message(write_marker(other_database, marker(other_database, "prepared"))), "ok");
  // The marker in this folder names kDatabaseId, so marker and receipt now disagree about the
  // database.
  receipt.database_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write_receipt(other_database, receipt);
  const std::string preparing = folder("preparing");
  ASSERT_EQ(message(write_marker(preparing, marker(preparing, "preparing"))), "ok");
  // The receipt does not help here: the marker is still in its first phase and has no database id.
  write_receipt(preparing, receipt);

  const std::string other_signer(64, 'd');
  const struct {
    std::string dir;
    // A reference, so the strings must outlive the table; kSigner and other_signer do.
    const std::string& signer;
    std::string result;
  } cases[] = {
      {owned, kSigner, owned},
      {owned, other_signer, "Production signer transition requires explicit migration"},
      {developer, kSigner, "Production install requires ready/retained production ownership or explicit legacy migration"},
      {folder("plain"), kSigner, "Production data requires explicit offline preparation/migration"},
      {prepared, kSigner, prepared},
      {prepared, other_signer, "Prepared production data differs from selected user/signer/database"},
      {unreceipted, kSigner, "Prepared data receipt missing"},
      {other_database, kSigner, "Prepared production data differs from selected user/signer/database"},
      {preparing, kSigner, "Prepared production data differs from selected user/signer/database"},
  };
  for (const auto& c : cases) {
    auto dataset = check_production_data(c.dir, c.signer);
    EXPECT_EQ(dataset ? *dataset : dataset.error().message(), c.result) << c.dir;
  }
}

TEST_F(ProductionDataTest, LegacyInputsMustEqualThePreparedMigrationReceipt) {
  const std::string data = folder("data");
  const std::string legacy = folder("legacy");
  fs::create_directory_symlink(legacy, base() + "/legacy-link");
  write_owner_file(base() + "/old/vurn.exe", "image");
  const std::string executable = base() + "/old/vurn.exe";
  // Never created, so it cannot be resolved and is compared as text.
  const std::string gone = base() + "/no-credentials";
  const LegacyInputs given{base() + "/legacy-link", executable, gone};
  EXPECT_EQ(message(migration_inputs(data, given)), "Prepared migration receipt missing");

  domain::model::Receipt receipt;
  receipt.schema = 1;
  receipt.phase = "ready";
  receipt.database_id = kDatabaseId;
  receipt.contract = 1;
  receipt.legacy_data_dir = legacy;
  receipt.legacy_executable = executable;
  receipt.legacy_credentials_dir = gone;
  domain::model::Receipt without_credentials = receipt;
  without_credentials.legacy_credentials_dir = std::nullopt;
  domain::model::Receipt resolved_credentials = receipt;
  // Names the same place as gone, but the added /./ makes the text differ, and for a missing
  // folder that counts as a difference.
  resolved_credentials.legacy_credentials_dir = fs::weakly_canonical(base()).string() + "/./no-credentials";
  const std::string differ = "Legacy inputs differ from already prepared migration; nothing was recopied";
  const struct {
    const char* name;
    const domain::model::Receipt& receipt;
    LegacyInputs inputs;
    std::string result;
  } cases[] = {
      {"same, the link resolved and the missing folder as given", receipt, given, "ok"},
      {"another executable", receipt, {legacy, base() + "/old/other.exe", gone}, differ},
      {"another form of the missing folder", resolved_credentials, given, differ},
      {"no credentials field", without_credentials, given, differ},
      {"a relative input", receipt, {"legacy", executable, gone}, "Private storage requires an absolute local drive path"},
  };
  for (const auto& c : cases) {
    // Overwrites the receipt of the previous case, so the inputs are compared with this case's
    // receipt alone.
    write_receipt(data, c.receipt);
    EXPECT_EQ(message(migration_inputs(data, c.inputs)), c.result) << c.name;
  }
}

}  // namespace
}  // namespace vurn::platform::installation
