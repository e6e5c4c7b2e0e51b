/*
 * Checks the gates between a recorded binding and what is found at startup: the verified package,
 * the state on disk, the running program's arguments and the preparation marker. The first test
 * works on values in memory; the others share a fixture that builds a real package and data
 * directory and writes the binding's records. The tables start from a matching state and change
 * one thing per case, so an unexpected answer points to the rule named in that row.
 */
#include "platform/installation/binding_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "domain/installation_contract.h"
#include "platform/installation/ownership.h"
#include "platform/private_files/private_root.h"
#include "support/package_fixture.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using domain::installation::Binding;
using vurn::testing::read_file;
using vurn::testing::TempDir;
using vurn::testing::write_file;

// Folds a result into one string, so a table can hold success and failure in a single column. The
// value of a successful result is dropped; tests that need it read the result directly.
template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Package and binding start out equal, with signer_sha256 left unset on both sides. The signer
// cases then cover a value on one side only, in either direction, and the same value on both.
TEST(InstalledPackageTest, TheVerifiedPackageMustBeTheOneTheBindingRecorded) {
  VerifiedPackage package;
  package.manifest.build_id = "b1";
  package.manifest.version = "1.0";
  package.manifest.development = true;
  package.manifest_sha256 = std::string(64, 'a');
  Binding binding;
  binding.build_id = "b1";
  binding.version = "1.0";
  binding.development = true;
  binding.manifest_sha256 = std::string(64, 'a');
  const std::string changed = "Windows installed package build/inventory/signer changed; reconcile before startup";
  const struct {
    const char* name;
    std::function<void(Binding&, VerifiedPackage&)> change;
    std::string error;
  } cases[] = {
      {"same", [](Binding&, VerifiedPackage&) {}, "ok"},
      {"build", [](Binding& b, VerifiedPackage&) { b.build_id = "b2"; }, changed},
      {"version", [](Binding& b, VerifiedPackage&) { b.version = "1.1"; }, changed},
      {"development", [](Binding& b, VerifiedPackage&) { b.development = false; }, changed},
      {"manifest digest", [](Binding& b, VerifiedPackage&) { b.manifest_sha256 = std::string(64, 'b'); }, changed},
      {"catalog digest", [](Binding& b, VerifiedPackage&) { b.catalog_sha256 = std::string(64, 'b'); }, changed},
      {"signer only in the binding", [](Binding& b, VerifiedPackage&) { b.signer_sha256 = std::string(64, 'c'); },
       changed},
      {"signer only in the package",
       [](Binding&, VerifiedPackage& p) { p.signer_sha256 = std::string(64, 'c'); }, changed},
      {"the same signer on both",
       [](Binding& b, VerifiedPackage& p) { b.signer_sha256 = p.signer_sha256 = std::string(64, 'c'); }, "ok"},
      {"production package without trust",
       [](Binding& b, VerifiedPackage& p) { b.development = p.manifest.development = false; }, changed},
      {"trusted production package",
       [](Binding& b, VerifiedPackage& p) {
         // Both sides change together, as in the case before, so the records still agree. The
         // production flag on the next line is the only difference between the two cases, and it
         // alone turns the refusal into "ok".
         b.development = p.manifest.development = false;
         p.production = true;
       },
       "ok"},
  };
  for (const auto& c : cases) {
    // Fresh copies keep one case's change from reaching the next.
    Binding b = binding;
    VerifiedPackage p = package;
    c.change(b, p);
    EXPECT_EQ(message(check_installed_package_unchanged(b, p)), c.error) << c.name;
  }
}

// A data directory bound to a sealed development package of stand-ins.
class InstallationStateTest : public ::testing::Test {
 protected:
  // The package and the data directory must exist before the binding is made from their paths, and
  // the binding before its records are written. A failed ASSERT here also keeps the test body from
  // running.
  void SetUp() override {
    fs::create_directories(base() + "/programs");
    vurn::testing::make_development_package(package(), vurn::testing::stand_in_programs(base() + "/programs"));
    fs::create_directories(data());
    ASSERT_TRUE(register_private_root(data()));
    binding_ = vurn::testing::development_binding(data(), package(), kUuid);
    vurn::testing::write_binding_records(binding_);
  }
  // Canonical, because the paths built from it are compared with recorded ones: a temporary
  // directory reached through a link would otherwise give a second spelling of the same place.
  std::string base() const { return fs::canonical(dir_.path()).string(); }
  std::string package() const { return base() + "/package"; }
  std::string data() const { return base() + "/data"; }

  TempDir dir_;
  Binding binding_;
};

TEST_F(InstallationStateTest, ABoundDatasetOfAnUnchangedPackageIsActive) {
  auto state = check_installation_state(data());
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->binding, binding_);
  EXPECT_EQ(state->package.manifest_sha256, binding_.manifest_sha256);

  const auto spec = binding_launch_spec(binding_);
  EXPECT_EQ(spec.data_dir, data());
  EXPECT_EQ(spec.resources, package() + "/resources");
  EXPECT_EQ(spec.service_binary, package() + "/vurn-service");
  EXPECT_EQ(spec.gui_app, package() + "/vurn-desktop");
  EXPECT_TRUE(spec.installed);

  // One byte of the manifest, which still passes every rule.
  std::string manifest = read_file(package() + "/service-package.json");
  // Old and new text are both 10 characters, so the file keeps its length. If the text were not
  // found, replace would throw at npos, and the test could not pass on an unchanged manifest.
  manifest.replace(manifest.find("CN=Telvaro"), 10, "CN=Telvarp");
  write_file(package() + "/service-package.json", manifest);
  EXPECT_EQ(message(check_installation_state(data())),
            "Windows installed package build/inventory/signer changed; reconcile before startup");
  // The damage adds up from here, and the order matters. Once installation.json is gone the
  // receipt is reported although the manifest is missing too, and without windows-deployment.json
  // the answer is "not bound" although all three are missing. So the binding is looked at first,
  // then the receipt, then the package.
  fs::remove(package() + "/service-package.json");
  EXPECT_EQ(message(check_installation_state(data())), "Package path unavailable");
  fs::remove(data() + "/control/installation.json");
  EXPECT_EQ(message(check_installation_state(data())), "Windows prepared-data receipt required");
  fs::remove(data() + "/control/windows-deployment.json");
  EXPECT_EQ(message(check_installation_state(data())), "Windows installation is not bound");
}

TEST_F(InstallationStateTest, TheRunningServiceMustBeTheBoundPackagesStartedAsBound) {
  const std::string differ = "Windows host arguments/executable differ from installed binding";
  // This folder exists, so "other resources" fails for being a different folder, while "missing
  // resources" covers a path that leads nowhere.
  fs::create_directories(base() + "/other");
  const HostArguments bound{package() + "/vurn-service", package() + "/resources", package() + "/vurn-desktop",
                            false, false};
  const struct {
    const char* name;
    std::function<void(HostArguments&)> change;
    std::string error;
  } cases[] = {
      {"as bound", [](HostArguments&) {}, "ok"},
      {"resources with a trailing separator", [&](HostArguments& h) { h.resources += "/"; }, "ok"},
      {"other resources", [&](HostArguments& h) { h.resources = base() + "/other"; }, differ},
      {"missing resources", [&](HostArguments& h) { h.resources = base() + "/missing"; }, differ},
      {"another program", [&](HostArguments& h) { h.executable = base() + "/programs/service"; }, differ},
      {"no desktop program", [](HostArguments& h) { h.gui_app.reset(); }, differ},
      {"another desktop program", [&](HostArguments& h) { h.gui_app = base() + "/programs/cli"; }, differ},
      {"with workers", [](HostArguments& h) { h.workers = true; }, differ},
      {"with the platform interface", [](HostArguments& h) { h.platform_ui = true; }, differ},
  };
  for (const auto& c : cases) {
    HostArguments host = bound;
    c.change(host);
    EXPECT_EQ(message(check_host_arguments(binding_, host)), c.error) << c.name;
  }
}

TEST_F(InstallationStateTest, APreparationMarkerBelongsToItsUserAndDirectory) {
  auto absent = read_preparation_marker(data());
  // No marker is a success that holds nothing, not an error: the result is tested first, then the
  // optional inside it.
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // The database argument is pasted in raw right after the phase value, so it must be empty or
  // begin with a comma. The last case uses this to slip in another key: ,"x":1 gives
  // "phase":"preparing","x":1,"signer_sha256" and so on, which is still well-formed JSON.
  auto marker = [&](const std::string& dir, const std::string& phase, const std::string& database) {
    return R"({"schema":1,"preparation_id":")" + kUuid + R"(","user_sid":")" + current_user_sid() +
           R"(","data_dir":")" + dir + R"(","phase":")" + phase + "\"" + database + R"(,"signer_sha256":")" +
           std::string(64, 'a') + R"("})";
  };
  const std::string database = R"(,"database_id":")" + kUuid + "\"";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"preparing", marker(data(), "preparing", ""), "ok"},
      {"prepared", marker(data(), "prepared", database), "ok"},
      {"prepared without its database", marker(data(), "prepared", ""),
       "Invalid offline production data preparation identity"},
      {"copied with its directory", marker(base() + "/elsewhere", "prepared", database),
       "Prepared data belongs to another user/directory"},
      {"not in canonical form", marker(data() + "/../data", "prepared", database),
       "Prepared data belongs to another user/directory"},
      {"an unknown key", marker(data(), "preparing", R"(,"x":1)"), "Invalid production data preparation marker"},
  };
  // The marker is overwritten for each case. The path data/../data leads to the same directory and
  // is still refused, so a marker has to carry the canonical spelling.
  for (const auto& c : cases) {
    write_file(data() + "/control/windows-preparation.json", c.text);
    EXPECT_EQ(message(read_preparation_marker(data())), c.error) << c.name;
  }
}

}  // namespace
}  // namespace vurn::platform::installation
