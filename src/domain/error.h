#pragma once
// Error: the value every fallible operation returns in place of its result.
// It carries the system's own text (shown or answered as it stands), the kind
// of failure that callers act on, and, where a protocol defines one, a
// snake_case code. Plain value; copy freely.
//
//   if (!job) return fail(Error::not_found(kJobNotFoundText));
//   if (job.error().kind() == ErrorKind::not_found) ...   // never its text

#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace vurn {

// What a caller may do about a failure. The text tells a person; the kind
// tells the code, so no caller compares or searches a text.
enum class ErrorKind {
  other,              // nothing a caller tells apart
  not_found,          // the record or row asked for does not exist
  stopped,            // the work's owner has stopped (the database, a reply never sent)
  superseded,         // newer work took the task over
  conflict,           // held or taken by someone else (a lock, a key bound to other content)
  revision_required,  // the record changed since the revision the caller gave
  invalid,            // stored or given data failed its check
  refused,            // the source the work is for is deleted or turned off
  read_only,          // the place to write refuses writes
  storage_full,       // the disk or the database file has no room left
  timeout,            // the wait ran out
  unavailable,        // nothing answers where the peer is asked for (a stopped service)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}
  Error(ErrorKind kind, std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)), kind_(kind) {}

  static Error not_found(std::string message) { return {ErrorKind::not_found, std::move(message)}; }
  static Error stopped(std::string message) { return {ErrorKind::stopped, std::move(message)}; }
  static Error superseded(std::string message) { return {ErrorKind::superseded, std::move(message)}; }
  static Error conflict(std::string message) { return {ErrorKind::conflict, std::move(message)}; }
  static Error revision_required(std::string message) { return {ErrorKind::revision_required, std::move(message)}; }
  static Error invalid(std::string message) { return {ErrorKind::invalid, std::move(message)}; }
  static Error refused(std::string message) { return {ErrorKind::refused, std::move(message)}; }
  static Error read_only(std::string message) { return {ErrorKind::read_only, std::move(message)}; }
  static Error storage_full(std::string message) { return {ErrorKind::storage_full, std::move(message)}; }
  static Error timeout(std::string message) { return {ErrorKind::timeout, std::move(message)}; }
  static Error unavailable(std::string message) { return {ErrorKind::unavailable, std::move(message)}; }

  const std::string& message() const { return message_; }
  // Empty when the failure has no protocol code.
  const std::string& code() const { return code_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::string code_;
  ErrorKind kind_ = ErrorKind::other;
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

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace vurn
