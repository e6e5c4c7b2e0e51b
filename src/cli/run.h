#pragma once
// The console program's entry: one command line becomes exactly one
// activity (the role probe, the hook form, a service sub-command or a
// control command), every result JSON on standard output, every failure one
// "VURN: " line on standard error.

#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "control/client.h"
#include "domain/error.h"

namespace vurn::cli {

// Where a run reads its input and writes its output.
struct Console {
  std::FILE* input = nullptr;
  // One complete line of standard output, without its line end.
  std::function<void(const std::string&)> write_line;
  // The control platform, built when a command first needs it.
  std::function<Result<control::ControlPlatform>()> platform;
  // Where the MCP server writes its responses.
  std::FILE* output = stdout;
};

// Parses, validates, chooses the data directory and dispatches; prints
// every success output itself.
Result<void> run(std::span<const std::string> args, const Console& console);

// The process entry; the exit status.
int cli_main(int argc, char** argv);

}  // namespace vurn::cli
