/*
 * Runs a rule's script once as a child process, feeding it the payload as one line of JSON and
 * collecting both of its outputs and its exit code. run_automation_script checks and starts the
 * script, then races `exchange` against the rule's time limit. `exchange` runs four coroutines
 * side by side, one for each descriptor. A step reports its own failure by throwing StepFailure
 * and rethrows a cancellation unchanged, which lets `exchange` tell them apart. After the race
 * process.end() runs before the outcome is looked at.
 */
#include "integrations/automation/script_runner.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "integrations/automation/script_check.h"
#include "platform/process/script_process.h"
#include "runtime/blocking.h"
#include "runtime/timer.h"

namespace vurn::integrations::automation {

namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// The failure of one of the four concurrent steps; it ends the others.
struct StepFailure {
  // Borrowed, so it must be a text that outlives the throw.
  const char* text;
};

// The script gets only the listed names. A name that is not set is left out; one set to nothing is
// passed as "NAME=".
std::vector<std::string> script_environment() {
  std::vector<std::string> environment;
  for (const char* name : kScriptEnvironmentNames) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

// A failure to isolate is told by its code alone, the others with their message too, ending for
// example in "No such file or directory (os error 2)".
std::string launch_failure_text(const platform::LaunchFailure& failure) {
  if (failure.stage == platform::LaunchFailure::Stage::isolate) {
    return kScriptIsolationPrefix + std::to_string(failure.code) + ")";
  }
  return kScriptStartPrefix + failure.message + " (os error " + std::to_string(failure.code) + ")";
}

// What the pipe did not take before the start, then the end of the input.
asio::awaitable<void> write_script_input(Descriptor& input, std::string_view rest) {
  try {
    if (!rest.empty()) co_await asio::async_write(input, asio::buffer(rest), asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    // An aborted operation means that this step was cancelled; turned into a StepFailure, it would
    // pass for a fault of the script.
    if (error.code() == asio::error::operation_aborted) throw;
    throw StepFailure{kScriptClosedInputText};
  }
  // Needed even when nothing was left to write: a script that reads to the end of its input would
  // otherwise wait until the time limit.
  input.close();
}

asio::awaitable<std::string> read_script_output(Descriptor& stream) {
  std::string collected;
  std::array<char, kScriptReadChunkBytes> chunk;
  for (;;) {
    std::size_t got = 0;
    try {
      got = co_await stream.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
      // The normal end. It comes once every holder of the pipe's write end has closed it, so a
      // background child that inherited the pipe keeps this step waiting after the script itself
      // has exited.
      if (error.code() == asio::error::eof) co_return collected;
      if (error.code() == asio::error::operation_aborted) throw;
      throw StepFailure{kScriptReadFailedText};
    }
    // Tested before the append, so the text never grows past the limit; exactly the limit passes.
    // Each stream has its own count.
    if (collected.size() + got > kMaxScriptOutputBytes) throw StepFailure{kScriptOutputTooLargeText};
    collected.append(chunk.data(), got);
  }
}

asio::awaitable<platform::ScriptExit> wait_for_script(Descriptor& exit_fd, platform::ScriptProcess& process) {
  for (;;) {
    try {
      co_await exit_fd.async_wait(Descriptor::wait_read, asio::use_awaitable);
    } catch (const boost::system::system_error& error) {
      if (error.code() == asio::error::operation_aborted) throw;
      throw StepFailure{kScriptWaitFailedText};
    }
    auto exited = process.exit_code();
    if (!exited) throw StepFailure{kScriptWaitFailedText};
    // Readable but without an exit code yet: go round and wait again.
    if (*exited) co_return **exited;
  }
}

struct Collected {
  std::string standard_output;
  std::string standard_error;
  platform::ScriptExit exit;
};

// The four steps side by side; the first failure (in time) ends them all
// and is the answer. A cancellation of the caller passes through.
asio::awaitable<Result<Collected>> exchange(platform::ScriptProcess& process, std::string_view input_rest,
                                            platform::UniqueFd input_fd, platform::UniqueFd output_fd,
                                            platform::UniqueFd error_fd, platform::UniqueFd exit_fd) {
  // The descriptors take over the released handles and close them on leaving. `process` and
  // `input_rest` are only borrowed and must outlive this coroutine.
  auto executor = co_await asio::this_coro::executor;
  Descriptor input(executor, input_fd.release());
  Descriptor output(executor, output_fd.release());
  Descriptor error_output(executor, error_fd.release());
  Descriptor exited(executor, exit_fd.release());
  // The writer yields only an exception, the other three an exception and a value. The group waits
  // for all four unless one throws, which cancels the rest.
  auto [order, e0, e1, out, e2, err, e3, ended] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, write_script_input(input, input_rest), asio::deferred),
          asio::co_spawn(executor, read_script_output(output), asio::deferred),
          asio::co_spawn(executor, read_script_output(error_output), asio::deferred),
          asio::co_spawn(executor, wait_for_script(exited, process), asio::deferred))
          .async_wait(asio::experimental::wait_for_one_error(), asio::deferred);
  // In the order the steps were started, because the numbers in `order` refer to that.
  const std::array<std::exception_ptr*, 4> errors = {&e0, &e1, &e2, &e3};
  // `order` lists the steps as they finished, so the cause comes before the steps cancelled
  // because of it. If the input was written first and standard output then grew too large, it
  // begins 0, 1: entry 0 has no exception and entry 1 gives the answer.
  for (std::size_t index : order) {
    std::exception_ptr& failed = *errors[index];
    if (!failed) continue;
    try {
      // Only StepFailure is caught here; anything else, such as a cancellation, leaves the
      // coroutine as an exception.
      std::rethrow_exception(failed);
    } catch (const StepFailure& step) {
      co_return fail(step.text);
    }
  }
  co_return Collected{std::move(out), std::move(err), ended};
}

}  // namespace

std::string script_timeout_text(std::uint64_t timeout_seconds) {
  return "Script exceeded its " + std::to_string(timeout_seconds) + " second timeout; process was stopped";
}

asio::awaitable<Result<ScriptOutput>> run_automation_script(domain::json::Value payload,
                                                           domain::model::AutomationRule rule) {
  if (auto checked = validate_automation_script(rule); !checked) co_return std::unexpected(checked.error());
  std::string input_text = domain::json::to_text(payload);
  // Measured before the newline is added, so the script may receive one byte more than the limit.
  if (input_text.size() > kMaxScriptInputBytes) co_return fail(kScriptInputTooLargeText);
  input_text.push_back('\n');

  platform::ScriptLaunch launch{rule.executable, rule.args, script_environment(), input_text};
  auto start = [launch = std::move(launch)] { return platform::start_script_process(launch); };
  auto started = co_await runtime::run_blocking(std::move(start));
  // The outer result says whether the blocking job ran to its end, the inner one whether the
  // launch worked.
  if (!started) co_return fail(std::string(kScriptStartPrefix) + "the start was interrupted");
  if (!*started) co_return fail(launch_failure_text(started->error()));
  platform::ScriptProcess process = std::move(**started);

  platform::UniqueFd input = process.take_input();
  if (!input.valid()) co_return fail(kScriptInputUnavailableText);
  platform::UniqueFd output = process.take_output();
  if (!output.valid()) co_return fail(kScriptOutputUnavailableText);
  platform::UniqueFd error_output = process.take_error_output();
  if (!error_output.valid()) co_return fail(kScriptErrorOutputUnavailableText);

  using namespace asio::experimental::awaitable_operators;
  // Skips what the start already put into the pipe: of 70,000 bytes with 65,536 written, 4,464
  // remain. The view points into input_text, which must stay unchanged until the race is over.
  const std::string_view input_rest = std::string_view(input_text).substr(process.input_written());
  auto exchanged = exchange(process, input_rest, std::move(input), std::move(output), std::move(error_output),
                            process.take_exit_fd());
  // Set up after the launch, so the time spent starting the script does not count.
  auto limit = runtime::sleep_for(std::chrono::seconds(rule.timeout_seconds));
  // `||` waits for the first side to succeed, so a failed step must come back as a returned
  // Result; thrown, it would leave the race running until the limit.
  auto raced = co_await (std::move(exchanged) || std::move(limit));
  // The end of every run ends what the script left running.
  process.end();
  if (raced.index() == 1) co_return fail(script_timeout_text(rule.timeout_seconds));
  Result<Collected>& collected = std::get<0>(raced);
  if (!collected) co_return std::unexpected(collected.error());
  ScriptOutput result;
  // Converted only once complete, because a read may end in the middle of a multi-byte character.
  result.standard_output = domain::text::to_valid_utf8(collected->standard_output);
  result.standard_error = domain::text::to_valid_utf8(collected->standard_error);
  result.exit_code = collected->exit.code;
  // A non-zero exit code is still a completed run: the caller gets both outputs with `success`
  // false, not an error.
  result.success = collected->exit.code == 0;
  co_return result;
}

}  // namespace vurn::integrations::automation
