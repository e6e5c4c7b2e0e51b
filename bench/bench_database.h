// Shared set-up of the database benchmarks: one runtime and one database in a
// temporary directory for the whole run, as in the service, and a statement
// prepared once for the connection it first runs on.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "storage/database/database.h"

namespace vurn::bench {

namespace asio = boost::asio;
using Connection = storage::sqlite::Connection;
using Statement = storage::sqlite::Statement;

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vurn-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

struct BenchDatabase {
  // `setup` runs once on the database thread, then `after` on the runtime.
  explicit BenchDatabase(std::function<Result<void>(Connection&, const std::filesystem::path&)> setup,
                         std::function<Result<void>(BenchDatabase&)> after = {})
      : dir(make_temp_dir()) {
    runtime = std::move(*runtime::Runtime::start(2));
    db.emplace(std::move(*storage::Database::open(dir)));
    auto body = [setup = std::move(setup), d = dir](Connection& c) { return setup(c, d); };
    runtime->block_on(db->call(std::move(body))).value();
    if (after) after(*this).value();
  }
  ~BenchDatabase() {
    (void)runtime->block_on(storage::Database::shutdown(std::move(*db)));
    runtime->shutdown(std::chrono::seconds(5));
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<runtime::Runtime> runtime;
  std::optional<storage::Database> db;
};

// One statement, prepared on first use and kept; reset after every use.
class KeptStatement {
 public:
  explicit KeptStatement(std::string sql) : sql_(std::move(sql)) {}
  // Binds `args`, steps to the end; the rows changed, or the error.
  template <class... Args>
  Result<std::size_t> run(Connection& c, const Args&... args) {
    if (auto bound = bind(c, args...); !bound) return std::unexpected(bound.error());
    auto changed = statement_->run();
    statement_->reset();
    return changed;
  }
  // Column 0 of the first row as an integer.
  template <class... Args>
  Result<std::int64_t> query(Connection& c, const Args&... args) {
    if (auto bound = bind(c, args...); !bound) return std::unexpected(bound.error());
    auto row = statement_->step();
    Result<std::int64_t> out = !row ? Result<std::int64_t>(std::unexpected(row.error()))
                               : !*row ? Result<std::int64_t>(fail("no row"))
                                       : statement_->get<std::int64_t>(0);
    statement_->reset();
    return out;
  }
  void release() { statement_.reset(); }

 private:
  template <class... Args>
  Result<void> bind(Connection& c, const Args&... args) {
    if (!statement_) {
      auto prepared = c.prepare(sql_);
      if (!prepared) return std::unexpected(prepared.error());
      statement_.emplace(std::move(*prepared));
    }
    return statement_->bind_all(args...);
  }

  std::string sql_;
  std::optional<Statement> statement_;
};

}  // namespace vurn::bench
