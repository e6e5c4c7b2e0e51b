/*
 * Writes an ordered table as TOML text in two forms: headed sections, and values nested inline
 * after a key. is_section chooses the form of each table member. write_section_body recurses
 * through sections and carries the dotted path, while write_inline and write_inline_table recurse
 * through values. Once a value is written inline, everything below it is inline too, because a
 * header cannot stand inside a value.
 */
#include "domain/toml/document.h"

#include <cmath>

#include "domain/json/text_writer.h"
#include "domain/text/quoted_string.h"

namespace vurn::domain::toml {
namespace {

bool is_table(const Item& item) { return std::holds_alternative<Table>(item.v); }

// A non-empty array whose elements are all tables is written as [[...]].
bool is_table_array(const Item& item) {
  const auto* a = std::get_if<Array>(&item.v);
  // An empty array has no element to carry a header, so it counts as a plain value and is written
  // `[]`; as a section its key would vanish.
  if (!a || a->empty()) return false;
  for (const Item& e : *a) {
    // One element that is not a table makes the whole array inline, as in `[{ a = 1 }, 2]`.
    if (!is_table(e)) return false;
  }
  return true;
}

bool is_section(const Item& item) { return is_table(item) || is_table_array(item); }

void write_inline(std::string& out, const Item& item);

void write_inline_table(std::string& out, const Table& t) {
  if (t.empty()) {
    out += "{}";
    return;
  }
  out += "{ ";
  bool first = true;
  for (const auto& [k, v] : t.items()) {
    if (!first) out += ", ";
    first = false;
    out += format_key(k);
    out += " = ";
    write_inline(out, v);
  }
  out += " }";
}

void write_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    out += json::format_float(d);
  }
}

void write_inline(std::string& out, const Item& item) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          out += format_string(v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          write_float(out, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, Array>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            write_inline(out, v[i]);
          }
          out += ']';
        } else {
          write_inline_table(out, v);
        }
      },
      item.v);
}

bool has_plain_keys(const Table& t) {
  for (const auto& [k, v] : t.items()) {
    if (!is_section(v)) return true;
  }
  return false;
}

void write_section_body(std::string& out, const Table& t, const std::string& path);

void write_header(std::string& out, const std::string& path, bool array) {
  // The blank line sets a section off from the text before it; a header that opens the document
  // gets none.
  if (!out.empty()) out += '\n';
  out += array ? "[[" : "[";
  out += path;
  out += array ? "]]\n" : "]\n";
}

void write_section_body(std::string& out, const Table& t, const std::string& path) {
  // Plain keys must come before any sub-table: TOML assigns a key to the nearest header above it,
  // so a key written after `[a.b]` would be read as part of a.b.
  for (const auto& [k, v] : t.items()) {
    if (is_section(v)) continue;
    out += format_key(k);
    out += " = ";
    write_inline(out, v);
    out += '\n';
  }
  for (const auto& [k, v] : t.items()) {
    // Each key is quoted by itself before joining, so a dot inside a key does not split it: path
    // `a` and key `b.c` give `a."b.c"`.
    const std::string sub = path.empty() ? format_key(k) : path + "." + format_key(k);
    if (const auto* table = std::get_if<Table>(&v.v)) {
      // A table holding only sub-tables needs no header of its own.
      if (has_plain_keys(*table) || table->empty()) write_header(out, sub, false);
      // The recursion runs even when no header was written, because the sub-tables carry the full
      // path: a table a holding only b, with x = 1 in it, gives `[a.b]` and then `x = 1`.
      write_section_body(out, *table, sub);
    } else if (is_table_array(v)) {
      for (const Item& e : std::get<Array>(v.v)) {
        // Every element gets a header, even an empty one, since the number of headers is the
        // number of elements. Its sub-tables must follow at once, as TOML attaches them to the
        // latest element.
        write_header(out, sub, true);
        write_section_body(out, std::get<Table>(e.v), sub);
      }
    }
  }
}

}  // namespace

void Table::set(std::string key, Item value) {
  // The linear scan keeps keys unique while the vector keeps insertion order; a replaced value
  // stays at its old position.
  for (auto& [k, v] : items_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::move(key), std::move(value));
}

const Item* Table::find(std::string_view key) const {
  for (const auto& [k, v] : items_) {
    // The pointer goes into items_, so a later set() that appends may leave it dangling.
    if (k == key) return &v;
  }
  return nullptr;
}

std::string format_key(std::string_view key) {
  // An empty key cannot be bare and comes out as a quoted empty string.
  bool bare = !key.empty();
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      bare = false;
    }
  }
  return bare ? std::string(key) : format_string(key);
}

std::string format_string(std::string_view text) {
  std::string out;
  domain::text::append_quoted(out, text, domain::text::kTomlQuoting);
  return out;
}

std::string write(const Table& root) {
  std::string out;
  write_section_body(out, root, "");
  return out;
}

}  // namespace vurn::domain::toml
