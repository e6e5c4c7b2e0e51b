#pragma once
// StatementCache: the prepared statements a Connection keeps for its
// one-call helpers, keyed by their exact SQL text; the least recently used
// one goes first when it is full. Used on the connection's thread only.
//
//   if (auto lent = cache.lend(sql)) return std::move(*lent);
//   return cache.keep(sql, std::move(prepared));  // lent at once
//
// A lent statement comes back reset and without bindings when its Borrow
// ends, so a kept statement never holds a read transaction or old values.
// A lent entry is never evicted, and the same SQL asked for again while it
// is lent (a nested call) is prepared afresh and not kept.

#include "storage/sqlite/statement.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vurn::storage::sqlite {

class StatementCache {
  struct Entry;

 public:
  static constexpr std::size_t kCapacity = 64;

  // One statement for the length of one call: a kept one, given back when
  // the Borrow ends, or one of its own, finalized then.
  class Borrow {
   public:
    explicit Borrow(Statement owned) : owned_(std::move(owned)) {}
    Borrow(Borrow&& other) noexcept;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow();

    Statement& operator*() { return entry_ ? entry_->statement : *owned_; }
    Statement* operator->() { return &**this; }
    bool is_kept() const { return entry_ != nullptr; }

   private:
    friend class StatementCache;
    explicit Borrow(Entry& entry) : entry_(&entry) {}

    std::optional<Statement> owned_;
    Entry* entry_ = nullptr;
  };

  // True only for SQL whose first keyword, after blanks and comments, is
  // SELECT, INSERT, UPDATE, DELETE, REPLACE, WITH or VALUES: statements that
  // can neither control a transaction nor be one that no transaction may
  // hold, and so never need to be seen by prepare() again.
  static bool cacheable(std::string_view sql);

  StatementCache() = default;
  StatementCache(StatementCache&& other) noexcept = default;
  StatementCache& operator=(StatementCache&& other) noexcept = default;

  // The kept statement of `sql`, lent; nullopt when none is kept or it is
  // lent already.
  std::optional<Borrow> lend(std::string_view sql);
  // Keeps `statement` under `sql` and lends it. When `sql` is kept already
  // or every entry is lent, the statement is lent as one of its own.
  Borrow keep(std::string_view sql, Statement statement);
  // Finalizes every kept statement. None may be lent.
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Statement statement;
    std::uint64_t last_use = 0;
    bool lent = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  std::uint64_t clock_ = 0;
};

}  // namespace vurn::storage::sqlite
