#pragma once
// Environment: the service's VURN_ variables from two places, the launch
// snapshot (fixed at start-up, always wins) and the protected environment
// document, with every write of that document.
//
// Thread-safety: lookups may run on any thread. Writers are serialised by the
// file lock, which a staged write keeps until it commits or rolls back; the
// document lock guards the in-memory values for one lookup or update at a
// time and is always taken after the file lock. An edit of the file from
// outside is not picked up until restart; writes of a variable it changed are
// refused.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "platform/launch_environment.h"
#include "storage/config/breakable_mutex.h"
#include "storage/config/env_document.h"
#include "storage/config/protected_env.h"

namespace vurn::storage {

class StagedEnvWrite;

// Target of the log records of the environment document.
inline constexpr std::string_view kEnvLogTarget = "vurn_desktop_lib::storage::env_file";

// Logged when a staged write could not restore the file.
inline constexpr std::string_view kStagedEnvRollbackFailed =
    "STAGED_ENV_ROLLBACK_FAILED; detail=redacted";

// Receives error-level log records (target, line). Lines never carry values.
using EnvErrorLog = std::function<void(std::string_view target, std::string_view line)>;

// What an immediate write changed, for callers that undo it.
struct EnvChange {
  std::string name;
  std::optional<std::string> file_before;  // absent: there was no file
  std::string file_written;
  std::optional<std::string> value_before;
};

// A second variable written with a staged one (a key's origin variable).
struct EnvSecondVariable {
  std::string name;
  std::optional<std::string> value;  // none removes it
};

class Environment {
 public:
  // Creates the data directory as a private directory and reads its
  // protected document; refuses a data directory that holds only a legacy
  // plaintext document.
  static Result<std::shared_ptr<Environment>> open(std::string_view data_dir,
                                                   platform::LaunchSnapshot launch, EnvCodec codec);

  Environment(std::string document_path, EnvCodec codec, platform::LaunchSnapshot launch,
              EnvValues values);
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // The launch snapshot's value, else the document's.
  std::optional<std::string> get(std::string_view name) const;
  std::optional<std::string> document_value(std::string_view name) const;
  // "process_env", "env_file" (even for a blank value) or none.
  std::optional<std::string_view> origin(std::string_view name) const;
  bool launch_has(std::string_view name) const { return launch_.contains(name); }

  // Writes one variable at once. `expected`, when given, is the value the
  // caller believes current (itself a value or none).
  Result<EnvChange> write_env_document(std::string_view name,
                                       const std::optional<std::optional<std::string>>& expected,
                                       const std::optional<std::string>& value);

  // Writes the file but not the in-memory values, and keeps the file lock in
  // the returned write until it is committed or rolled back. The write must
  // not outlive this environment, and must end on the thread that made it.
  Result<StagedEnvWrite> write_env_credential(std::string_view name,
                                              const std::optional<std::string>& expected,
                                              const std::optional<std::string>& value,
                                              const std::optional<EnvSecondVariable>& second = {});

  // Undoes an immediate write: under the file lock the file goes back to
  // what it was (refused when it no longer holds what the write left, and
  // then memory is left alone), then the value in memory.
  Result<void> restore_change(const EnvChange& change);

  // Sets one variable under the file lock without comparing the file with
  // the values in memory.
  Result<void> update_env_file_locked(std::string_view name, std::string_view value);

  // Replaces the error-level log sink (stderr by default). Set it before the
  // environment is shared.
  void set_error_log(EnvErrorLog log) { error_log_ = std::move(log); }

  const std::string& document_path() const { return document_path_; }

  // Writes one error-level record to the log sink.
  void log_error_line(std::string_view line) const;

 private:
  friend class StagedEnvWrite;
  struct FileState;

  Result<FileState> read_file() const;
  Result<std::optional<std::string>> memory_value(std::string_view name) const;
  Result<std::string> publish(std::string_view text, const std::optional<std::string>& before) const;
  void apply(std::string_view name, const std::optional<std::string>& value);

  const std::string document_path_;
  const EnvCodec codec_;
  const platform::LaunchSnapshot launch_;
  EnvErrorLog error_log_;
  BreakableMutex file_lock_;
  mutable BreakableMutex document_lock_;
  EnvValues values_;
};

// The state of a staged write: the document on disk holds the new value,
// the file lock is held, lookups still see the old value. Dropping a write
// that is still staged restores the file.
class StagedEnvWrite {
 public:
  StagedEnvWrite(StagedEnvWrite&& other) noexcept;
  StagedEnvWrite& operator=(StagedEnvWrite&&) = delete;
  ~StagedEnvWrite();

  // Makes the new values visible and releases the file lock.
  void commit();
  // Restores the file as it was and releases the file lock.
  Result<void> rollback();

  const std::string& name() const { return name_; }
  bool staged() const { return state_ == State::staged; }

 private:
  friend class Environment;
  enum class State { staged, committed, rolled_back, moved };

  StagedEnvWrite(Environment& env, BreakableMutex::Guard lock, std::string name,
                 std::optional<std::string> file_before, std::string file_written,
                 std::optional<std::string> value, std::optional<EnvSecondVariable> second);
  Result<void> restore();
  void require_staged() const;

  Environment* env_;
  std::optional<BreakableMutex::Guard> lock_;
  std::string name_;
  std::optional<std::string> file_before_;
  std::string file_written_;
  std::optional<std::string> value_;
  std::optional<EnvSecondVariable> second_;
  State state_ = State::staged;
};

// The value when present and not blank; none without an environment.
std::optional<std::string> env_value_nonblank(const Environment* env, std::string_view name);

// Refuses relative start-up paths of the core.
Result<void> check_absolute_paths(const std::vector<std::string>& runtime_paths,
                                  const std::optional<std::string>& env_path);

}  // namespace vurn::storage
