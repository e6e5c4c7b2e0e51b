#pragma once
// The entry of the service program: the runtime-role probe, the launch
// forms, and the one line on standard error that reports a failed run.

#include <cstdio>
#include <span>
#include <string>

#include "domain/error.h"

namespace vurn::service {

// The launch form chosen by the arguments, run to its end; `err` hears of a
// message box that could not be shown.
Result<void> run(std::span<const std::string> args, std::FILE* err);

// The process's exit code for its arguments (without the program name).
int service_main(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace vurn::service
