// The real service on GNOME on Wayland (the headless compositor of the test
// environment, its Xwayland, logind's mock): at the computer a text is
// spoken; after idle_seconds without input it waits for the user's return;
// input speaks it; a locked session holds it as locked. Once started inside
// the login session, once as the user's service manager starts it (only the
// environment a user manager gives; logind names the session as the user's
// display session). While the user types, the snapshot's idle time is the
// compositor's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/sqlite/connection.h"
#include "support/running_service.h"
#include "support/sound_server.h"
#include "support/spoken_jobs.h"

namespace vurn::service {
namespace {

namespace json = domain::json;
using namespace std::chrono_literals;
using vurn::testing::ChildProcess;
using vurn::testing::eventually;
using vurn::testing::read_file;
using vurn::testing::TestEnvironment;

constexpr const char* kAway = "键鼠已空闲，等待你回来";
constexpr const char* kLocked = "电脑已锁屏或休眠";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(name) + "=" + value : std::string();
}

class WaylandPresenceTest : public vurn::testing::RunningServiceTest {
 protected:
  static void SetUpTestSuite() { env_ = new TestEnvironment("pulse bus session-bus wayland"); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override {
    RunningServiceTest::SetUp();
    if (!env_->ready()) GTEST_SKIP() << "mutter, xwayland, PulseAudio or python3-dbusmock missing";
    lock_hint(false);
  }

  // The variables both starts share: the buses, the sound server, the display
  // (WAYLAND_DISPLAY as its socket's path: the service's runtime directory is
  // its own) and Xwayland's authority. GTK's and fontconfig's leaks at exit
  // are not the service's.
  static std::vector<std::string> desktop_variables() {
    std::vector<std::string> out{"ASAN_OPTIONS=detect_leaks=0",
                                 "WAYLAND_DISPLAY=" + env_->runtime_dir() + "/" + std::getenv("WAYLAND_DISPLAY")};
    for (const char* name : {"USER", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER", "DISPLAY",
                             "XAUTHORITY"}) {
      if (!variable(name).empty()) out.push_back(variable(name));
    }
    return out;
  }

  static void lock_hint(bool locked) { ASSERT_TRUE(vurn::testing::set_session_locked(locked)); }
  static void input() {
    const std::string command =
        std::string("bash ") + VURN_SOURCE_DIR + "/scripts/test-env.sh input " + env_->runtime_dir() + " key";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // The compositor's own idle time, in milliseconds.
  static std::uint64_t compositor_idle_ms() {
    const std::string out = TestEnvironment::output_of(
        "gdbus call --session -d org.gnome.Mutter.IdleMonitor -o /org/gnome/Mutter/IdleMonitor/Core -m "
        "org.gnome.Mutter.IdleMonitor.GetIdletime");
    const auto at = out.find("uint64 ");
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 7));
  }

  // A first start without workers writes the settings: the system voice,
  // and the shortest idle time (15 s).
  void prepare_settings() {
    {
      auto first = start(false);
      EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
      ASSERT_EQ(first->wait(20s), 0) << first->err();
    }
    const std::string file = data() + "/config.toml";
    std::string config = read_file(file);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\nidle_seconds = 120\n", "\nidle_seconds = 15\n"},
                                   {"\nprovider = \"minimax\"\n", "\nprovider = \"system\"\n"}}) {
      const auto at = config.find(from);
      ASSERT_NE(at, std::string::npos) << from << config;
      config.replace(at, from.size(), to);
    }
    vurn::testing::write_file(file, config);
  }

  // The job of a typed text.
  std::string speak(const std::string& text, const std::string& key) {
    auto request = vurn::testing::speech_call(text);
    return vurn::testing::spoken_job_id(call({{request[0], request[1], key}}));
  }
  // The job's status and wait reason, as "status|reason".
  std::string job_state(const std::string& id) const { return vurn::testing::stored_job_state(data(), id); }
  bool spoken(const std::string& id) const { return job_state(id).starts_with("completed|"); }

  // The snapshot's idle time, in milliseconds; none when it shows none.
  std::optional<std::uint64_t> snapshot_idle_ms() {
    const auto answers = call({{"get_snapshot"}});
    EXPECT_EQ(answers.size(), 1u);
    if (answers.size() != 1 || !answers[0].starts_with("ok ")) {
      ADD_FAILURE() << (answers.empty() ? std::string("no answer") : answers[0]);
      return std::nullopt;
    }
    auto snapshot = json::parse(answers[0].substr(3));
    const json::Value* presence = snapshot ? snapshot->find("presence") : nullptr;
    const json::Value* idle = presence != nullptr ? presence->find("idle_seconds") : nullptr;
    if (idle == nullptr || !idle->is_number()) {
      EXPECT_TRUE(idle != nullptr && idle->is_null()) << answers[0];
      return std::nullopt;
    }
    const double seconds = idle->kind() == json::Value::Kind::kFloat ? idle->as_float()
                                                                      : static_cast<double>(idle->as_unsigned());
    return static_cast<std::uint64_t>(seconds * 1000.0);
  }

  // Typing (a key every 1.5 s) for 40 s, longer than idle_seconds: each
  // snapshot's idle time is within 5 s of the compositor's own, or none.
  void typing_shows_the_compositors_idle_time() {
    int shown = 0;
    const auto until = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < until) {
      input();
      std::this_thread::sleep_for(1500ms);
      const auto snapshot = snapshot_idle_ms();
      const std::uint64_t compositor = compositor_idle_ms();
      if (!snapshot) continue;
      ++shown;
      const std::uint64_t apart = *snapshot > compositor ? *snapshot - compositor : compositor - *snapshot;
      EXPECT_LE(apart, 5000u) << "snapshot " << *snapshot << " ms, compositor " << compositor << " ms";
    }
    EXPECT_GT(shown, 0) << "no snapshot showed an idle time";
  }

  // The four cases against the running service.
  void present_idle_return_locked() {
    // 1. At the computer: spoken.
    input();
    const std::string first = speak("在电脑前", "present");
    EXPECT_TRUE(eventually([&] { return spoken(first); }, 60s)) << job_state(first) << "\n" << log();

    // 2. No input for idle_seconds: it waits for the user's return.
    ASSERT_TRUE(eventually([] { return compositor_idle_ms() >= 16000; }, 40s));
    const std::string waiting = speak("等你回来", "idle");
    EXPECT_TRUE(eventually([&] { return job_state(waiting) == std::string("queued|") + kAway; }, 30s))
        << job_state(waiting) << "\n" << log();
    EXPECT_FALSE(spoken(waiting));

    // 3. Input again: spoken.
    input();
    EXPECT_TRUE(eventually([&] { return spoken(waiting); }, 60s)) << job_state(waiting);

    // 4. Locked through logind: it waits as locked, then is spoken on unlock.
    input();
    lock_hint(true);
    const std::string held = speak("锁屏时", "locked");
    EXPECT_TRUE(eventually([&] { return job_state(held) == std::string("queued|") + kLocked; }, 30s))
        << job_state(held);
    input();
    EXPECT_FALSE(spoken(held));
    lock_hint(false);
    input();
    EXPECT_TRUE(eventually([&] { return spoken(held); }, 60s)) << job_state(held);
  }

  static TestEnvironment* env_;
};

TestEnvironment* WaylandPresenceTest::env_ = nullptr;

TEST_F(WaylandPresenceTest, InsideTheLoginSession) {
  extra_env_ = desktop_variables();
  for (const char* name : {"XDG_SESSION_ID", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
    extra_env_.push_back(variable(name));
  }
  prepare_settings();
  auto service = start(true);
  typing_shows_the_compositors_idle_time();
  present_idle_return_locked();
  EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
  EXPECT_EQ(service->wait(20s), 0) << service->err();
}

// As the user's service manager starts it: no XDG_SESSION_ID, its pid in no
// session; logind's User.Display names the session.
TEST_F(WaylandPresenceTest, StartedByTheUsersServiceManager) {
  extra_env_ = desktop_variables();
  prepare_settings();
  auto service = start(true);
  present_idle_return_locked();
  EXPECT_EQ(call({{"service.stop"}}), std::vector<std::string>{R"(ok {"state":"stopping"})"});
  EXPECT_EQ(service->wait(20s), 0) << service->err();
}

}  // namespace
}  // namespace vurn::service
