// A second process for the control tests, with the system identity reader.
//   control_child serve   DATA KEYS      runs a service with the test request handler until killed
//   control_child connect DATA KEYS OUT  connects, sends "echo" and writes the outcome to OUT
// XDG_RUNTIME_DIR comes from the environment the test gives it.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "control/client.h"
#include "control/endpoint.h"
#include "control/owner_credential.h"
#include "control/test_request_handler.h"
#include "domain/json/text_writer.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "support/temp_dir.h"

namespace {

using namespace vurn;

int serve(const std::string& data_dir, const std::shared_ptr<platform::DataProtection>& protection) {
  auto credential = control::load_or_create_owner_credential(data_dir, *protection);
  auto runtime = runtime::Runtime::start(2);
  if (!credential || !runtime) return 1;
  control::EventBus bus(128);
  auto handler = std::make_shared<control::testing::TestRequestHandler>(bus);
  auto state = std::make_shared<control::ControlServerState>(*credential, handler);
  auto endpoint = control::bind_control_endpoint((*runtime)->executor(), data_dir,
                                                 std::make_shared<platform::SystemIdentityReader>());
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().message().c_str());
    return 1;
  }
  runtime::TaskSet connections((*runtime)->executor());
  (*runtime)->block_on(control::serve_control_endpoint(*endpoint, state, connections));
  return 1;
}

boost::asio::awaitable<std::string> echo(std::string data_dir, control::ControlPlatform platform) {
  auto client = co_await control::ControlClient::connect(std::move(data_dir), std::nullopt, std::move(platform));
  if (!client) co_return client.error().message();
  domain::json::Object params{{"from", "child"}};  // named: g++ 12 and co_await temporaries
  auto echoed = co_await client->request("echo", std::move(params));
  co_return echoed ? domain::json::to_text(*echoed) : echoed.error().message();
}

int connect(const std::string& data_dir, const std::shared_ptr<platform::DataProtection>& protection,
            const std::string& out) {
  auto runtime = runtime::Runtime::start(2);
  if (!runtime) return 1;
  control::ControlPlatform platform{protection, std::make_shared<platform::SystemIdentityReader>()};
  vurn::testing::write_file(out, (*runtime)->block_on(echo(data_dir, std::move(platform))));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4) {
    auto protection = std::make_shared<vurn::platform::DataProtection>(argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2], protection);
    if (argc == 5 && std::strcmp(argv[1], "connect") == 0) return connect(argv[2], protection, argv[4]);
  }
  std::fprintf(stderr, "usage: control_child serve DATA KEYS | connect DATA KEYS OUT\n");
  return 2;
}
