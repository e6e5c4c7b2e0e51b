/*
 * Writes installation records into a data directory's control folder and checks what
 * check_execution_ownership answers to each. Pending, foreign, malformed or inconsistent records
 * must refuse the start with their own message; a ready publication without a binding must let it
 * pass. The helpers build records that agree with each other, so that a case differs from a valid
 * state just in the part it is about.
 */
#include "service/execution_ownership.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/identity/user_identity.h"
#include "platform/installation/ownership.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;
using vurn::testing::TempDir;
using vurn::testing::write_file;

// One id serves as operation, installation, preparation and database id. Binding and receipt thus
// name the same database unless a case changes that.
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kSha(64, 'c');

// Values are spliced in without JSON escaping, so paths must hold no quotes or backslashes.
std::string publication(const std::string& data_dir, const std::string& phase, const std::string& sid) {
  return R"({"schema":1,"operation_id":")" + kUuid + R"(","phase":")" + phase + R"(","user_sid":")" +
         sid + R"(","data_dir":")" + data_dir + R"(","database_id":")" + kUuid +
         R"(","source":"/stage","target":"/opt/vurn","manifest_sha256":")" + kSha +
         R"(","catalog_sha256":"","signer_sha256":null,"development":true,"workers":false,)"
         R"("rollback":false,"build_id":"development","version":"0"})";
}

// The defaults give a ready binding of the current user. The extra text lands right before the
// closing brace and must begin with its own comma.
std::string binding(const std::string& data_dir, const std::string& extra = "",
                    const std::string& phase = "ready", const std::string& package = "/opt/vurn") {
  return R"({"schema":1,"installation_id":")" + kUuid + R"(","phase":")" + phase + R"(","user_sid":")" +
         platform::current_user_sid() + R"(","data_dir":")" + data_dir + R"(","package":")" + package + R"(",)"
         R"("database_id":")" + kUuid + R"(","build_id":"development","version":"0","manifest_sha256":")" +
         kSha + R"(","catalog_sha256":"","development":true,"supervised":false,"workers":false)" +
         extra + "}";
}

TEST(ExecutionOwnershipTest, RecordsOfAnInstallationRefuseTheStartAndChangeNothing) {
  TempDir root;
  const std::string data = root / "data";
  const std::string sid = platform::current_user_sid();
  const std::string prepared = R"({"schema":1,"preparation_id":")" + kUuid + R"(","user_sid":")" + sid +
                               R"(","data_dir":")" + data + R"(","phase":"preparing","signer_sha256":")" +
                               kSha + R"("})";
  struct Case {
    std::string file;
    std::string text;
    std::string error;
  };
  // The data directory is compared even when the phase is ready, and a path ending in "/.." is not
  // taken for this dataset. "/stage/data" lies below the record's own source "/stage" and makes
  // the record itself invalid, rather than another dataset's. An unknown key is enough to reject a
  // binding.
  const Case cases[] = {
      {"windows-publication.json", publication(data, "binding-staged", sid),
       "Installation publication is pending; reconcile it before execution"},
      {"windows-publication.json", publication(data, "binding-staged", "S-1-5-21-1"),
       "Publication intent belongs to another user/dataset"},
      {"windows-publication.json", publication(data + "/..", "ready", sid),
       "Publication intent belongs to another user/dataset"},
      {"windows-publication.json", publication("/stage/data", "ready", sid),
       "Invalid immutable Windows publication intent"},
      {"windows-deployment.json", binding(root / "other"),
       "Windows installed ownership differs from this user/dataset"},
      {"windows-deployment.json", binding(data, R"(,"extra":true)"), "Invalid Windows installation binding"},
      {"windows-preparation.json", prepared,
       "Production data preparation is offline; publish installed ownership before execution"},
  };
  for (const Case& c : cases) {
    // Clearing the folder leaves each case with its own record alone.
    fs::remove_all(data);
    fs::create_directories(data + "/control");
    write_file(data + "/control/" + c.file, c.text);
    auto dir = check_execution_ownership(data);
    EXPECT_EQ(dir ? "ok" : dir.error().message(), c.error) << c.file;
    // Still exactly one entry: the refused check added no file and did not remove the record.
    EXPECT_EQ(std::distance(fs::directory_iterator(data + "/control"), fs::directory_iterator()), 1);
  }

  // A binding's whole installation is checked before anything else: here
  // its package folder holds no manifest.
  const std::string package = root / "package";
  fs::create_directories(package);
  const std::string receipt = R"({"schema":1,"phase":"ready","database_id":")" + kUuid +
                              R"(","backup":"","prepared_at":0,"contract":1})";
  struct BoundCase {
    std::string binding;
    std::optional<std::string> receipt;
    std::string error;
  };
  // The rows also fix the order of the checks. The first two differ just in the receipt, and
  // without it the receipt is reported although the package folder is empty as well. A phase other
  // than ready is reported even when the package folder is gone, while a ready binding with a
  // missing folder fails on the folder.
  const BoundCase bound[] = {
      {binding(data, "", "ready", package), receipt, "Package path unavailable"},
      {binding(data, "", "ready", package), std::nullopt, "Windows prepared-data receipt required"},
      {binding(data, "", "ready", package), R"({"schema":1,"phase":"preparing","database_id":")" + kUuid +
                                                R"(","backup":"","prepared_at":0,"contract":1})",
       "Windows prepared data differs from installed ownership"},
      {binding(data, "", "changing", package), receipt,
       "Installed owner is inactive; use explicit installation or removal recovery before execution"},
      // Being removed, its package folder need not exist any more.
      {binding(data, "", "removing", root / "gone"), receipt,
       "Installed owner is inactive; use explicit installation or removal recovery before execution"},
      {binding(data, "", "ready", root / "missing"), receipt,
       "Private parent directory unavailable: " + root / "missing"},
  };
  for (const BoundCase& c : bound) {
    fs::remove_all(data);
    fs::create_directories(data + "/control");
    write_file(data + "/control/windows-deployment.json", c.binding);
    if (c.receipt) write_file(data + "/control/installation.json", *c.receipt);
    auto dir = check_execution_ownership(data);
    EXPECT_EQ(dir ? "ok" : dir.error().message(), c.error) << c.binding;
  }

  // A publication that is ready, without binding, leaves a development dataset.
  fs::remove_all(data);
  fs::create_directories(data + "/control");
  write_file(data + "/control/windows-publication.json", publication(data, "ready", sid));
  // Asked with a trailing slash, while the record names the path without one: both count as the
  // same dataset, and the answer comes back without the slash.
  auto dir = check_execution_ownership(data + "/");
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, data);

  // A staged intent is a valid one; only the start refuses it.
  write_file(data + "/control/windows-publication.json", publication(data, "binding-staged", sid));
  auto staged = platform::installation::read_publication_intent(data);
  // Two levels are tested: reading can fail, or succeed and find no record.
  ASSERT_TRUE(staged && *staged) << (staged ? "absent" : staged.error().message());
  EXPECT_TRUE(platform::installation::check_publication_intent(**staged));
  domain::installation::Publication both = **staged;
  // The record is a development one, and turning on workers alone makes it invalid. The change is
  // made to a copy, so the file still holds the staged intent for the last check.
  both.workers = true;
  EXPECT_EQ(platform::installation::check_publication_intent(both).error().message(),
            "Invalid immutable Windows publication intent");
  EXPECT_EQ(check_execution_ownership(data).error().message(),
            "Installation publication is pending; reconcile it before execution");
}

}  // namespace
}  // namespace vurn::service
