#pragma once
// ContentError: how a content step or run ends when it does not succeed. It
// is a provider failure value, marked `stopped` when the work was ended on
// purpose (the attempt was superseded, the source now speaks the sender
// only, the summary service changed) rather than by a failed call or a bad
// answer, so that callers neither fall back to a draft nor retry it as an
// invalid answer.

#include "domain/error.h"
#include "integrations/http/provider_error.h"

#include <expected>
#include <string>
#include <utility>

namespace vurn::integrations::content {

struct ContentError {
  ProviderError error;
  bool stopped = false;
  // Stopped because newer work took the job over (another attempt, a changed input).
  bool superseded = false;

  const std::string& message() const { return error.message; }
  ProviderErrorKind kind() const { return error.kind; }
  friend bool operator==(const ContentError&, const ContentError&) = default;
};

template <class T>
using ContentResult = std::expected<T, ContentError>;

// A failure raised by the content work itself, of the kind its text gives.
inline std::unexpected<ContentError> content_failure(std::string message) {
  return std::unexpected(ContentError{provider_error_from_text(std::move(message)), false});
}

// Work ended on purpose, with its own text.
inline std::unexpected<ContentError> content_stopped(std::string message) {
  return std::unexpected(ContentError{provider_error_from_text(std::move(message)), true});
}

// Work taken over by newer work (the content store refused a stale step).
inline std::unexpected<ContentError> content_superseded(std::string message) {
  return std::unexpected(ContentError{provider_error_from_text(std::move(message)), true, true});
}

// A storage failure; a superseded step of the content store is a stop.
std::unexpected<ContentError> content_failure(const Error& error);

}  // namespace vurn::integrations::content
