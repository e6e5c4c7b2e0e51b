// The request router against the running service: the real vurn-service as a
// child process, reached through the control client over its socket.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vurn::service {
namespace {

namespace fs = std::filesystem;
namespace json = domain::json;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::read_file;

const std::string kService = VURN_SERVICE_BINARY;
const std::string kClient = VURN_CONTROL_CALL;

struct Call {
  Call(std::string m, std::string p = "null", std::string k = "-")
      : method(std::move(m)), params(std::move(p)), key(std::move(k)) {}
  std::string method;
  std::string params;
  std::string key;  // "-": none
};

class RouterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(resources());
    fs::create_directories(run_dir());
    ::chmod(run_dir().c_str(), 0700);
  }

  std::string home() const { return root_.path() / "home"; }
  std::string data() const { return root_.path() / "data"; }
  std::string resources() const { return root_.path() / "resources"; }
  std::string run_dir() const { return root_.path() / "run"; }
  std::string log() const { return read_file(fs::path(data()) / "logs" / "vurn-service.log"); }
  // Service and client share the runtime directory (the socket) and the data home (the credential's key).
  std::vector<std::string> env() const {
    return {"HOME=" + home(), "XDG_DATA_HOME=" + home() + "/share", "XDG_RUNTIME_DIR=" + run_dir(),
            "PATH=/usr/bin:/bin"};
  }

  std::unique_ptr<ChildProcess> start(bool workers) {
    std::vector<std::string> args{"--data-dir", data(), "--resources", resources(), "--background"};
    if (!workers) args.push_back("--no-workers");
    auto child = std::make_unique<ChildProcess>(kService, args, env(), home());
    const std::string ready = std::string("SERVICE_CONTROL_READY workers=") + (workers ? "true" : "false");
    EXPECT_TRUE(eventually([&] { return log().find(ready) != std::string::npos; })) << child->err();
    return child;
  }

  // One connection of the client program; each answer as "ok <result>" or "code: message".
  std::vector<std::string> call(const std::vector<Call>& calls) {
    std::vector<std::string> args{data()};
    for (const Call& c : calls) args.insert(args.end(), {c.method, c.params, c.key});
    ChildProcess client(kClient, args, env(), home());
    EXPECT_EQ(client.wait(), 0) << client.out() << client.err();
    std::vector<std::string> lines;
    std::string out = client.out();
    for (std::size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1) {
      lines.push_back(out.substr(at, next - at));
    }
    return lines;
  }

  vurn::testing::TempDir root_;
};

TEST_F(RouterServiceTest, AnswersThroughTheControlClientAndStopsOnRequest) {
  auto service = start(true);
  const auto answers = call({{"actions.list"},
                             {"service.status"},
                             {"update_settings", R"({"patch":{}})"},
                             {"set_muted", R"({"muted":true})", "k1"},
                             {"service.stop"}});
  ASSERT_EQ(answers.size(), 5u) << answers.at(0);

  auto names = json::parse(answers[0].substr(3));
  ASSERT_TRUE(names && names->is_array()) << answers[0];
  ASSERT_EQ(names->as_array().size(), 96u);
  EXPECT_EQ(names->as_array().front(), json::Value("set_muted"));
  EXPECT_EQ(names->as_array().back(), json::Value("automations.run"));

  auto status = json::parse(answers[1].substr(3));
  ASSERT_TRUE(status && status->is_object()) << answers[1];
  EXPECT_EQ(*status->find("protocol"), json::Value(1));
  EXPECT_EQ(*status->find("workers_enabled"), json::Value(true));
  EXPECT_EQ(json::to_text(*status->find("unavailable")), R"(["windows_installation","windows_native_acceptance"])");
  // Key-sorted: the text of the parsed object is the text that was sent.
  EXPECT_EQ(answers[1], "ok " + json::to_text(*status));

  EXPECT_EQ(answers[2], "revision_required: Read settings and supply expected_revision before saving");
  EXPECT_EQ(answers[3], "method_not_found: Unknown control method");
  EXPECT_EQ(answers[4], R"(ok {"state":"stopping"})");

  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
  const std::string text = log();
  ASSERT_FALSE(text.empty());
  const auto last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_NE(last_line.find("SERVICE_STOP_COMPLETE"), std::string::npos) << last_line;
}

TEST_F(RouterServiceTest, WithoutWorkersTheStatusSaysSo) {
  auto service = start(false);
  const auto answers = call({{"service.status"}, {"service.stop"}});
  ASSERT_EQ(answers.size(), 2u) << answers.at(0);
  EXPECT_NE(answers[0].find(R"("workers_enabled":false)"), std::string::npos) << answers[0];
  EXPECT_EQ(service->wait(std::chrono::seconds(15)), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service
