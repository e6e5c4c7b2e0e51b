// The service and a client in two processes of their own, each with the
// system identity reader: what the kernel and /proc say about the peer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/private_files/private_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vurn::control::testing {
namespace {

class ControlProcessTest : public ::testing::Test {
 protected:
  // The helper program in a role, with the test's runtime directory.
  std::unique_ptr<vurn::testing::ChildProcess> start(const std::string& role, const std::string& runtime_dir) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) variables.emplace_back(*e);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
    std::vector<std::string> args{role, data_dir_, root_ / "keys"};
    if (role == "connect") args.push_back(root_ / "outcome");
    return std::make_unique<vurn::testing::ChildProcess>(VURN_CONTROL_CHILD, args, variables);
  }

  // Runs a connecting child to its end and answers what it wrote.
  std::string connect_from(const std::string& runtime_dir) {
    std::filesystem::remove(root_ / "outcome");
    auto child = start("connect", runtime_dir);
    EXPECT_EQ(child->wait(), 0) << child->out() << child->err();
    return vurn::testing::read_file(root_ / "outcome");
  }

  static bool has_socket(const std::string& runtime_dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_dir + "/vurn", ec)) {
      if (entry.path().filename().string().starts_with("VURN.service.")) return true;
    }
    return false;
  }

  vurn::testing::TempDir runtime_dir_;
  vurn::testing::TempDir other_runtime_dir_;
  vurn::testing::TempDir root_;
  std::string data_dir_ = root_ / "data";
};

TEST_F(ControlProcessTest, AClientProcessOfTheSameLogonIsServed) {
  ASSERT_TRUE(platform::create_private_directory(data_dir_));
  auto service = start("serve", runtime_dir_.path().string());
  ASSERT_TRUE(vurn::testing::eventually([&] { return has_socket(runtime_dir_.path().string()); }))
      << service->err();

  EXPECT_EQ(connect_from(runtime_dir_.path().string()), R"({"from":"child"})");
  // Another runtime directory is another logon: it has its own endpoint.
  EXPECT_EQ(connect_from(other_runtime_dir_.path().string()),
            "Service is stopped or unavailable; no automatic start was attempted");
}

}  // namespace
}  // namespace vurn::control::testing
