/*
 * Lends out prepared statements by SQL text and takes them back when the Borrow ends. lend() marks
 * an entry as lent and keep() stores a new one, evicting if needed; the Borrow's destructor cleans
 * the statement and clears the mark. A Borrow points straight at its map entry, so that entry must
 * not be erased while it is lent. The clock rises with each loan from the map, which orders the
 * entries by last use.
 */
#include "storage/sqlite/statement_cache.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vurn::storage::sqlite {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_char(char c) {
  // Bytes from 0x80 up belong to SQLite identifiers, so a keyword followed by an accented letter
  // is not taken for the keyword.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first word of `sql` after blanks and comments; empty when there is none.
std::string_view first_keyword(std::string_view sql) {
  std::size_t at = 0;
  while (at < sql.size()) {
    if (is_blank(sql[at])) {
      ++at;
    } else if (sql.substr(at, 2) == "--") {
      const auto line_end = sql.find('\n', at);
      // A comment that never ends leaves no statement, hence no keyword. Otherwise the scan goes
      // on behind it: in "-- x", a new line and "SELECT 1", it stops at the S.
      if (line_end == std::string_view::npos) return {};
      at = line_end + 1;
    } else if (sql.substr(at, 2) == "/*") {
      const auto comment_end = sql.find("*/", at + 2);
      if (comment_end == std::string_view::npos) return {};
      at = comment_end + 2;
    } else {
      break;
    }
  }
  std::size_t end = at;
  while (end < sql.size() && is_word_char(sql[end])) ++end;
  return sql.substr(at, end - at);
}

}  // namespace

bool StatementCache::cacheable(std::string_view sql) {
  static constexpr std::array<std::string_view, 7> kKeywords = {"select", "insert", "update", "delete",
                                                                 "replace", "with", "values"};
  const std::string_view word = first_keyword(sql);
  return std::any_of(kKeywords.begin(), kKeywords.end(), [word](std::string_view keyword) {
    // Only the SQL's side is lowered, so the list above must stay in lower case. The length test
    // keeps "selected" from matching "select".
    return word.size() == keyword.size() &&
           std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) { return lower(a) == b; });
  });
}

StatementCache::Borrow::Borrow(Borrow&& other) noexcept
    : owned_(std::move(other.owned_)), entry_(std::exchange(other.entry_, nullptr)) {
  // A moved-from optional still holds its emptied statement; the reset makes the source hold
  // nothing.
  other.owned_.reset();
}

StatementCache::Borrow::~Borrow() {
  if (!entry_) return;
  // Reset ends the statement's read of the database, also after an error.
  entry_->statement.reset();
  entry_->statement.clear_bindings();
  // Last, so that the entry can be lent again only once it is clean.
  entry_->lent = false;
}

std::optional<StatementCache::Borrow> StatementCache::lend(std::string_view sql) {
  const auto found = entries_.find(sql);
  if (found == entries_.end() || found->second.lent) return std::nullopt;
  Entry& entry = found->second;
  entry.lent = true;
  entry.last_use = ++clock_;
  return Borrow(entry);
}

StatementCache::Borrow StatementCache::keep(std::string_view sql, Statement statement) {
  // Happens when a nested call prepared the same SQL while the kept one was lent; this one is
  // finalized with its Borrow.
  if (entries_.find(sql) != entries_.end()) return Borrow(std::move(statement));
  if (entries_.size() >= kCapacity) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      // Looks for the smallest last_use among entries not lent: with 5 (lent), 7 and 9, the entry
      // with 7 goes.
      if (!it->second.lent && (oldest == entries_.end() || it->second.last_use < oldest->second.last_use)) oldest = it;
    }
    if (oldest == entries_.end()) return Borrow(std::move(statement));
    entries_.erase(oldest);
  }
  // Stored as lent already, so no other caller can get it first. The map's entries keep their
  // address when it grows, which keeps the Borrow's pointer valid.
  Entry& entry = entries_.emplace(std::string(sql), Entry{std::move(statement), ++clock_, true}).first->second;
  return Borrow(entry);
}

}  // namespace vurn::storage::sqlite
