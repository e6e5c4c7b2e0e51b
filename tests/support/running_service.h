#pragma once
// The real vurn-service as a child process on a temporary data directory,
// reached through the control client program (one connection per call list).
// Service and client share the runtime directory (the socket) and the data
// home (the owner credential's key).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace vurn::testing {

struct ControlCall {
  ControlCall(std::string m, std::string p = "null", std::string k = "-")
      : method(std::move(m)), params(std::move(p)), key(std::move(k)) {}
  std::string method;
  std::string params;
  std::string key;  // "-": none
};

class RunningServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(resources());
    std::filesystem::create_directories(run_dir());
    ::chmod(run_dir().c_str(), 0700);
  }

  std::string home() const { return root_.path() / "home"; }
  std::string data() const { return root_.path() / "data"; }
  std::string resources() const { return root_.path() / "resources"; }
  // Short whatever TMPDIR is: the control socket's path must fit a socket
  // address.
  std::string run_dir() const { return run_root_.path(); }
  std::string log() const { return read_file(std::filesystem::path(data()) / "logs" / "vurn-service.log"); }
  std::vector<std::string> env() const {
    std::vector<std::string> out{"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share",
                                 "XDG_RUNTIME_DIR=" + run_dir(), "PATH=/usr/bin:/bin", api_port_};
    out.insert(out.end(), extra_env_.begin(), extra_env_.end());
    return out;
  }

  // Started and ready to serve.
  std::unique_ptr<ChildProcess> start(bool workers) {
    std::vector<std::string> args{"--data-dir", data(), "--resources", resources(), "--background"};
    if (!workers) args.push_back("--no-workers");
    // The ready line of this start, not of an earlier one.
    const std::size_t logged = log().size();
    auto child = std::make_unique<ChildProcess>(VURN_SERVICE_BINARY, args, env(), home());
    const std::string ready = std::string("SERVICE_CONTROL_READY workers=") + (workers ? "true" : "false");
    EXPECT_TRUE(eventually([&] { return log().find(ready, logged) != std::string::npos; })) << child->err();
    return child;
  }

  // Each answer as "ok <result>" or "code: message".
  std::vector<std::string> call(const std::vector<ControlCall>& calls) {
    std::vector<std::string> args{data()};
    for (const ControlCall& c : calls) args.insert(args.end(), {c.method, c.params, c.key});
    ChildProcess client(VURN_CONTROL_CALL, args, env(), home());
    EXPECT_EQ(client.wait(), 0) << client.out() << client.err();
    std::vector<std::string> lines;
    const std::string out = client.out();
    for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
      lines.push_back(out.substr(at, next - at));
    }
    return lines;
  }

  TempDir root_;
  TempDir run_root_{"/tmp", "vr-"};
  const std::string api_port_ = free_api_port_variable();
  // More variables for the service and the client ("NAME=value").
  std::vector<std::string> extra_env_;
};

}  // namespace vurn::testing
