#include "service/workers.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/core/core_harness.h"
#include "storage/database/database.h"

namespace vurn::service {
namespace {

class WorkerPlacesTest : public app::core::testing::CoreHarness {};

// A worker made for the core and not yet run is, once the caller lets go,
// the core's only holder: the core lives as long as the worker does.
TEST_F(WorkerPlacesTest, EachWorkerKeepsTheCoreAlive) {
  ASSERT_TRUE(open_with());
  const storage::Database db = core_->db;
  for (const WorkerPlace& place : worker_places()) {
    SCOPED_TRACE(place.name);
    ASSERT_NE(place.run, nullptr);
    const std::weak_ptr<app::core::AppCore> weak = core_;
    {
      boost::asio::awaitable<void> worker = place.run(core_);
      core_.reset();
      core_ = weak.lock();
    }
    if (!core_) {
      ADD_FAILURE() << "the core went with the caller's reference";
      (void)run(storage::Database::shutdown(db));  // what the harness does for a core it holds
      return;
    }
  }
}

}  // namespace
}  // namespace vurn::service
