// "workspace.get" and "get_snapshot" through the router over a real core.

#include <gtest/gtest.h>

#include "app/core/core_harness.h"
#include "app/router/core_services.h"
#include "app/router/release_table.h"
#include "app/router/router.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::app::router {
namespace {

namespace json = domain::json;

// The core comes from the harness, and the services and router are built over it by hand. Requests
// therefore enter through handle_request and are answered from real core state, with no transport
// in between.
class WorkspaceMethodTest : public core::testing::CoreHarness {
 protected:
  // The base set-up and open_with() come first because CoreServices is built from core_.
  void SetUp() override {
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
    services_ = std::make_shared<CoreServices>(core_, nullptr);
    router_ = std::make_unique<Router>(*services_, table_, RouterSettings{"vurn_owner", false, nullptr});
    context_.connection_id = "conn-1";
    context_.alive = std::make_shared<std::atomic<bool>>(true);
  }
  // Teardown runs in reverse of SetUp: the router goes before the services it was built from, and
  // both go before the harness closes the core.
  void TearDown() override {
    router_.reset();
    services_.reset();
    CoreHarness::TearDown();
  }
  // Sends just a method name with default params on the shared context_, so consecutive calls
  // count as the same connection.
  control::RouterAnswer call(std::string method) {
    control::ControlRequest r;
    r.method = std::move(method);
    r.params = json::Value();
    return run(router_->handle_request(r, context_));
  }
  // Joins code and message into one string, so a single EXPECT_EQ checks both and a failed ASSERT
  // prints the reason.
  static std::string failure(const control::RouterAnswer& a) {
    return a ? "ok" : a.error().code + ": " + a.error().message;
  }

  ActionTable table_ = release_action_table();
  std::shared_ptr<CoreServices> services_;
  std::unique_ptr<Router> router_;
  control::RequestContext context_;
};

TEST_F(WorkspaceMethodTest, BothNamesAreServedUnguardedAndWorkspaceStaysWhileStopping) {
  auto paged = call("workspace.get");
  ASSERT_TRUE(paged) << failure(paged);
  EXPECT_EQ(*paged->find("query_contract"), json::Value("paged-v1"));
  // A read action: no request key, no operation wrapper around the snapshot.
  auto full = call("get_snapshot");
  ASSERT_TRUE(full) << failure(full);
  EXPECT_EQ(full->find("query_contract"), nullptr);
  EXPECT_NE(full->find("jobs"), nullptr);

  // Locked for this connection: both answer, masked, instead of refusing.
  auto lock = [](core::AppCore& c) -> boost::asio::awaitable<void> {
    auto state = co_await c.delivery.lock();
    if (state) (*state)->history_lock = core::HistoryLock::from_stored_hash("$argon2id$stored");
  };
  run(lock(*core_));
  auto masked = call("workspace.get");
  ASSERT_TRUE(masked) << failure(masked);
  EXPECT_EQ(json::to_text(*masked->find("history_lock")), R"({"enabled":true,"locked":true})");
  auto masked_full = call("get_snapshot");
  ASSERT_TRUE(masked_full) << failure(masked_full);
  EXPECT_EQ(json::to_text(*masked_full->find("counts")), R"({"queued":0,"total":0,"unspoken":0})");

  // Stopping comes last because get_snapshot is refused from here on, while workspace.get still
  // has to answer.
  run(core_->begin_stop());
  auto stopping = call("workspace.get");
  EXPECT_TRUE(stopping) << failure(stopping);
  EXPECT_EQ(failure(call("get_snapshot")), "service_stopping: Service is stopping");
}

// Without a config store the snapshot cannot be built, and the caller sees just this code and
// message.
TEST_F(WorkspaceMethodTest, AFailedSnapshotIsAnsweredWithTheFixedPair) {
  core_->db.set_config_store(nullptr);
  EXPECT_EQ(failure(call("workspace.get")), "query_failed: Workspace state unavailable");
}

}  // namespace
}  // namespace vurn::app::router
