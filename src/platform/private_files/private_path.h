#pragma once
// Private paths: absolute paths made of plain names, the only paths that the
// private-file layer accepts. A private path is "/" followed by zero or more
// names; repeated separators and "." names are dropped, ".." is refused.

#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::platform {

// The names of a private path from the root down; empty for "/".
struct PrivatePath {
  std::vector<std::string> names;

  bool has_parent() const { return !names.empty(); }
  PrivatePath parent() const;         // requires has_parent()
  const std::string& leaf() const;    // requires has_parent()
  std::string text() const;           // "/" joined names
};

// Splits and checks a path; the error is the text of the first failing rule.
Result<PrivatePath> parse_private_path(std::string_view path);

Result<void> validate_private_path(std::string_view path);

// True for a name that private storage accepts (not empty, no trailing space
// or dot, no control or reserved character).
bool is_plain_name(std::string_view name);

}  // namespace vurn::platform
