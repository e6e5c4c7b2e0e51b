#pragma once
// The removal a user starts with "vurn-service --uninstall": the service
// removes nothing itself. It finds the installed copy, asks for
// confirmation, copies the console program and the libraries beside it out
// of the package into a new private folder (outside the package and the
// data directory), proves every copied byte against the sealed inventory,
// writes the proof beside the copies and starts the copy's
// "service uninstall-ui" as a process of its own. Runs once on the main
// thread, before anything else is opened.

#include <string>

#include "domain/error.h"
#include "platform/message_box.h"

namespace vurn::service {

inline constexpr const char* kRemoveQuestion = "Remove VURN? Your messages, settings and credentials will be kept.";
inline constexpr const char* kRemovalCouldNotStart =
    "VURN removal could not start. Your data is kept. Check the installation before retrying.";
inline constexpr const char* kRemovalNotConfirmed = "Removal was not confirmed; nothing was removed";

// Success when the helper was started or the user declined; otherwise the
// failure, which the user has seen in one error box. A confirmation that
// could not be shown is a failure too (kRemovalNotConfirmed), with no error
// box, which could not be shown either.
Result<void> stage_uninstall_helper(platform::MessageBox& box);

// The same for the data directory that discovery gave (or its failure).
Result<void> stage_uninstall_helper(const Result<std::string>& discovered, platform::MessageBox& box);

}  // namespace vurn::service
