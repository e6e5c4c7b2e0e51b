// The real service speaking with the system voice into the test
// environment's null sink, heard through the sink's monitor: a screen locked
// at any moment of the few seconds after a text's sound ended, before or
// after the service has recorded that end, leaves the text completed; after
// the unlock nothing is heard again.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domain/json/record.h"
#include "support/running_service.h"
#include "support/sound_server.h"
#include "support/spoken_jobs.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::TestEnvironment;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(name) + "=" + value : std::string();
}

// The null sink's monitor, read as it plays: when a sample last was loud.
class Monitor {
 public:
  Monitor() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[1], 1);
      ::execlp("parec", "parec", "--device=vurn_null.monitor", "--format=s16le", "--rate=16000", "--channels=1",
               "--latency-msec=20", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    if (pid_ < 0) {
      ::close(ends[0]);
      return;
    }
    fd_ = ends[0];
    reader_ = std::thread([this] { read(); });
  }
  ~Monitor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool running() const { return reading_.load(); }
  // When a loud sample last arrived (the epoch: never).
  Clock::time_point last_loud() const { return Clock::time_point(Clock::duration(last_loud_.load())); }
  bool loud_since(Clock::time_point since) const { return last_loud() > since; }

 private:
  void read() {
    std::int16_t block[320];  // 20 ms
    for (;;) {
      const ssize_t got = ::read(fd_, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      reading_ = true;
      int peak = 0;
      for (ssize_t i = 0; i < got / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(block[i])));
      if (peak > 600) last_loud_ = Clock::now().time_since_epoch().count();
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> reading_{false};
  std::atomic<Clock::rep> last_loud_{0};
};

class LockAfterSpeechTest : public vurn::testing::RunningServiceTest {
 protected:
  static void SetUpTestSuite() { env_ = new TestEnvironment("pulse bus x"); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    RunningServiceTest::SetUp();
    if (!env_->ready()) GTEST_SKIP() << "PulseAudio, Xvfb or python3-dbusmock missing";
    lock_hint(false);
  }

  static void lock_hint(bool locked) { ASSERT_TRUE(vurn::testing::set_session_locked(locked)); }
  static void input() { ASSERT_EQ(std::system("xdotool mousemove_relative -- 1 1 >/dev/null 2>&1"), 0); }

  // A first start without workers writes the settings; then the system voice.
  void prepare_settings() {
    {
      auto first = start(false);
      EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
      ASSERT_EQ(first->wait(20s), 0) << first->err();
    }
    const std::string file = data() + "/config.toml";
    std::string config = read_file(file);
    const std::string from = "\nprovider = \"minimax\"\n";
    const auto at = config.find(from);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, from.size(), "\nprovider = \"system\"\n");
    vurn::testing::write_file(file, config);
  }

  std::string speak(const std::string& text, const std::string& key) {
    auto request = vurn::testing::speech_call(text);
    return vurn::testing::spoken_job_id(call({{request[0], request[1], key}}));
  }
  std::string job_state(const std::string& id) const { return vurn::testing::stored_job_state(data(), id); }

  // The presence state the window shows.
  std::string presence() {
    const auto answers = call({{"workspace.get"}});
    if (answers.size() != 1 || !answers[0].starts_with("ok ")) return answers.empty() ? "" : answers[0];
    auto snapshot = json::parse(answers[0].substr(3));
    const json::Value* section = snapshot ? snapshot->find("presence") : nullptr;
    const json::Value* state = section != nullptr ? section->find("state") : nullptr;
    return state != nullptr && state->is_string() ? state->as_string() : answers[0].substr(0, 200);
  }

  static TestEnvironment* env_;
};

TestEnvironment* LockAfterSpeechTest::env_ = nullptr;

TEST_F(LockAfterSpeechTest, ATextHeardToItsEndIsNotSpokenAgainAfterALock) {
  extra_env_ = {"ASAN_OPTIONS=detect_leaks=0"};
  for (const char* name : {"USER", "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER", "DISPLAY", "XDG_SESSION_ID"}) {
    if (!variable(name).empty()) extra_env_.push_back(variable(name));
  }
  prepare_settings();
  Monitor monitor;
  ASSERT_TRUE(eventually([&] { return monitor.running(); }, 20s)) << "parec did not record the monitor";
  auto service = start(true);
  // The lock comes this long after the sound was last heard (itself about
  // 0.3 s after its end, the silence that tells the end).
  const std::chrono::milliseconds offsets[] = {0ms, 300ms, 700ms, 1200ms, 1800ms, 2400ms};
  int round = 0;
  for (const auto offset : offsets) {
    SCOPED_TRACE(offset.count());
    ++round;
    input();
    const auto posted = Clock::now();
    const std::string id = speak("第" + std::to_string(round) + "条", "lock-after-" + std::to_string(round));
    ASSERT_FALSE(id.starts_with("refused") || id.starts_with("no id")) << id;
    ASSERT_TRUE(eventually([&] { return monitor.loud_since(posted); }, 60s))
        << "not heard: " << job_state(id) << "\n" << log();
    // Its end: 300 ms without a loud sample.
    ASSERT_TRUE(eventually([&] { return Clock::now() - monitor.last_loud() >= 300ms; }, 30s));
    const auto ended = monitor.last_loud();
    std::this_thread::sleep_until(ended + 300ms + offset);
    lock_hint(true);
    ASSERT_TRUE(eventually([&] { return presence() == "locked"; }, 20s)) << presence();
    lock_hint(false);
    input();
    const auto unlocked = Clock::now();
    EXPECT_TRUE(eventually([&] { return job_state(id).starts_with("completed|"); }, 30s)) << job_state(id);
    // Nothing comes out again: a repeat would start within a few seconds.
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(monitor.loud_since(unlocked)) << "spoken again; " << job_state(id);
  }
  EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
  EXPECT_EQ(service->wait(20s), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service
