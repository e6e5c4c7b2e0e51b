/*
 * Takes a development package through inspection, the check of mode, workers and database schema,
 * and the copy to a new target, with real files below one temporary base. The copy goes through a
 * stage folder beside the target, so the tests count leftover stages in base() after success and
 * after refusal. Refusals are compared by their exact text, with "ok" standing for success. One
 * test calls the copying step directly with a stage of its own, to reach a state that the full
 * installation call refuses earlier.
 */
#include "platform/installation/package_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/inspected_package.h"
#include "platform/private_files/private_tree.h"
#include "support/installation_test.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::InstallationTest;
using vurn::testing::message;
using vurn::testing::read_file;
using vurn::testing::write_file;

// A sealed development package of stand-in programs.
class PackageCopyTest : public InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    make_stand_in_package(source());
  }
  std::string source() const { return base() + "/package"; }
  // Set-up does not create this folder, since a copy needs a target that is new; tests of an
  // existing target create it themselves.
  std::string target() const { return base() + "/code"; }
  // The names in the target's parent that a copy left behind.
  int stages() const {
    // Only the direct children of base() are searched. That finds a stage made next to target(),
    // whatever follows the prefix in its name.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(base())) {
      if (entry.path().filename().string().starts_with(kPackageStagePrefix)) ++count;
    }
    return count;
  }
};

TEST_F(PackageCopyTest, TheInspectionOfADevelopmentPackageHasNoCatalogSignerOrReleasePayload) {
  auto package = inspect(source(), true);
  ASSERT_TRUE(package) << package.error().message();
  const auto value = domain::json::to_value(*package);
  EXPECT_EQ(domain::json::to_text(*value.find("catalog_sha256")), "\"\"");
  // The result of find is used unchecked: the member has to be written as null, not left out.
  EXPECT_TRUE(value.find("signer_sha256")->is_null());
  EXPECT_EQ(domain::json::to_text(*value.find("release_payload_verified")), "false");
  EXPECT_EQ(package->manifest_sha256, vurn::testing::file_sha256(source() + "/service-package.json"));
}

TEST_F(PackageCopyTest, TheSchemaCheckHoldsTheModeWorkersAndDatabaseSchema) {
  auto package = inspect(source(), true);
  ASSERT_TRUE(package) << package.error().message();
  // The table below refers to both packages by reference, so the change goes into a copy that
  // lives as long as the table and leaves *package intact.
  InspectedPackage old_schema = *package;
  old_schema.manifest.supported_database_schemas = {5};
  const struct {
    const char* name;
    bool development;
    bool workers;
    const InspectedPackage& package;
    std::string error;
  } cases[] = {
      {"development without workers", true, false, *package, "ok"},
      {"schemas [5]", true, false, old_schema,
       "Package cannot run the current prepared database schema; choose compatible rollback or forward repair"},
      {"production request", false, true, *package, "Requested installation mode differs from the verified package"},
      {"development with workers", true, true, *package, "Development installed fixtures require disabled workers"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message(check_schema(c.development, c.workers, build_installation_contract(), c.package)), c.error)
        << c.name;
  }
  // The request and the package now agree on production, and workers are on, so the refusals in
  // the table no longer apply. What remains to refuse is contract 0, the one this build reports.
  InspectedPackage release = *package;
  release.manifest.development = false;
  EXPECT_EQ(message(check_schema(false, true, 0, release)),
            "Production installation requires supported runtime, signed contract and supervised workers");
  EXPECT_EQ(build_installation_contract(), 0u);
  EXPECT_TRUE(installation_contract(true));
  EXPECT_EQ(message(installation_contract(false)), "Windows production installation remains unavailable in this build");
}

TEST_F(PackageCopyTest, TheTargetIsItsCheckedParentJoinedWithItsName) {
  fs::create_directories(base() + "/real");
  fs::create_directory_symlink(base() + "/real", base() + "/alias");
  // The doubled slash disappears from the result. The last name need not exist yet: only its
  // parent was created.
  auto resolved = target_dir(base() + "/real//code");
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(*resolved, base() + "/real/code");
  // The alias leads to the very folder accepted above, yet it is refused rather than resolved.
  EXPECT_EQ(message(target_dir(base() + "/alias/code")), "Private path is a reparse point, hard link or unexpected file type");
  EXPECT_EQ(message(target_dir(base() + "/missing/code")), "Recovery path unavailable");
  EXPECT_EQ(message(target_dir("relative/code")), "Private storage requires an absolute local drive path");
}

TEST_F(PackageCopyTest, TheCopyIsTheVerifiedPackageWithOwnerOnlyModesAndNoStageLeft) {
  ASSERT_TRUE(new_install_dir(source(), target(), true));
  EXPECT_EQ(stages(), 0);
  // The copy is inspected afresh from disk, by the same inspection the source passes.
  auto copy = inspect(target(), true);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->manifest_sha256, vurn::testing::file_sha256(source() + "/service-package.json"));
  for (const auto& entry : fs::recursive_directory_iterator(target())) {
    // symlink_status reads the entry itself, so a link in the copy would not be judged by the mode
    // of what it points to.
    const auto perms = fs::symlink_status(entry.path()).permissions();
    const bool program = entry.path().filename() == "vurn-service" || entry.path().filename() == "vurn" ||
                         entry.path().filename() == "vurn-desktop";
    // The condition groups as (directory or program): those get mode 0700, the remaining files
    // 0600.
    const auto expected = entry.is_directory() || program ? fs::perms::owner_all
                                                          : fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(perms, expected) << entry.path();
  }
}

TEST_F(PackageCopyTest, ATargetThatExistsOrOverlapsTheSourceIsNeverWritten) {
  fs::create_directory(target());
  EXPECT_EQ(message(new_install_dir(source(), target(), true)),
            "Windows package publication requires a new nonoverlapping directory");
  EXPECT_TRUE(fs::is_empty(target()));
  // This path does not exist yet, so it is the overlap with the source that is refused here.
  EXPECT_EQ(message(new_install_dir(source(), source() + "/resources/code", true)),
            "Windows package publication requires a new nonoverlapping directory");
  EXPECT_EQ(stages(), 0);
}

TEST_F(PackageCopyTest, ATamperedSourceIsRefusedBeforeAnythingIsCreated) {
  const struct {
    const char* name;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"one byte changed",
       [&] {
         std::string text = read_file(source() + "/resources/MODEL_LICENSES.md");
         // Swapping one byte keeps the size, so the digest has to reveal the change. The choice
         // makes sure the byte differs: '#' becomes 'x', and 'x' becomes 'y'.
         text[0] = text[0] == 'x' ? 'y' : 'x';
         write_file(source() + "/resources/MODEL_LICENSES.md", text);
       },
       "Package file digest/size mismatch"},
      {"an extra file", [&] { write_file(source() + "/resources/extra.txt", "x"); },
       "Package files differ from the sealed inventory"},
  };
  for (const auto& c : cases) {
    // Read before the change and written back after it, so the next case starts from an intact
    // package. Without this the extra-file case could fail on the digest instead. Removing
    // extra.txt when it was never made is no error.
    const std::string original = read_file(source() + "/resources/MODEL_LICENSES.md");
    c.change();
    EXPECT_EQ(message(new_install_dir(source(), target(), true)), c.error) << c.name;
    EXPECT_FALSE(fs::exists(target())) << c.name;
    EXPECT_EQ(stages(), 0) << c.name;
    fs::remove(source() + "/resources/extra.txt");
    write_file(source() + "/resources/MODEL_LICENSES.md", original);
  }
}

TEST_F(PackageCopyTest, ATargetThatAppearsBeforeTheMoveIsNotOverwrittenAndTheStageIsRemovedWithoutFollowingLinks) {
  auto package = inspect(source(), true);
  ASSERT_TRUE(package) << package.error().message();
  // A hand-made stage lets the test call copy_verified_package directly. new_install_dir would
  // refuse the existing target before copying anything.
  const std::string stage = base() + "/" + std::string(kPackageStagePrefix) + "fixed";
  fs::create_directory(stage);
  fs::permissions(stage, fs::perms::owner_all);
  fs::create_directory(target());
  write_file(target() + "/mine", "kept");
  EXPECT_EQ(message(copy_verified_package(*package, stage, source(), true, target())),
            "Migration target exists; it will not be replaced");
  EXPECT_EQ(read_file(target() + "/mine"), "kept");
  // Making this link needs the stage's resources folder, so the refused copy must have filled the
  // stage before the final move failed. Removal has to delete the link itself; going through it
  // would delete "mine" in the target.
  fs::create_directory_symlink(target(), stage + "/resources/link");
  EXPECT_TRUE(remove_private_tree(stage));
  EXPECT_FALSE(fs::exists(stage));
  EXPECT_EQ(read_file(target() + "/mine"), "kept");
  // Removing a stage twice succeeds, so clean-up can be repeated.
  EXPECT_TRUE(remove_private_tree(stage)) << "a stage that is gone";
}

}  // namespace
}  // namespace vurn::platform::installation
