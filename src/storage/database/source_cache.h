#pragma once
// SourceCache: the sources that carry a token, by token digest, as last read
// on the database thread, so that a token check needs no trip to that thread
// while no source row has changed. The connection's change triggers on the
// sources table advance its generation inside the statement that changes a
// row; a read is kept only when it saw committed rows (no write of its own
// transaction pending), so a rollback cannot leave a kept row behind. Rows
// written by another connection to the file are not seen. One cache per
// database handle, shared by its copies; its mutex is held only to look up,
// store or drop an entry. Thread-safe.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/source.h"

struct sqlite3;

namespace vurn::storage {

class SourceCache {
 public:
  // What a lookup of one digest answers: the source, none, or the row's error.
  using Found = Result<std::optional<domain::model::Source>>;
  using ByDigest = std::map<std::string, Found, std::less<>>;

  // The kept answer for `token_hash`; nullopt when nothing is kept or a row
  // changed since it was read.
  std::optional<Found> find(std::string_view token_hash) const;

  // Database thread only, below.
  // The connection whose triggers report here; null until they are installed.
  sqlite3* connection() const;
  void attach(sqlite3* connection);
  // The triggers are gone (the connection closed or replaced them).
  void detach();
  // A source row changed.
  void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Keeps `rows`, read while the generation was `generation`.
  void store(std::uint64_t generation, ByDigest rows);

 private:
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> generation_{0};
  sqlite3* connection_ = nullptr;
  std::optional<std::uint64_t> kept_generation_;
  ByDigest rows_;
};

}  // namespace vurn::storage
