// The removal a user starts from the service program, on an installed
// production package of stand-in programs: confirmation, the private
// helper folder with its proven copies and proof, and the helper started
// as a process of its own; declining and every failure, each with the
// boxes the user sees and the data left as it was.

#include "service/uninstall_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "production/production_fixture.h"
#include "support/child_process.h"
#include "platform/private_files/private_root.h"
#include "platform/protection/random_uuid.h"
#include "support/recorded_boxes.h"

namespace vurn::cli {
namespace {

using vurn::testing::RecordedBoxes;
using vurn::testing::read_file;

const std::string kQuestion = std::string("question|VURN|") + service::kRemoveQuestion;
const std::string kError = std::string("error|VURN|") + service::kRemovalCouldNotStart;

// The console program of the package records how it was started.
constexpr const char* kRecordingCli =
    "#!/bin/sh\n"
    "echo helper output\n"
    "{ echo \"$*\"; pwd; echo \"$PPID\"; echo \"${VURN_HELPER_TEST_SECRET:-none}\"; } >\"$HOME/ran.tmp\"\n"
    "mv \"$HOME/ran.tmp\" \"$HOME/ran-$$\"\n";

// Every file under `dir` with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  }
  return files;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class UninstallHelperTest : public ProductionInstallTest {
 protected:
  void make_package() override {
    make_production_package(package(), home_.outside("programs"), signer_, kRecordingCli,
                            {{"libvurn-vision.so", "vision module"},
                             {"libextra.so", "another library"},
                             {"LIBUPPER.SO", "not a library by its suffix"},
                             {"plugins/nested.so", "a library in a folder"},
                             {".so", "too short a name"}});
  }
  void SetUp() override {
    ProductionInstallTest::SetUp();
    auto installed = install(data(), code());
    ASSERT_TRUE(installed) << message(installed);
    home_.set("VURN_HELPER_TEST_SECRET", "kept from the helper");
  }
  std::string helpers() const { return home_.data_home() + "/VURNService/removal-helpers"; }
  std::string helper_log() const { return data() + "/logs/uninstall-helper.log"; }
};

TEST_F(UninstallHelperTest, AConfirmedRemovalStagesProvenCopiesAndStartsTheHelperOnItsOwn) {
  RecordedBoxes boxes;
  boxes.yes = true;
  ASSERT_EQ(message(service::stage_uninstall_helper(data(), boxes)), "ok");
  EXPECT_EQ(boxes.boxes, std::vector<std::string>{kQuestion});

  const std::set<std::string> folders = names_in(helpers());
  ASSERT_EQ(folders.size(), 1u);
  const std::string id = *folders.begin();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  const std::string folder = helpers() + "/" + id;
  EXPECT_EQ(mode_of(folder), 0700u);
  // The console program, its role file and the top-level libraries only.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"libextra.so", "libvurn-vision.so", "removal-helper.json",
                                                      "vurn", "vurn.runtime.json"}));
  for (const char* name : {"libextra.so", "libvurn-vision.so", "vurn", "vurn.runtime.json"}) {
    EXPECT_EQ(read_file(folder + "/" + name), read_file(code() + "/" + name)) << name;
    EXPECT_EQ(mode_of(folder + "/" + name), std::string(name) == "vurn" ? 0700u : 0600u) << name;
  }

  // The proof: the staged files with their sealed sizes and digests, and
  // the owner as its binding record has it.
  const std::string text = read_file(folder + "/removal-helper.json");
  EXPECT_TRUE(text.starts_with("{\n  \"data_dir\": \"" + data() + "\",\n  \"files\": {\n    \"libextra.so\": {\n"))
      << text;
  auto proof = json::from_text<json::Value>(text);
  ASSERT_TRUE(proof) << text;
  EXPECT_EQ(mode_of(folder + "/removal-helper.json"), 0600u);
  EXPECT_EQ(proof->find("purpose")->as_string(), "uninstall-recovery-helper");
  EXPECT_EQ(*proof->find("schema"), json::Value(std::uint64_t{1}));
  auto manifest = json::from_text<model::Manifest>(read_file(code() + "/service-package.json"));
  ASSERT_TRUE(manifest);
  json::Object sealed;
  for (const char* name : {"libextra.so", "libvurn-vision.so", "vurn", "vurn.runtime.json"}) {
    const model::Entry& entry = manifest->files.at(name);
    sealed.emplace(name, json::Value(json::Object{{"bytes", json::Value(entry.bytes)},
                                                  {"sha256", json::Value(entry.sha256)}}));
  }
  EXPECT_EQ(*proof->find("files"), json::Value(sealed));
  auto owner = json::from_value<model::Binding>(*proof->find("owner"));
  auto bound = installation::read_owned_binding(data());
  ASSERT_TRUE(owner && bound && *bound);
  EXPECT_EQ(*owner, **bound);

  // The helper runs from the folder with the helper command line, as no
  // child of this process, with the child environment only; its output
  // goes to the data's helper log.
  std::string ran;
  ASSERT_TRUE(vurn::testing::eventually([&] {
    for (const std::string& name : names_in(home_.home())) {
      if (name.starts_with("ran-")) ran = read_file(home_.home() + "/" + name);
    }
    return !ran.empty();
  }));
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(ran.starts_with("--data-dir " + data() + " service uninstall-ui --launcher-pid " + pid + "\n" +
                              folder + "\n"))
      << ran;
  EXPECT_FALSE(ran.find("\n" + pid + "\n") != std::string::npos) << ran;
  EXPECT_TRUE(ran.ends_with("\nnone\n")) << ran;
  EXPECT_TRUE(vurn::testing::eventually([&] { return fs::exists(helper_log()) && !read_file(helper_log()).empty(); }));
  EXPECT_EQ(read_file(helper_log()), "helper output\n");
  EXPECT_EQ(mode_of(helper_log()), 0600u);

  // A second attempt gets a folder of its own.
  ASSERT_EQ(message(service::stage_uninstall_helper(data(), boxes)), "ok");
  EXPECT_EQ(names_in(helpers()).size(), 2u);
  // Both helpers have finished before the home goes.
  EXPECT_TRUE(vurn::testing::eventually([&] {
    const auto names = names_in(home_.home());
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("ran-"); }) == 2;
  }));
}

// Declined, the removal succeeds with nothing done; a confirmation that
// could not be shown is a failure, with no error box after it.
TEST_F(UninstallHelperTest, DecliningOrAnUnshownQuestionStagesNothing) {
  const auto before = snapshot(data());
  const struct {
    bool unshown;
    std::string outcome;
  } cases[] = {{false, "ok"}, {true, service::kRemovalNotConfirmed}};
  for (const auto& c : cases) {
    RecordedBoxes boxes;
    boxes.unshown = c.unshown;
    boxes.yes = c.unshown;  // what a box that is not shown may not turn into
    ASSERT_EQ(message(service::stage_uninstall_helper(data(), boxes)), c.outcome);
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{kQuestion});
    EXPECT_FALSE(fs::exists(helpers()));
    EXPECT_EQ(snapshot(data()), before);
  }
}

// Each failure is shown in one error box and leaves the data as it was;
// those found before the question ask nothing.
TEST_F(UninstallHelperTest, EveryFailureShowsOneErrorBoxAndKeepsTheData) {
  const auto before = snapshot(data());
  const std::string text = read_file(code() + "/libextra.so");
  vurn::testing::write_file(code() + "/libextra.so", std::string(text.size(), 'X'));
  // A development installation beside it.
  const std::string development = home_.outside("development");
  fs::create_directories(home_.outside("development-programs"));
  const std::string development_package = home_.outside("development-package");
  vurn::testing::make_development_package(development_package,
                                          vurn::testing::stand_in_programs(home_.outside("development-programs")));
  // Its programs announce contract 0, as a development build's do.
  for (const auto& [program, role] :
       {std::pair{"vurn-service", "service"}, std::pair{"vurn", "cli"}, std::pair{"vurn-desktop", "client"}}) {
    json::Value identity = std::string(role) == "client" ? vurn::testing::client_identity()
                                                         : domain::installation_contract(role);
    identity.set("installation_contract", json::Value(std::uint64_t{0}));
    vurn::testing::write_role_file(development_package + "/" + program, identity);
  }
  vurn::testing::reseal_package(development_package);
  fs::create_directories(development);
  ASSERT_TRUE(platform::register_private_root(development));
  vurn::testing::write_binding_records(
      vurn::testing::development_binding(development, development_package, *platform::random_uuid_v4()));
  struct Case {
    Result<std::string> discovered;
    std::string error;
  };
  const Case cases[] = {
      {fail(installation::kNoInstalledDefaultText), installation::kNoInstalledDefaultText},
      {data(), "Package file digest/size mismatch"},
      {development, "User uninstall entry requires production ownership"},
  };
  for (const Case& c : cases) {
    RecordedBoxes boxes;
    boxes.yes = true;
    EXPECT_EQ(message(service::stage_uninstall_helper(c.discovered, boxes)), c.error);
    EXPECT_EQ(boxes.boxes, std::vector<std::string>{kError}) << c.error;
  }
  EXPECT_FALSE(fs::exists(helpers()));
  EXPECT_EQ(snapshot(data()), before);
}

}  // namespace
}  // namespace vurn::cli
