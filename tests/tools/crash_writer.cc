// The process that the crash loop kills: it writes job rows through the
// database with the replay fence installed, from 8 writers at once, and
// reports every acknowledged write on standard output.
//
//   crash_writer prepare DIR      a new data directory: database, fence, receipt
//   crash_writer write DIR RUN    writes until killed; one "id" line per acknowledgement
//   crash_writer check DIR ACKS   after a kill: the start-up check passes, every
//                                 id in ACKS is a row, the fence is not ahead
// Exit status 0 on success; a failure prints its reason on standard error.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "domain/json/record.h"
#include "domain/model/installation_receipt.h"
#include "domain/model/job.h"
#include "platform/private_files/private_file.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "storage/database/database.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "storage/database/storage_ready_check.h"

namespace {

namespace asio = boost::asio;
namespace fence = vurn::storage::replay_fence;
using vurn::Result;
using vurn::storage::Database;
using vurn::storage::sqlite::Connection;

// More writers than the two runtime threads, so their calls overlap. The writer number in an id
// runs from 0 to 7.
constexpr int kWriters = 8;

int failed(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// Builds the directory in a fixed order: database and fence first, then shutdown, and the receipt
// last, so a "ready" receipt is written only once the fence steps have succeeded.
int prepare(const std::filesystem::path& dir) {
  auto runtime = vurn::runtime::Runtime::start(2);
  auto db = Database::open(dir);
  if (!runtime || !db) return failed("cannot open: " + (db ? std::string() : db.error().message()));
  // Runs on the database's own connection. The fence is installed before it is first advanced, and
  // the watermark read afterwards supplies the database id that the receipt must carry.
  auto install = [dir](Connection& c) -> Result<std::string> {
    if (auto ok = fence::install_replay_fence(c); !ok) return std::unexpected(ok.error());
    fence::ReplayFenceState first(dir);
    if (auto ok = fence::advance_replay_fence(first, c); !ok) return std::unexpected(ok.error());
    auto watermark = fence::read_database_watermark(c);
    if (!watermark) return std::unexpected(watermark.error());
    return watermark->database_id;
  };
  auto id = (*runtime)->block_on(db->call(install));
  (void)(*runtime)->block_on(Database::shutdown(std::move(*db)));
  // Looked at only after the shutdown above, so the database is shut down on the failure path as
  // well.
  if (!id) return failed(id.error().message());
  vurn::domain::model::Receipt receipt;
  receipt.schema = 1;
  receipt.phase = "ready";
  receipt.database_id = *id;
  receipt.contract = 1;
  auto written = vurn::platform::write_private_file((dir / vurn::storage::kInstallationReceiptName).string(),
                                                     vurn::domain::json::to_text(receipt), std::nullopt);
  if (!written) return failed(written.error().message());
  return 0;
}

// The JSON stored in the data column. Its id, source and status repeat what the INSERT puts in the
// row's own columns, so both must change together. The Chinese text gives each row multi-byte
// content.
std::string job_text(const std::string& id) {
  vurn::domain::model::Job job;
  job.id = id;
  job.source_id = "crash-loop";
  job.kind = "event";
  job.title = "季度预算评审会议纪要与后续安排";
  job.text = "财务组发来预算评审纪要，请在周五前确认你负责的事项。";
  job.status = "queued";
  return vurn::domain::json::to_text(job);
}

// Takes its arguments by value because the coroutine keeps running after the spawning expression
// has ended. Each writer awaits one insert before it begins the next, so at most one write per
// writer is unacknowledged when the kill comes.
asio::awaitable<void> write_forever(Database db, std::string prefix) {
  for (long i = 0;; ++i) {
    // Run 3, writer 2 starts with "r3-w2-0", then "r3-w2-1". Counting restarts at 0 in each
    // process, so ids stay distinct across runs only if RUN differs.
    const std::string id = prefix + std::to_string(i);
    auto body = [id, data = job_text(id)](Connection& c) -> Result<void> {
      auto changed = c.execute("INSERT INTO jobs(id,source_id,status,created_at,ready_at,data) VALUES(?1,'crash-loop','queued',0,0,?2)", id, data);
      if (!changed) return std::unexpected(changed.error());
      return {};
    };
    auto ok = co_await db.call(std::move(body));
    if (!ok) {
      std::fprintf(stderr, "write %s failed: %s\n", id.c_str(), ok.error().message().c_str());
      // Ends the whole process at once, without destructors, so one failed insert stops all the
      // writers.
      std::_Exit(3);
    }
    // Reached only after the insert has reported success. Printing earlier would let check demand
    // a row that was never stored.
    const std::string line = id + "\n";
    // One write(2) per line: lines from both runtime threads never interleave.
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
  }
}

int write(const std::filesystem::path& dir, const std::string& run) {
  auto runtime = vurn::runtime::Runtime::start(2);
  auto db = Database::open(dir);
  if (!runtime || !db) return failed("cannot open: " + (db ? std::string() : db.error().message()));
  // Must succeed before the first writer is spawned, so that no row is written ahead of the
  // fence's start.
  auto started = (*runtime)->block_on(db->start_replay_fence(dir));
  if (!started) return failed("fence start: " + started.error().message());
  vurn::runtime::TaskSet writers((*runtime)->executor());
  for (int w = 0; w < kWriters; ++w) writers.spawn(write_forever(*db, "r" + run + "-w" + std::to_string(w) + "-"));
  // Keeps the runtime, database and task set in scope while the writers run. The loop is needed
  // because pause returns after a handled signal.
  for (;;) ::pause();  // until killed
}

// The start-up check comes first, on the directory as the kill left it; the rows and watermarks
// are read after that.
int check(const std::filesystem::path& dir, const std::string& acks) {
  auto ready = vurn::storage::check_storage_ready(dir);
  if (!ready) return failed("start-up check: " + ready.error().message());
  auto connection = Connection::open(dir / "vurn.sqlite", 0x1);  // read-only
  if (!connection) return failed(connection.error().message());
  std::set<std::string> rows;
  auto ids = connection->prepare("SELECT id FROM jobs");
  if (!ids) return failed(ids.error().message());
  while (true) {
    auto row = ids->step();
    if (!row) return failed(row.error().message());
    // A step that succeeds without a row marks the end of the table, unlike a failed step, which
    // is reported above.
    if (!*row) break;
    rows.insert(ids->get<std::string>(0).value_or(""));
  }
  std::ifstream in(acks, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long acknowledged = 0;
  // Takes only text that ends in a line feed: "r1-w0-0\nr1-w0-1\nr1-w" yields two ids and the tail
  // is ignored. Empty text yields none.
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string id = all.substr(start, end - start);  // a line cut by the kill has no line feed
    ++acknowledged;
    // Checked in this direction only. A row without an acknowledgement is accepted, since the kill
    // can fall between the insert and the printed line.
    if (!rows.contains(id)) return failed("acknowledged write missing: " + id);
  }
  auto database = fence::read_database_watermark(*connection);
  auto file = fence::read_replay_fence(dir);
  if (!database || !file || !*file) return failed("no watermark");
  // The fence may lag but not lead: fence 7 with database 9 passes, fence 10 with database 9
  // fails. Differing database ids fail whatever the revisions.
  if ((*file)->revision > database->revision || (*file)->database_id != database->database_id) {
    return failed("fence names revision " + std::to_string((*file)->revision) + ", database has " +
                  std::to_string(database->revision));
  }
  std::printf("ok: %ld acknowledged, %zu rows, revision %llu, fence %llu\n", acknowledged, rows.size(),
              static_cast<unsigned long long>(database->revision),
              static_cast<unsigned long long>((*file)->revision));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With fewer than two arguments the mode stays empty and the usage text follows, as it does for
  // write or check without a third argument.
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "prepare") return prepare(argv[2]);
  if (mode == "write" && argc > 3) return write(argv[2], argv[3]);
  if (mode == "check" && argc > 3) return check(argv[2], argv[3]);
  std::fprintf(stderr, "usage: crash_writer prepare DIR | write DIR RUN | check DIR ACKS\n");
  return 2;
}
