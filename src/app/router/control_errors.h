/*
 * Gives the router's failures their client-facing code and text, and turns them into the error
 * half of an answer. The constants hold views of string literals; protocol_error copies both parts
 * into a ControlError, so an answer owns its text. storage_unavailable takes the same route with a
 * fixed code and a message chosen by the failing step. Several pairs share a code, so a client
 * that must tell them apart has only the message to go by.
 */
#pragma once
// The router's protocol errors: each a fixed (code, message) pair.

#include <expected>
#include <string_view>

#include "control/request.h"

namespace vurn::app::router {

// Owns no text: whatever the views point at must live until protocol_error has copied it.
struct ErrorPair {
  std::string_view code;
  std::string_view message;
};

inline constexpr ErrorPair kUnknownMethod{"method_not_found", "Unknown control method"};
inline constexpr ErrorPair kServiceStopping{"service_stopping", "Service is stopping"};
inline constexpr ErrorPair kSettingsRevisionRequired{"revision_required",
                                                     "Read settings and supply expected_revision before saving"};
inline constexpr ErrorPair kHistoryLocked{"history_locked", "Unlock history on this connection"};
inline constexpr ErrorPair kChangedDuringQuery{"history_locked", "Authorization changed during query"};
// Answers the second history check, made after the action has run, so its effects may stand;
// kHistoryLocked comes from the first check, before an operation is begun.
inline constexpr ErrorPair kChangedDuringOperation{"history_locked", "Authorization changed during operation"};
inline constexpr ErrorPair kConnectionRequired{"unauthenticated", "Connection required"};
inline constexpr ErrorPair kApplicationSessionRequired{"unauthenticated", "Application session required"};
inline constexpr ErrorPair kRequestKeyRequired{"request_key_required", "Stable request key required for this action"};
// The fingerprint stored with a key covers the expected revision for revision actions and scoped
// requests, so equal params sent with revision 4 and then 5 give different fingerprints.
inline constexpr ErrorPair kRequestKeyConflict{"request_key_conflict",
                                               "Request key was already used with different parameters"};
// The move from accepted to running did not take place. A repeated key whose operation has already
// left accepted gets its record instead of this error.
inline constexpr ErrorPair kOperationClaimed{"operation_in_progress", "Operation was claimed by another connection"};
inline constexpr ErrorPair kConfigurationConflict{"configuration_conflict",
                                                  "Configuration changed; reload before saving"};
inline constexpr ErrorPair kOperationIdRequired{"invalid_params", "Operation ID required"};
inline constexpr ErrorPair kInvalidOperationQuery{"invalid_params", "Invalid operation query"};
inline constexpr ErrorPair kGuiUnavailable{"gui_unavailable", "GUI client unavailable or user session inactive"};
inline constexpr ErrorPair kCancelledWhileRunning{
    "outcome_unknown",
    "Execution stopped on request; effects may already have occurred. Inspect linked resources before retrying"};
// The action has finished but its final state could not be written. An action that itself failed
// on a full disk keeps its own error instead.
inline constexpr ErrorPair kResultNotRecorded{"outcome_unknown",
                                              "Operation result could not be recorded; do not repeat with a new key"};
inline constexpr ErrorPair kInvalidHeartbeat{"invalid_params", "Invalid GUI heartbeat"};
inline constexpr ErrorPair kInvalidPreviewRequest{"invalid_params", "Invalid preview request"};
inline constexpr ErrorPair kPreviewSessionRequired{"invalid_params", "Preview session required"};
inline constexpr ErrorPair kSessionRequired{"unauthenticated", "Session required"};
inline constexpr ErrorPair kPreviewNeedsLease{"preview_unavailable",
                                              "Preview requires a visible GUI lease and an available device"};
inline constexpr ErrorPair kPreviewLeaseLost{"preview_unavailable",
                                             "Preview lease expired or belongs to another connection"};
inline constexpr ErrorPair kLeaseExpiredDuringStart{"preview_unavailable", "GUI lease expired during camera startup"};
// Reached through the preview alias when the start succeeded but yielded no capability, for
// example because the outcome has no string session_id.
inline constexpr ErrorPair kPreviewWithoutLease{"preview_unavailable", "Preview startup did not create a lease"};
inline constexpr ErrorPair kPreviewAuthorityLost{"preview_unavailable",
                                                 "Preview authority expired, changed or belongs to another connection"};
inline constexpr ErrorPair kUserSessionInactive{"preview_unavailable", "User session is inactive"};
inline constexpr ErrorPair kPreviewOwnerLocked{"history_locked", "Preview owner is locked"};
inline constexpr ErrorPair kUserSessionLocked{"preview_unavailable", "User session is locked"};
inline constexpr ErrorPair kPreviewCaptureFailed{"preview_unavailable", "Preview capture failed"};
inline constexpr ErrorPair kPreviewCaptureDeadline{"preview_unavailable", "Preview capture exceeded its deadline"};
inline constexpr ErrorPair kPreviewFrameTooLarge{"preview_unavailable", "Preview frame exceeds its transport limit"};
inline constexpr ErrorPair kOperationQueryUnavailable{"query_failed", "Operation query unavailable"};
// Has the same code as storage_unavailable; store_step_failure picks it over the step's message
// when the store error is a full disk.
inline constexpr ErrorPair kDiskFull{"storage_unavailable", "Disk is full; free some space and try again"};

// storage_unavailable with one of the store-step messages.
inline constexpr std::string_view kStorageUnavailable = "storage_unavailable";

// The unexpected converts to both RouterAnswer and EarlyAnswer; in the latter it ends the action
// path, where an empty optional lets it go on.
inline std::unexpected<control::ControlError> protocol_error(ErrorPair pair) {
  return std::unexpected(control::ControlError{std::string(pair.code), std::string(pair.message)});
}
inline std::unexpected<control::ControlError> storage_unavailable(std::string_view message) {
  return protocol_error({kStorageUnavailable, message});
}

}  // namespace vurn::app::router
