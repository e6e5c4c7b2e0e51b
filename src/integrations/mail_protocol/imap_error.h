#pragma once
// The failures of IMAP operations and their texts: the error kinds of the
// command layer, the user text of a failed stage ("IMAP " stage "：" category),
// the stage wrapper that turns a fault inside an operation into a fixed text,
// and the text of a blocking worker that was cancelled or died. Server
// texts, secrets and failure details never reach a log line or a text.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "domain/error.h"

namespace vurn::integrations::mail_protocol {

inline constexpr std::string_view kImapLogTarget = "vurn_desktop_lib::integrations::mail::protocol";

// What the command layer reports; `text` is set only for kind `limit` and is
// then the fixed text of the bound that was broken.
enum class ImapErrorKind {
  timed_out,  // a socket time-out
  io,         // any other I/O error, also a line over its bound
  closed,     // the server closed the connection
  tls,        // a TLS error after the handshake
  bad,        // tagged BAD
  no,         // tagged NO
  parse,      // a response that cannot be parsed
  argument,   // a CR or LF in a quoted string
  limit,      // a literal over the bound the command asked for
  other,
};

struct ImapError {
  ImapErrorKind kind = ImapErrorKind::other;
  std::string text;
};

template <class T>
using ImapResult = std::expected<T, ImapError>;

inline std::unexpected<ImapError> imap_fail(ImapErrorKind kind, std::string text = {}) {
  return std::unexpected(ImapError{kind, std::move(text)});
}

// Fixed texts that replace an error of the command layer.
inline constexpr const char* kIdleEndedText = "IMAP IDLE connection ended; reconnecting is required";
inline constexpr const char* kIdleRefusedText = "Could not start IMAP IDLE";
inline constexpr const char* kNewMailSearchText = "Could not search for new IMAP messages";
inline constexpr const char* kWriteTimeoutText = "Could not set IMAP write timeout";
inline constexpr const char* kReadTimeoutText = "Could not set IMAP read timeout";
inline constexpr const char* kTlsInitText = "Could not initialize IMAP TLS";

// The category text of an error kind; `stage` decides the text of a NO.
std::string_view imap_category_text(std::string_view stage, ImapErrorKind kind);

// "IMAP " + stage + "：" + category; logs "IMAP_ERROR stage=… category=…".
std::string imap_error_text(std::string_view stage, const ImapError& error);

// The text of an operation that failed inside (a fault, not an error value).
std::string imap_internal_error_text(std::string_view stage);

// A blocking task that did not finish: `panicked` tells a fault from a
// cancellation. Logs "IMAP_WORKER_ERROR …" without the payload.
std::string imap_worker_failure_error(std::string_view action, bool panicked);

// Logs a failure of `stage` ("IMAP_OPERATION_FAILED …; response omitted").
void log_imap_operation_failed(std::string_view stage);
// Logs a fault inside `stage` ("IMAP_INTERNAL_PANIC …; panic payload redacted").
void log_imap_internal_panic(std::string_view stage);

// Runs `operation` (returning a Result<T>) as the stage `stage`: a fault
// inside it becomes the internal-error text, its message unread; a failure is
// logged without its text and passed on unchanged, unless `ended_on_purpose()`
// holds once the operation returned (a wait that a refresh ended).
template <class F, class Q>
auto run_imap_stage(std::string_view stage, Q&& ended_on_purpose, F&& operation) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  try {
    R result = std::forward<F>(operation)();
    if (!result && !ended_on_purpose()) log_imap_operation_failed(stage);
    return result;
  } catch (...) {
    log_imap_internal_panic(stage);
    return R(std::unexpect, Error(imap_internal_error_text(stage)));
  }
}

template <class F>
auto run_imap_stage(std::string_view stage, F&& operation) -> std::invoke_result_t<F> {
  return run_imap_stage(stage, [] { return false; }, std::forward<F>(operation));
}

}  // namespace vurn::integrations::mail_protocol
