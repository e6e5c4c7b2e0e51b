#pragma once
// Running the script of an automation rule for one event: the payload goes
// to it as one line of compact JSON on standard input, it runs with a
// reduced environment under a supervisor of its own, and its standard
// output and error are collected up to 64 KiB each, all within the rule's
// time limit. The run ends when the script's own process ends, whoever
// still holds its output. Whatever the outcome, no process of the run
// outlives it: finishing, failing, timing out, cancelling the awaiting
// coroutine and the end of the service all end every process the script
// started.
//
//   auto ran = co_await run_automation_script(payload, rule);
//   if (!ran) run.error = ran.error().message();
//   else if (!ran->success) ...  // ran->exit_code

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/automation.h"

namespace vurn::integrations::automation {

inline constexpr std::size_t kMaxScriptInputBytes = 131072;
inline constexpr std::size_t kMaxScriptOutputBytes = 65536;
inline constexpr std::size_t kScriptReadChunkBytes = 4096;

inline constexpr const char* kScriptInputTooLargeText = "Script JSON input exceeded 128 KB";
inline constexpr const char* kScriptStartPrefix = "Could not start script: ";
inline constexpr const char* kScriptIsolationPrefix = "Could not isolate the script process (Windows code ";
inline constexpr const char* kScriptInputUnavailableText = "Script input is unavailable";
inline constexpr const char* kScriptOutputUnavailableText = "Script output is unavailable";
inline constexpr const char* kScriptErrorOutputUnavailableText = "Script error output is unavailable";
inline constexpr const char* kScriptClosedInputText = "Script closed its JSON input";
inline constexpr const char* kScriptReadFailedText = "Could not read script output";
inline constexpr const char* kScriptOutputTooLargeText = "Script output exceeded 64 KB; process was stopped";
inline constexpr const char* kScriptWaitFailedText = "Could not wait for script";

// The only variables of the service's environment a script sees, each when set.
inline constexpr const char* kScriptEnvironmentNames[] = {"PATH",       "HOME",   "TMPDIR", "LANG", "LC_ALL",
                                                          "SystemRoot", "WINDIR", "TEMP",   "TMP",  "USERPROFILE"};

struct ScriptOutput {
  std::string standard_output;  // invalid UTF-8 replaced by U+FFFD
  std::string standard_error;
  std::optional<int> exit_code;  // none when a signal ended the script
  bool success = false;          // exit code 0
};

// "Script exceeded its N second timeout; process was stopped".
std::string script_timeout_text(std::uint64_t timeout_seconds);

// The output, or the text of what failed (the script check's own text when
// the rule no longer passes it).
boost::asio::awaitable<Result<ScriptOutput>> run_automation_script(domain::json::Value payload,
                                                                   domain::model::AutomationRule rule);

}  // namespace vurn::integrations::automation
