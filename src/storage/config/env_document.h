#pragma once
// The environment document: dotenv-style lines that assign values to
// variable names. Parsing, and the one edit the service makes (set or remove
// one variable, keeping every other line, comment and blank line as it was).
// Pure functions; no text they return names a value or a line.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::storage {

// Name to value, ordered by name; the first occurrence of a name wins.
using EnvValues = std::map<std::string, std::string, std::less<>>;

// Resolves `$NAME` and `${NAME}` before earlier keys of the document.
using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

inline constexpr std::size_t kEnvDocumentBound = 1024 * 1024;
inline constexpr std::size_t kEnvValueBound = 32 * 1024;

// Parses with `$NAME` taken from this process's environment.
Result<EnvValues> parse_env_document(std::string_view text);
Result<EnvValues> parse_env_document(std::string_view text, const VariableLookup& process);

// "VURN_" followed by ASCII letters, digits and '_' only.
bool is_managed_env_name(std::string_view name);

// Sets (a value) or removes (none) one managed variable. The first line of
// the name is rewritten in canonical double-quoted form, later ones are
// dropped (their trailing comments stay), other lines are copied unchanged.
Result<std::string> set_env_variable(std::string_view text, std::string_view name,
                                     const std::optional<std::string>& value);

}  // namespace vurn::storage
