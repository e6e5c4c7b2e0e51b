// "workspace.get" and "get_reminders" over the real control socket: the
// service core and router in this process on a data directory of a mixed
// stored history (bench_history.h: local events, mail, coding-agent jobs with
// their activity, reminders), reached by a control client as the desktop
// program reaches them. At 1,000, 10,000 and 100,000 jobs, CALLS calls each
// of "workspace.get" with no write between calls (the cached job counters),
// "workspace.get" each after one job change (a recount), the plain
// "get_reminders", "service.status" and a plain SQLite SELECT of the visible
// rows on the database thread as the anchors, interleaved call by call.
// Prints the median and p99 of each in milliseconds, the ratios and the goals.
//
//   vurn_bench_workspace [CALLS]     (default 200)

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/core/app_core.h"
#include "app/router/core_services.h"
#include "bench_history.h"
#include "control/client.h"
#include "control/endpoint.h"
#include "control/owner_credential.h"
#include "platform/protection/data_protection.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "storage/config/protected_env.h"

namespace {

namespace asio = boost::asio;
namespace json = vurn::domain::json;
namespace model = vurn::domain::model;
namespace playback = vurn::app::playback;
using vurn::Result;

// Ends the process without unwinding, from main or from inside a coroutine, so callers need no
// error path and no figures are printed after a failure.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "workspace benchmark: %s\n", what.c_str());
  std::exit(1);
}

// Takes the value out of a result, or ends the program with `what` in front of the error's
// message. For Result<void> the return is compiled out and a success runs off the end, which C++
// allows in a void function.
template <class T>
T must(Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A sound system without devices: the benchmark never plays.
class SilentOutput final : public playback::AudioOutput {
 public:
  Result<std::vector<std::optional<std::string>>> output_devices() override {
    return std::vector<std::optional<std::string>>{};
  }
  // The outer optional is empty here, which is a different value from a present outer optional
  // that holds an empty inner one.
  Result<std::optional<std::optional<std::string>>> default_device() override {
    return std::optional<std::optional<std::string>>();
  }
  Result<std::unique_ptr<playback::AudioOutputStream>> open_stream(const std::string&) override {
    return vurn::fail("no sound output");
  }
  std::int32_t duck_other_audio() override { return 0; }
  void restore_other_audio(std::int32_t) override {}
  void repair_ducked_audio() override {}
};

// One printed row: a label and its samples in milliseconds, one per call.
struct Timings {
  const char* name;
  std::vector<double> ms = {};
  double median() const { return at(0.5); }
  double p99() const { return at(0.99); }
  // Picks the sample at index q * size of a sorted copy, so `ms` keeps its measuring order. With
  // 200 samples the median is index 100 and p99 is index 198, the second slowest; the min keeps q
  // = 1 in range. At least one sample is required, as size() - 1 would wrap round on an empty
  // vector.
  double at(double q) const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
  }
};

// Measures one request from building its parameters to having the answer. The clock stops before
// the answer is checked, and an error or a scalar answer ends the program, so a refused call
// cannot pass for a fast one.
asio::awaitable<double> timed_call(vurn::control::ControlClient& client, const char* method) {
  const auto start = std::chrono::steady_clock::now();
  std::string name(method);
  json::Value params(json::Object{});
  auto answer = co_await client.request(std::move(name), std::move(params));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!answer || !(answer->is_object() || answer->is_array())) die(std::string(method) + " failed");
  co_return ms;
}

// Gives the server loop the form of an awaitable<void>, its result dropped. `endpoint` and
// `connections` are references, so both must outlive this coroutine.
asio::awaitable<void> serve(vurn::control::ControlEndpoint& endpoint,
                            std::shared_ptr<vurn::control::ControlServerState> state,
                            vurn::runtime::TaskSet& connections) {
  (void)co_await vurn::control::serve_control_endpoint(endpoint, std::move(state), connections);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number; raising it to 1 guarantees the sample that
  // Timings::at needs.
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // The control socket's peer check reads a process's identity from its
  // starting environment: the runtime directory must be there from the
  // start, so the program starts itself again with it.
  const char* given = std::getenv("VURN_BENCH_WORKSPACE_ROOT");
  // The first process prepares the directories and replaces itself, keeping its arguments; the
  // second finds the variable set and skips this block.
  if (given == nullptr) {
    // mkdtemp writes the chosen name over the XXXXXX in place, so the pattern has to be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vurn-bench-XXXXXX").string();
    const std::filesystem::path made = ::mkdtemp(pattern.data());
    // The XDG rules want a runtime directory that only its user can enter. create_directories
    // follows the umask, hence the explicit mode after it.
    std::filesystem::create_directories(made / "run");
    ::chmod((made / "run").c_str(), 0700);
    ::setenv("VURN_BENCH_WORKSPACE_ROOT", made.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (made / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made / "share").c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Reached only if execv failed, since on success it does not return.
    die("cannot start again");
  }
  const std::filesystem::path root = given;
  const std::filesystem::path data = root / "data";

  auto runtime = must(vurn::runtime::Runtime::start(4), "runtime");
  auto protection = must(vurn::platform::DataProtection::for_current_user(), "data protection");
  std::shared_ptr<vurn::storage::Environment> environment = must(
      vurn::storage::Environment::open(data.string(), {}, vurn::storage::protected_env_codec(protection)),
      "environment");
  vurn::app::core::CoreOptions options;
  options.data_dir = data;
  options.resources_dir = root / "resources";
  options.logs_dir = data / "logs";
  options.environment = environment;
  options.audio_output = [] { return std::make_unique<SilentOutput>(); };
  auto core = must(runtime->block_on(vurn::app::core::AppCore::open(std::move(options))), "core");

  // One fixed time serves all three seedings, so jobs added later are laid out from the same
  // moment as the first ones.
  const std::int64_t now = core->db.clock()->now_ms();

  auto platform = must(vurn::control::ControlPlatform::system(), "control platform");
  const std::string credential =
      must(vurn::control::load_or_create_owner_credential(data.string(), *platform.protection), "owner credential");
  auto endpoint = must(vurn::control::bind_control_endpoint(runtime->executor(), data.string(), platform.identity),
                       "control endpoint");
  auto handler = vurn::app::router::make_service_router(core, nullptr, {credential, false, nullptr});
  auto state = std::make_shared<vurn::control::ControlServerState>(credential, handler);
  // Declared before the serving coroutine starts, because that coroutine holds `connections` by
  // reference until it is aborted at the end.
  vurn::runtime::TaskSet connections(runtime->executor());
  vurn::runtime::TaskSet serving(runtime->executor());
  serving.spawn(serve(endpoint, state, connections));

  // Stays at zero when the file cannot be opened, and a partial read clears all three, so a
  // half-filled set is never printed.
  double load[3] = {};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
    std::fclose(f);
  }
  std::printf("workspace.get and get_reminders, %d calls each (milliseconds; load average %.2f %.2f %.2f)\n", calls,
              load[0], load[1], load[2]);
  std::printf("%-8s %-36s %9s %9s\n", "jobs", "", "median", "p99");
  // Medians of the 1,000-job pass, kept as the base for the growth ratios of the larger sizes.
  double first_recount = 0;
  double first_reminders = 0;
  int stored = 0;
  // The sizes must rise and start at 1,000: each pass adds only the difference to the same
  // database (1,000, then 9,000, then 90,000 jobs), and the first pass sets the base figures. A
  // twentieth of each addition is left open, so 50, 450 and 4,500 jobs.
  for (int jobs : {1'000, 10'000, 100'000}) {
    const int add = jobs - stored;
    auto more = [add, stored, now](vurn::storage::sqlite::Connection& c) {
      return vurn::bench::seed_history(c, stored, add, add / 20, now);
    };
    must(runtime->block_on(core->db.call(std::move(more))), "seed");
    stored = jobs;
    Timings cached{"workspace.get, counters cached"};
    Timings recount{"workspace.get after one job change"};
    Timings reminders{"get_reminders"};
    Timings status{"service.status"};
    Timings plain{"plain SELECT of the visible rows"};
    // The coroutine reaches its captures through this closure object, which therefore has to stay
    // in scope until block_on returns.
    auto measure = [&]() -> asio::awaitable<void> {
      // The arguments to connect are moved in, so it gets copies; `data` and `platform` are needed
      // again for the next size's client.
      std::string dir = data.string();
      vurn::control::ControlPlatform copy = platform;
      auto client = co_await vurn::control::ControlClient::connect(std::move(dir), std::nullopt, std::move(copy));
      if (!client) die("connect: " + client.error().message());
      (void)co_await timed_call(*client, "workspace.get");  // the first count
      for (int i = 0; i < calls; ++i) {
        status.ms.push_back(co_await timed_call(*client, "service.status"));
        // No job has changed since the previous "workspace.get": that was the untimed call in the
        // first turn and the recount of the turn before in later ones. Moving the job change ahead
        // of this line would turn it into a second recount.
        cached.ms.push_back(co_await timed_call(*client, "workspace.get"));
        // Retitles the oldest job with a text that differs each turn ("changed 0", "changed 1"),
        // so every update really alters the row.
        auto change = [i](vurn::storage::sqlite::Connection& c) -> Result<void> {
          auto done = c.execute(
              "UPDATE jobs SET data=json_set(data,'$.title',?1) WHERE id=(SELECT id FROM jobs ORDER BY created_at "
              "LIMIT 1)",
              "changed " + std::to_string(i));
          if (!done) return std::unexpected(done.error());
          return {};
        };
        // The write itself is not timed; it goes through the core's own database handle and must
        // finish before the recount starts.
        if (!co_await core->db.call(std::move(change))) die("job change failed");
        recount.ms.push_back(co_await timed_call(*client, "workspace.get"));
        reminders.ms.push_back(co_await timed_call(*client, "get_reminders"));
        const auto start = std::chrono::steady_clock::now();
        auto rows = co_await core->db.call(vurn::bench::count_visible_rows);
        // Fewer rows than seeded jobs would make the anchor too cheap and the ratios meaningless,
        // so the run ends instead.
        if (!rows || *rows < jobs) die("plain select failed");
        plain.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
    };
    runtime->block_on(measure());
    for (const Timings* t : {&cached, &recount, &reminders, &status, &plain}) {
      std::printf("%-8d %-36s %9.3f %9.3f\n", jobs, t->name, t->median(), t->p99());
    }
    // Has to come before the ratios below, which divide by these figures; at 1,000 jobs the growth
    // ratio is thus 1.00x.
    if (jobs == 1'000) {
      first_recount = recount.median();
      first_reminders = reminders.median();
    }
    std::printf("ratio    after a change / plain SELECT %.2fx, / service.status %.1fx, / its 1k figure %.2fx\n",
                recount.median() / plain.median(), recount.median() / status.median(),
                recount.median() / first_recount);
    std::printf("ratio    get_reminders / service.status %.1fx, / its 1k figure %.2fx\n",
                reminders.median() / status.median(), reminders.median() / first_reminders);
    if (jobs == 100'000) {
      // The two goals are judged apart. With a 1k figure of 12 ms the growth limit is 18 ms, so 19
      // ms meets the first goal and misses the second. A missed goal is only printed and leaves
      // the exit code at 0.
      for (const auto& [t, first] : {std::pair{&recount, first_recount}, std::pair{&reminders, first_reminders}}) {
        std::printf("target   %s <= 20 ms at 100,000 (%s) and <= 1.5x its 1k figure (%s)\n", t->name,
                    t->median() <= 20 ? "met" : "NOT MET", t->median() <= 1.5 * first ? "met" : "NOT MET");
      }
    }
  }
  // Stops from the outside in: first the accepting loop, then the open connections, then the
  // handler and state that serve them, and only then the core.
  serving.abort_all();
  connections.abort_all();
  handler.reset();
  state.reset();
  runtime->block_on(core->begin_stop());
  // The handle is copied out because the database is shut down after this function has let go of
  // the core.
  vurn::storage::Database db = core->db;
  core.reset();
  (void)runtime->block_on(vurn::storage::Database::shutdown(std::move(db)));
  // Comes after the last block_on, which still needs the runtime; the files go last, once the
  // database is closed.
  runtime->shutdown(std::chrono::seconds(5));
  std::filesystem::remove_all(root);
  return 0;
}
