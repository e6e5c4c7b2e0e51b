#pragma once
// Error: the value every fallible operation returns in place of its result.
// It carries the system's own text (shown or answered as it stands) and, where
// a protocol defines one, a snake_case code. Plain value; copy freely.

#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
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

// Result<T>: a value or the Error that stands in its place. A thin type over
// std::expected<T, Error> (same members, same conversions) that exists to be
// [[nodiscard]]: a result is checked or let go through discard_result.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}

  // Compared as std::expected compares. These exact forms keep the
  // library's value form from taking a Result for a value.
  template <class R>
    requires std::same_as<R, Result>
  friend bool operator==(const Result& a, const R& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class E>
  friend bool operator==(const Result& a, const std::unexpected<E>& b) {
    return static_cast<const Base&>(a) == b;
  }
  template <class U>
    requires(!std::is_void_v<T> && !std::same_as<U, Result> && !std::same_as<U, Base> &&
             !std::is_same_v<U, std::unexpected<Error>>)
  friend bool operator==(const Result& a, const U& b) {
    return static_cast<const Base&>(a) == b;
  }
};

inline std::unexpected<Error> fail(std::string message, std::string code = {}) {
  return std::unexpected(Error(std::move(message), std::move(code)));
}

}  // namespace vurn
