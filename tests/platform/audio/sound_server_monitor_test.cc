#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "domain/json/text_writer.h"
#include "platform/audio/sound_server_monitor.h"
#include "platform/native/audio.h"
#include "platform/native/native_json.h"
#include "platform/native/session.h"
#include "platform/system_state.h"
#include "support/child_process.h"
#include "support/sound_server.h"

namespace vurn::platform::audio {
namespace {

using testing::eventually;
using testing::SoundServer;
using testing::TestEnvironment;

// The index the test's server gave to this probe's own connection; the
// server numbers connections in the order they come, so the difference of
// two probes, less one, is how many others came between them.
long probe_client_index() {
  std::istringstream lines(TestEnvironment::output_of("pactl list clients short"));
  long index = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pactl") != std::string::npos) index = std::max(index, std::stol(line));
  }
  return index;
}

int thread_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// "output_muted" of the native system state (the service's reading, which
// builds on it, holds it only while a session is seen).
std::string output_muted() {
  auto state = native::parse_native_json(vurn_win_system_state());
  if (!state || state->find("output_muted") == nullptr) return "missing";
  return domain::json::to_text(*state->find("output_muted"));
}

class SoundServerMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<SoundServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(server_->ready());
    ASSERT_EQ(std::system("pactl set-sink-mute vurn_null 0"), 0);
  }
  static std::unique_ptr<SoundServer> server_;
};

std::unique_ptr<SoundServer> SoundServerMonitorTest::server_;

TEST_F(SoundServerMonitorTest, SystemStateReadsOpenNoConnectionOrThread) {
  ASSERT_EQ(output_muted(), "false");  // the first read connects
  const long first_probe = probe_client_index();
  ASSERT_GE(first_probe, 0);
  const int threads = thread_count();
  const std::uint64_t made = SoundServerMonitor::process().connections_made();
  for (int i = 0; i < 100; ++i) {
    (void)read_system_state();
    ASSERT_EQ(output_muted(), "false");
    ASSERT_EQ(native::output_device_kind("default"), 2);  // the null sink says nothing of its kind
    ASSERT_TRUE(native::output_device_listed("vurn_null"));
  }
  EXPECT_EQ(probe_client_index(), first_probe + 1);  // no connection but the second probe
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(SoundServerMonitor::process().connections_made(), made);
}

TEST_F(SoundServerMonitorTest, TheOutputMuteIsSeenWithinASecond) {
  ASSERT_EQ(output_muted(), "false");
  // Whoever sleeps until something changes is told of each new reading.
  // Shared with the callback: the monitor's thread may still be running a
  // copy of it after it was replaced, or the body left early.
  auto told = std::make_shared<std::atomic<int>>(0);
  SoundServerMonitor::process().set_change_callback([told] { ++*told; });
  for (const char* mute : {"1", "0", "1"}) {
    const std::string want = std::string(mute) == "1" ? "true" : "false";
    const int before = told->load();
    ASSERT_EQ(std::system(("pactl set-sink-mute vurn_null " + std::string(mute)).c_str()), 0);
    EXPECT_TRUE(eventually([&] { return output_muted() == want; }, std::chrono::seconds(1))) << mute;
    EXPECT_EQ(native::default_output_muted(), want == "true" ? 1 : 0);
    EXPECT_TRUE(eventually([&] { return told->load() > before; }, std::chrono::seconds(1))) << mute;
  }
  SoundServerMonitor::process().set_change_callback({});
}

TEST_F(SoundServerMonitorTest, FollowsSinksAndTheDefaultSink) {
  std::string load =
      "pactl load-module module-null-sink sink_name=laptop "
      "'sink_properties=\"device.description=Laptop-Speaker device.form_factor=internal\"' >/dev/null";
  ASSERT_EQ(std::system(load.c_str()), 0);
  EXPECT_TRUE(eventually([] { return native::output_device_listed("Laptop-Speaker"); }, std::chrono::seconds(1)));
  EXPECT_EQ(native::output_device_kind("default"), 2);
  ASSERT_EQ(std::system("pactl set-default-sink laptop"), 0);
  EXPECT_TRUE(eventually([] { return native::output_device_kind("default") == 1; }, std::chrono::seconds(1)));
  ASSERT_EQ(std::system("pactl unload-module module-null-sink"), 0);  // both null sinks go
  EXPECT_TRUE(eventually([] { return !native::output_device_listed("laptop"); }, std::chrono::seconds(1)));
  EXPECT_EQ(native::output_device_kind("laptop"), 2);
  EXPECT_EQ(native::default_output_muted(), -1);
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=vurn_null >/dev/null"), 0);
  EXPECT_TRUE(eventually([] { return native::output_device_listed("vurn_null"); }, std::chrono::seconds(1)));
}

// A monitor of its own: the server goes away and another one comes.
TEST(SoundServerMonitorRestart, AnswersUnreadableMeanwhileAndConnectsAgain) {
  auto first = std::make_unique<SoundServer>();
  ASSERT_TRUE(first->ready());
  SoundServerMonitor monitor("VURN test");
  auto state = monitor.snapshot();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->default_sink, "vurn_null");
  ASSERT_NE(state->default_sink_info(), nullptr);
  EXPECT_FALSE(state->default_sink_info()->muted);

  first.reset();
  EXPECT_TRUE(eventually([&] { return !monitor.snapshot(std::chrono::milliseconds(0)); }));
  const std::uint64_t made = monitor.connections_made();

  SoundServer second;
  ASSERT_TRUE(second.ready());
  ASSERT_EQ(std::system("pactl set-sink-mute vurn_null 1"), 0);
  // Not asked (a read that does not wait only looks), it connects again on its own.
  std::optional<SoundServerMonitor::Snapshot> again;
  EXPECT_TRUE(eventually([&] {
    again = monitor.snapshot(std::chrono::milliseconds(0));
    return again && again->default_sink_info() && again->default_sink_info()->muted;
  }));
  EXPECT_GT(monitor.connections_made(), made);
}

}  // namespace
}  // namespace vurn::platform::audio
