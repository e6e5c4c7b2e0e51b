// Fenced durable writes: real job rows inserted through Database::call with
// the replay fence installed, by one writer and by 8 at once, each beside the
// ceiling that the durable form allows on this disk, measured in the same
// run: one writer 1/(log commit + fence write), eight writers
// 8/(eight-row commit + fence write). The anchors: raw transactions of one
// and of eight rows with synchronous FULL into the same schema (fence
// triggers included) in a file of their own, prepared once, no thread hop;
// the fence form alone (temporary file, write of the 81-byte watermark,
// flush, rename, directory flush), minimal and as the service writes it.
// All cases alternate round after round; both files are warmed past the
// write-ahead log's first wrap before timing.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "bench_database.h"
#include "bench_job.h"
#include "platform/private_files/private_file.h"
#include "rounds.h"
#include "runtime/task_set.h"
#include "storage/database/replay_fence/replay_fence.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace fence = vurn::storage::replay_fence;

constexpr long kWritesPerRound = 800;
constexpr int kWriters = 8;
constexpr int kRounds = 9;
// Several times the log's 1000-frame checkpoint threshold.
constexpr long kWarmWrites = 3000;
constexpr long kFenceWritesPerRound = 200;

// Ids stay unique across rounds and paths.
std::atomic<long> next_id{0};

Result<void> insert_job(Connection& c, long n, const std::string& data) {
  auto changed = c.execute(RawCommits::kInsertJob, "job-" + std::to_string(n), std::string("bench"),
                           std::string("queued"), std::int64_t{n}, std::int64_t{n}, data);
  if (!changed) return std::unexpected(changed.error());
  if (*changed != 1) return vurn::fail("row not written");
  return {};
}

asio::awaitable<long> write_loop(vurn::storage::Database db, const std::string* data, long count) {
  long failures = 0;
  for (long i = 0; i < count; ++i) {
    const long n = next_id++;
    auto body = [n, data](Connection& c) { return insert_job(c, n, *data); };
    if (!co_await db.call(std::move(body))) ++failures;
  }
  co_return failures;
}

Result<std::int64_t> count_rows(BenchDatabase& s) {
  auto count = [](Connection& c) { return c.query_row<std::int64_t>("SELECT COUNT(*) FROM jobs"); };
  return s.runtime->block_on(s.db->call(count));
}

Outcome fenced_writes(BenchDatabase& s, const std::string& data, int writers, long total) {
  auto before = count_rows(s);
  auto failures = std::make_shared<std::atomic<long>>(0);
  vurn::runtime::TaskSet tasks(s.runtime->executor());
  for (int w = 0; w < writers; ++w) {
    tasks.spawn([](vurn::storage::Database db, const std::string* d, long count,
                   std::shared_ptr<std::atomic<long>> failed) -> asio::awaitable<void> {
      *failed += co_await write_loop(db, d, count);
    }(*s.db, &data, total / writers, failures));
  }
  auto drained = s.runtime->block_on(tasks.drain(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
  const long written = total / writers * writers;
  auto after = count_rows(s);
  if (!drained || tasks.failed() != 0 || *failures != 0) return {0, "a write failed"};
  if (!before || !after || *after - *before != written) return {0, "rows missing"};
  // Every acknowledged write is covered by the fence file.
  auto acknowledged = fence::read_replay_fence(s.dir);
  auto watermark = [](Connection& c) { return fence::read_database_watermark(c); };
  auto database = s.runtime->block_on(s.db->call(watermark));
  if (!acknowledged || !*acknowledged || !database || (*acknowledged)->revision != database->revision) {
    return {0, "fence behind"};
  }
  return {written, ""};
}

// The 81-byte watermark of revision n (four digits).
std::string watermark_text(long n) {
  return fence::encode_watermark({1, "0f8fad5b-d9cb-469f-a165-70867728950e", static_cast<std::uint64_t>(1000 + n % 9000)});
}

// The fence form and nothing else: temporary file, write, flush, rename,
// directory flush.
struct MinimalFenceWrite {
  int dir = -1;
  long n = 0;

  Outcome write(long count) {
    for (long i = 0; i < count; ++i) {
      const std::string text = watermark_text(n++);
      const int fd = ::openat(dir, "fence.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return {0, "temporary file not created"};
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                           ::fsync(fd) == 0;
      ::close(fd);
      if (!written) return {0, "temporary file not written"};
      if (::renameat(dir, "fence.tmp", dir, "fence.json") != 0) return {0, "rename failed"};
      if (::fsync(dir) != 0) return {0, "directory flush failed"};
    }
    return {count, ""};
  }
};

// The same through the service's private-file layer, on a directory held
// open as the replay fence holds its own.
struct ServiceFenceWrite {
  vurn::platform::PrivateDirectory dir;
  std::optional<std::string> last;
  long n = 0;

  Outcome write(long count) {
    for (long i = 0; i < count; ++i) {
      std::string text = watermark_text(n++);
      if (auto ok = dir.replace("replay-fence.json", text, last); !ok) return {0, ok.error().message()};
      last = std::move(text);
    }
    return {count, ""};
  }
};

}  // namespace

int main() {
  BenchDatabase service(install_fence, start_fence);
  const std::string data = vurn::domain::json::to_text(realistic_job(1));

  auto raw_file = open_raw_anchor(service.dir / "raw.sqlite");
  if (!raw_file) {
    std::fprintf(stderr, "raw file set-up failed: %s\n", raw_file.error().message().c_str());
    return 1;
  }
  RawCommits raw(std::move(*raw_file));

  const auto forms = service.dir / "forms";
  std::filesystem::create_directories(forms / "minimal");
  std::filesystem::create_directories(forms / "service");
  MinimalFenceWrite minimal{::open((forms / "minimal").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  auto held = vurn::platform::PrivateDirectory::open((forms / "service").string());
  if (minimal.dir < 0 || !held) {
    std::fprintf(stderr, "fence form set-up failed\n");
    return 1;
  }
  ServiceFenceWrite service_form{std::move(*held), std::nullopt};

  if (!fenced_writes(service, data, kWriters, kWarmWrites).error.empty() ||
      !raw.write(data, kWarmWrites, 1, next_id).error.empty()) {
    std::fprintf(stderr, "warm-up failed\n");
    return 1;
  }

  const std::string eight = "fenced durable writes, 8 writers";
  const std::string one = "fenced durable writes, 1 writer";
  const std::string log_commit = "raw one-row commit (log commit)";
  const std::string eight_row = "raw eight-row commit";
  const std::string fence_min = "fence write, minimal form";
  const std::string fence_service = "fence write, as the service writes it";
  std::vector<Case> cases = {
      {eight, [&] { return fenced_writes(service, data, kWriters, kWritesPerRound); }},
      {one, [&] { return fenced_writes(service, data, 1, kWritesPerRound / 4); }},
      {log_commit, [&] { return raw.write(data, kWritesPerRound / 2, 1, next_id); }},
      {eight_row, [&] { return raw.write(data, kWritesPerRound / 8, 8, next_id); }},
      {fence_min, [&] { return minimal.write(kFenceWritesPerRound); }},
      {fence_service, [&] { return service_form.write(kFenceWritesPerRound); }},
  };
  run_rounds(cases, kRounds);
  ::close(minimal.dir);

  const double fence_ms = 1000.0 / median_of(cases, fence_min);
  const double log_ms = 1000.0 / median_of(cases, log_commit);
  const double eight_ms = 1000.0 / median_of(cases, eight_row);
  std::printf("anchors: log commit %.3f ms, eight-row commit %.3f ms, fence write %.3f ms minimal, %.3f ms as "
              "the service writes it\n",
              log_ms, eight_ms, fence_ms, 1000.0 / median_of(cases, fence_service));
  print_fraction(one + " / 1/(log commit + fence write)", median_of(cases, one), 1000.0 / (log_ms + fence_ms),
                 ">= 0.8");
  print_fraction(eight + " / 8/(eight-row commit + fence write)", median_of(cases, eight),
                 8000.0 / (eight_ms + fence_ms), ">= 0.8");
  print_ratio(cases, eight, log_commit);
  print_ratio(cases, one, log_commit);
  print_ratio(cases, fence_service, fence_min);
  return 0;
}
