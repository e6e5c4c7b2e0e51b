// The message list on a real service database of 100,000 jobs made through
// Database::ingest_event, each with its event: the first page, a page 5,000
// jobs deep, a three-character and a two-character search. Each figure is
// the median of its rounds in milliseconds, beside the same statement run
// on a plain SQLite connection to the same file (its first batch of 128 rows
// stepped, nothing parsed) and the ratio of the two.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_database.h"
#include "bench_source.h"
#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/jobs/ingest.h"
#include "storage/stores/messages/list.h"

namespace {

using vurn::Result;
using namespace vurn::bench;
namespace model = vurn::domain::model;
namespace json = vurn::domain::json;
namespace msg = vurn::storage::db_messages;

constexpr int kJobs = 100000;
constexpr int kRounds = 15;

asio::awaitable<int> ingest_all(vurn::storage::Database db) {
  int failures = 0;
  for (int i = 0; i < kJobs; ++i) {
    model::Incoming item;
    // Plants the rare words the searches look for: "xylo" in every 997th title and "qz" in every
    // 991st, which is 101 of the 100,000 jobs each. Both are more than one page of 50.
    item.title = "item " + std::to_string(i) + (i % 997 == 0 ? " xylo" : "") + (i % 991 == 0 ? " qz" : "");
    item.body = words(i);
    item.conversation_id = "c" + std::to_string(i);
    auto out = co_await vurn::storage::db_jobs::ingest_event(db, bench_source(), std::move(item), "event",
                                                             "key-" + std::to_string(i), 0, std::nullopt);
    // An event that was accepted but created no job counts as a failure too, since the figures
    // rely on exactly kJobs jobs.
    if (!out || !out->created) ++failures;
  }
  co_return failures;
}

template <class F>
double median_ms(F&& run) {
  return vurn::bench::median_ms(kRounds, std::forward<F>(run));
}

// One row of the output. query drives list_jobs, while kind and term drive the plain statement;
// they must describe the same search, or the ratio compares different work.
struct Figure {
  const char* name;
  msg::MessageQuery query;
  msg::ListStatement kind;
  std::optional<std::string> term;
};

}  // namespace

int main() {
  BenchDatabase s(add_source, [](BenchDatabase& b) -> Result<void> {
    if (b.runtime->block_on(ingest_all(*b.db)) != 0) return vurn::fail("ingest failed");
    return {};
  });
  // The cursor 5,000 jobs deep.
  auto deep = s.runtime->block_on(s.db->call([](Connection& c) {
    // Skips the 4,999 newest jobs and takes the 5,000th. The id settles the order among jobs with
    // the same created_at, so the cursor names one exact place.
    return c.query_row<std::tuple<std::int64_t, std::string>>(
        "SELECT created_at,id FROM jobs ORDER BY created_at DESC,id DESC LIMIT 1 OFFSET 4999");
  }));
  BenchDatabase::check(deep ? Result<void>{} : std::unexpected(deep.error()));
  msg::MessageCursor cursor{std::get<0>(*deep), std::get<1>(*deep)};

  // A second connection to the same file, used from this thread directly, so the raw figures leave
  // out the runtime and the service's database queue.
  auto raw = Connection::open(s.dir / "vurn.sqlite");
  BenchDatabase::check(raw ? Result<void>{} : std::unexpected(raw.error()));

  std::vector<Figure> figures;
  figures.push_back({"first page", {}, msg::ListStatement::kPlain, std::nullopt});
  msg::MessageQuery deep_query;
  deep_query.before = cursor;
  figures.push_back({"page 5,000 deep", deep_query, msg::ListStatement::kPlain, std::nullopt});
  msg::MessageQuery three;
  three.search = "xyl";
  figures.push_back({"3-character search", three, msg::ListStatement::kPhrase, msg::fts_phrase_query("xyl")});
  msg::MessageQuery two;
  two.search = "qz";
  figures.push_back({"2-character search", two, msg::ListStatement::kPattern, msg::like_contains_pattern("qz")});

  std::printf("%-22s %12s %12s %8s\n", "list_jobs (limit 50)", "median ms", "raw ms", "ratio");
  for (Figure& f : figures) {
    f.query.limit = 50;
    long items = 0;
    const double listed = median_ms([&] {
      auto page = s.runtime->block_on(msg::list_jobs(*s.db, f.query));
      if (!page) {
        std::fprintf(stderr, "list_jobs failed: %s\n", page.error().message().c_str());
        std::abort();
      }
      // Set anew in each round; the count printed is that of the last one.
      items = static_cast<long>(page->items.size());
    });
    // Prepared once before the timing, so the raw figure covers binding and stepping only.
    auto statement = raw->prepare(msg::list_statement(f.kind));
    BenchDatabase::check(statement ? Result<void>{} : std::unexpected(statement.error()));
    std::optional<std::int64_t> at;
    std::optional<std::string> id;
    if (f.query.before) {
      at = f.query.before->first;
      id = f.query.before->second;
    }
    const double direct = median_ms([&] {
      // The round before may have stopped in the middle of the rows, and SQLite refuses new
      // bindings on a statement that is still running.
      statement->reset();
      // The values go by position, so they must follow the parameter order of list_statement: the
      // cursor's time and id are fifth and sixth, the search term is last.
      auto bound = statement->bind_all(std::nullopt, std::nullopt, std::nullopt, std::nullopt, at, id, std::nullopt,
                                       f.term);
      BenchDatabase::check(bound);
      for (int n = 0; n < 128; ++n) {
        auto row = statement->step();
        BenchDatabase::check(row ? Result<void>{} : std::unexpected(row.error()));
        // A statement with fewer than 128 rows ends here, so its figure covers its whole result.
        if (!*row) break;
      }
    });
    std::printf("%-22s %12.3f %12.3f %8.2f   (%ld items)\n", f.name, listed, direct, listed / direct, items);
  }
  return 0;
}
