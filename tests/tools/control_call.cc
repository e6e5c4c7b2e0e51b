// A control client as its own process, for tests against the running service.
//   control_call [--client NAME] DATA METHOD PARAMS KEY [METHOD PARAMS KEY ...]
// Connects under the client name NAME when given (e.g. "gui"), and sends each request in turn on one connection ("-" for no request key) and
// prints one line per answer: "ok <result>" or the client's "code: message".
// XDG_RUNTIME_DIR and XDG_DATA_HOME come from the environment the test gives.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "control/client.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "runtime/runtime.h"

namespace {

using namespace vurn;
namespace json = domain::json;

boost::asio::awaitable<int> session(std::optional<std::string> client_name, std::string data_dir,
                                    std::vector<std::string> args) {
  auto platform = control::ControlPlatform::system();
  if (!platform) {
    std::printf("platform: %s\n", platform.error().message().c_str());
    co_return 1;
  }
  auto client = co_await control::ControlClient::connect(std::move(data_dir), std::move(client_name),
                                                        std::move(*platform));
  if (!client) {
    std::printf("connect: %s\n", client.error().message().c_str());
    co_return 1;
  }
  for (std::size_t i = 0; i + 2 < args.size(); i += 3) {
    auto params = json::parse(args[i + 1]);
    if (!params) {
      std::printf("params: %s\n", params.error().message().c_str());
      co_return 1;
    }
    std::optional<std::string> key;
    if (args[i + 2] != "-") key = args[i + 2];
    auto answer = co_await client->request(args[i], std::move(*params), std::move(key));
    const std::string line = answer ? "ok " + json::to_text(*answer) : answer.error().message();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> client_name;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--client") {
    client_name = argv[2];
    first = 3;
  }
  if (argc - first < 1 || (argc - first - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: control_call [--client NAME] DATA METHOD PARAMS KEY ...\n");
    return 2;
  }
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return 1;
  std::vector<std::string> args(argv + first + 1, argv + argc);
  const int code = (*runtime)->block_on(session(std::move(client_name), argv[first], std::move(args)));
  (*runtime)->shutdown(std::chrono::seconds(5));
  return code;
}
