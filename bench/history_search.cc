// The message list's searches on a copy of a stopped service's data
// directory (a long history as a user builds it, e.g. the return
// benchmark's kept one): the first page unsearched, then a word every
// mixed job's title holds, a syllable triple one job in a hundred holds and
// a word none holds, each also a page deeper. Each figure is the median of
// ROUNDS database jobs in milliseconds, beside the first of them.
// STATEMENTS=1 also prints, for each, the statements it ran with their
// count and time. DUMP=file writes instead the pages of each search (also
// filtered, and in short pages) and of a few more texts, ten deep, as the
// service answers them: the answers of two builds on the same directory
// can be compared.
//
//   vurn_bench_history_search DATA_DIR [ROUNDS]   (9)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_database.h"
#include "domain/json/text_writer.h"
#include "storage/stores/messages/list.h"

namespace {

using namespace vurn::bench;
namespace storage = vurn::storage;
namespace msg = vurn::storage::db_messages;

// Each statement's runs and time, by its text.
struct StatementTimes {
  struct Entry {
    long runs = 0;
    double ms = 0;
  };
  std::map<std::string, Entry> by_sql;
};

int profile(unsigned, void* context, void* statement, void* elapsed_ns) {
  auto& times = *static_cast<StatementTimes*>(context);
  auto& entry = times.by_sql[sqlite3_sql(static_cast<sqlite3_stmt*>(statement))];
  ++entry.runs;
  entry.ms += static_cast<double>(*static_cast<sqlite3_int64*>(elapsed_ns)) / 1e6;
  return 0;
}

// The data directory's database file, with its log, copied into a
// directory of its own.
std::filesystem::path copied(const std::filesystem::path& data_dir) {
  const std::filesystem::path dir = make_temp_dir();
  for (const char* suffix : {"", "-wal"}) {
    const auto from = data_dir / (std::string(storage::kDatabaseFileName) + suffix);
    if (std::filesystem::exists(from)) std::filesystem::copy_file(from, dir / from.filename());
  }
  return dir;
}

// The service's database open on its runtime.
struct Service {
  vurn::runtime::Runtime& runtime;
  storage::Database& db;
};

struct Figure {
  const char* name;
  std::optional<std::string> search;
};

// One page of `query` and its time from the call to the answer.
msg::MessagePage page(Service& s, const msg::MessageQuery& query, double& ms) {
  const auto start = std::chrono::steady_clock::now();
  auto done = s.runtime.block_on(msg::list_jobs(s.db, query));
  ms = ms_since(start);
  return ok(std::move(done), "list_jobs");
}

void print_statements(const StatementTimes& times, int rounds) {
  std::vector<std::pair<std::string, StatementTimes::Entry>> rows(times.by_sql.begin(), times.by_sql.end());
  std::ranges::sort(rows, [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  for (const auto& [sql, entry] : rows) {
    std::string flat = sql;
    std::ranges::replace(flat, '\n', ' ');
    std::printf("      %8.2f ms %7.1f runs  %.160s\n", entry.ms / rounds, static_cast<double>(entry.runs) / rounds,
                flat.c_str());
  }
}

// Ten pages of each query, written to `path` as the service answers them.
void dump_pages(Service& s, const char* path, const std::vector<Figure>& figures) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) std::exit(1);
  std::vector<msg::MessageQuery> queries;
  for (const Figure& f : figures) {
    for (int filter = 0; filter < 4; ++filter) {
      msg::MessageQuery q;
      q.search = f.search;
      if (filter == 1) q.handled = false;
      if (filter == 2) q.view = "history";
      if (filter == 3) q.limit = 7;
      queries.push_back(q);
    }
  }
  for (const char* text : {"ka", "评审", "季度预算评审会议纪要", "lo sa", "KALO"}) {
    msg::MessageQuery q;
    q.search = text;
    queries.push_back(q);
  }
  for (msg::MessageQuery q : queries) {
    for (int depth = 0; depth < 10; ++depth) {
      double ms = 0;
      const msg::MessagePage p = page(s, q, ms);
      std::fprintf(out, "%s %d %s\n", q.search.value_or("-").c_str(), depth,
                   vurn::domain::json::to_text(msg::message_page_value(p)).c_str());
      if (!p.next) break;
      q.before = p.next;
    }
  }
  std::fclose(out);
}

// Each statement's runs and time into `times` from now on, or none.
void profile_statements(Service& s, StatementTimes* times) {
  ok(s.runtime.block_on(s.db.call([times](storage::sqlite::Connection& c) -> vurn::Result<void> {
       sqlite3_trace_v2(c.handle(), times ? SQLITE_TRACE_PROFILE : 0, times ? profile : nullptr, times);
       return {};
     })),
     "trace");
}

// The median of `rounds` pages of the figure's query, `depth` pages deep,
// and the first of them.
void time_figure(Service& s, const Figure& f, int depth, int rounds, bool statements) {
  msg::MessageQuery query;
  query.search = f.search;
  double ms = 0;
  for (int d = 0; d < depth; ++d) {
    const msg::MessagePage before = page(s, query, ms);
    if (!before.next) return;
    query.before = before.next;
  }
  StatementTimes times;
  if (statements) profile_statements(s, &times);
  std::size_t items = 0;
  std::optional<double> first;
  const double median = vurn::bench::median_ms(rounds, [&] {
    items = page(s, query, ms).items.size();
    if (!first) first = ms;
  });
  std::printf("%-20s page %d: %8.2f ms, the first %8.2f ms  (%zu items)\n", f.name, depth + 1, median, *first,
              items);
  if (!statements) return;
  profile_statements(s, nullptr);
  print_statements(times, rounds);
}

void run_figures(Service& s, int rounds) {
  const std::vector<Figure> figures{
      {"unsearched", std::nullopt}, {"word in every job", "季度预算"}, {"word in 1 of 100", "kalosa"},
      {"word in none", "zq0xw"}};
  if (const char* path = std::getenv("DUMP")) return dump_pages(s, path, figures);
  const bool statements = std::getenv("STATEMENTS") != nullptr;
  for (const Figure& f : figures) {
    for (int depth = 0; depth < 2; ++depth) time_figure(s, f, depth, rounds, statements);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::filesystem::path dir = copied(argv[1]);
  auto runtime = std::move(*vurn::runtime::Runtime::start(2));
  auto db = ok(storage::Database::open(dir), "open");
  Service s{*runtime, db};
  run_figures(s, rounds);
  (void)runtime->block_on(storage::Database::shutdown(std::move(db)));
  runtime->shutdown(std::chrono::seconds(5));
  std::filesystem::remove_all(dir);
  return 0;
}
