#pragma once
// Statement: one prepared SQLite statement with typed binds and reads.
// Owned by the thread that owns its Connection; must not outlive it.
// Parameters are 1-based (?1, ?2 ...), columns 0-based, as in SQLite.
//
//   auto st = conn.prepare("SELECT data FROM jobs WHERE id=?1");
//   st->bind_all(id);
//   while (*st->step()) text = *st->get<std::string>(0);

#include "domain/error.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vurn::storage::sqlite {

using Blob = std::vector<std::byte>;

inline constexpr const char* kNoRowsText = "Query returned no rows";

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  int parameter_count() const;
  int column_count() const;

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, std::span<const std::byte> value);
  Result<void> bind(int index, const Blob& value) { return bind(index, std::span<const std::byte>(value)); }
  Result<void> bind(int index, std::nullopt_t);
  // A kind or status kept with its text (json::OpenEnum) binds as that text.
  template <class T>
    requires requires(const T& t) {
      { t.text() } -> std::same_as<const std::string&>;
    }
  Result<void> bind(int index, const T& value) {
    return bind(index, std::string_view(value.text()));
  }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Binds ?1..?N in order; fails before binding anything when the statement
  // does not declare exactly N parameters.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    if (auto ok = check_parameter_count(sizeof...(Args)); !ok) return ok;
    int index = 0;
    Result<void> out;
    ((out = out ? bind(++index, args) : out), ...);
    return out;
  }

  // True while a row is available, false when done.
  Result<bool> step();
  // Steps to the end; the number of rows changed.
  Result<std::size_t> run();
  // Back to the start, binds kept.
  void reset();
  void clear_bindings();

  bool is_null(int column) const;
  // Typed read of one column of the current row: std::int64_t, int, bool,
  // double, std::string, Blob, or std::optional of one of them (NULL gives
  // nullopt). A NULL or a value of another storage class is an error.
  // std::string_view reads a text in place: valid until the statement steps,
  // is reset or goes back to its cache.
  template <class T>
  Result<T> get(int column) const {
    if constexpr (is_optional<T>::value) {
      if (is_null(column)) return T(std::nullopt);
      auto inner = get<typename T::value_type>(column);
      if (!inner) return std::unexpected(inner.error());
      return T(std::move(*inner));
    } else {
      return read(column, std::type_identity<T>{});
    }
  }
  // Reads columns 0..N-1 of the current row into a tuple.
  template <class... T>
  Result<std::tuple<T...>> get_row() const {
    return get_row_impl<T...>(std::index_sequence_for<T...>{});
  }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  Result<void> check_parameter_count(std::size_t given) const;
  Result<void> check(int rc) const;
  Result<std::int64_t> read(int column, std::type_identity<std::int64_t>) const;
  Result<int> read(int column, std::type_identity<int>) const;
  Result<bool> read(int column, std::type_identity<bool>) const;
  Result<double> read(int column, std::type_identity<double>) const;
  Result<std::string> read(int column, std::type_identity<std::string>) const;
  Result<std::string_view> read(int column, std::type_identity<std::string_view>) const;
  Result<Blob> read(int column, std::type_identity<Blob>) const;

  template <class... T, std::size_t... I>
  Result<std::tuple<T...>> get_row_impl(std::index_sequence<I...>) const {
    std::tuple<Result<T>...> parts{get<T>(static_cast<int>(I))...};
    Error first;
    bool ok = true;
    ((ok = ok && (std::get<I>(parts) ? true : (first = std::get<I>(parts).error(), false))), ...);
    if (!ok) return std::unexpected(first);
    return std::tuple<T...>(std::move(*std::get<I>(parts))...);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vurn::storage::sqlite
