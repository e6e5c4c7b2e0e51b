#pragma once
// The session of the tests that read the process's session observer (the
// camera suites, the presence scheduler, the caption delivery, the popups,
// the system state): one private bus with the logind mock and the observer
// on it, started by the first suite that asks and stopped after the last
// suite of the process. The observer starts once per process, so a test
// with a bus of its own would not reach it; each ask points the process at
// this bus and session again.

#include <gtest/gtest.h>

#include "platform/native/session.h"
#include "platform/session/session_observer.h"
#include "support/sound_server.h"

namespace vurn::testing {

// Whether the bus and the observer run.
inline bool camera_session_ready() {
  static TestEnvironment* env = nullptr;
  static bool ready = false;
  if (env != nullptr) {
    env->apply();
    return ready;
  }
  env = new TestEnvironment("bus");
  struct Stop : ::testing::Environment {
    explicit Stop(TestEnvironment* e) : e(e) {}
    void TearDown() override { delete e; }
    TestEnvironment* e;
  };
  ::testing::AddGlobalTestEnvironment(new Stop(env));
  if (!env->ready()) return false;
  vurn_win_session_observer_start();
  ready = platform::native::session_observer().wait_started(5000);
  return ready;
}

}  // namespace vurn::testing
