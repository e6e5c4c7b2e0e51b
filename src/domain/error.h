#pragma once
// Error: the value every fallible operation returns in place of its result.
// It carries the system's own text (shown or answered as it stands) and, where
// a protocol defines one, a snake_case code. Plain value; copy freely.

#include <expected>
#include <string>
#include <utility>

namespace vurn {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}

  const std::string& message() const { return message_; }
  // Empty when the failure has no protocol code.
  const std::string& code() const { return code_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::string code_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, std::string code = {}) {
  return std::unexpected(Error(std::move(message), std::move(code)));
}

}  // namespace vurn
