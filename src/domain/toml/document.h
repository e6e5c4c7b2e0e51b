#pragma once
// An ordered TOML document and its writer. Reading goes through toml++, which
// does not keep key order; files whose key order is fixed are written from a
// Table built in that order. Plain value; not synchronised.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vurn::domain::toml {

class Table;
struct Item;
using Array = std::vector<Item>;

class Table {
 public:
  // Appends `key`, or replaces its value in place when it is already there.
  void set(std::string key, Item value);
  const Item* find(std::string_view key) const;
  const std::vector<std::pair<std::string, Item>>& items() const { return items_; }
  bool empty() const;

  // Defined below Item: comparing the items needs the complete type.
  friend bool operator==(const Table&, const Table&);

 private:
  std::vector<std::pair<std::string, Item>> items_;
};

struct Item {
  std::variant<std::string, std::int64_t, double, bool, Array, Table> v;

  Item(std::string s) : v(std::move(s)) {}
  Item(std::string_view s) : v(std::string(s)) {}
  Item(const char* s) : v(std::string(s)) {}
  Item(std::int64_t i) : v(i) {}
  Item(int i) : v(std::int64_t{i}) {}
  Item(std::uint32_t i) : v(std::int64_t{i}) {}
  Item(double d) : v(d) {}
  Item(bool b) : v(b) {}
  Item(Array a) : v(std::move(a)) {}
  Item(Table t) : v(std::move(t)) {}

  friend bool operator==(const Item&, const Item&) = default;
};

inline bool Table::empty() const { return items_.empty(); }
inline bool operator==(const Table& a, const Table& b) { return a.items_ == b.items_; }

// Writes `root`: in every table the plain keys (scalars, arrays of values,
// inline tables inside arrays) come first, in their order, then its
// sub-tables as [a.b] sections and its arrays of tables as [[a.b]] sections.
std::string write(const Table& root);

// A key as TOML writes it: bare when it is [A-Za-z0-9_-]+, else quoted.
std::string format_key(std::string_view key);
// A basic string with TOML's escapes.
std::string format_string(std::string_view text);

}  // namespace vurn::domain::toml
