/*
 * Keeps the managed environment document in two forms, the encoded file and the parsed values in
 * memory, behind the fixed launch variables that win over both. A writer takes the file lock,
 * compares, edits the decoded text, checks that it reads back, and writes the file before memory
 * changes. The document lock is taken after the file lock and only briefly, so readers do not wait
 * for file access. A direct write updates memory at once; a staged one keeps the file lock and
 * leaves memory alone until commit, and otherwise puts the file back.
 */
#include "storage/config/environment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/private_files/private_file.h"
#include "platform/protection/secure_wipe.h"
#include "platform/utf8_scan.h"

namespace vurn::storage {
namespace {

constexpr const char* kFileLockBroken = "环境文件正在保存";
constexpr const char* kDocumentLockBroken = "环境配置不可用";
constexpr const char* kCredentialConflict = "CONFIGURATION_CONFLICT: Credential changed before saving";

// Returns a copy, so the result stays valid after the caller releases the document lock.
std::optional<std::string> lookup(const EnvValues& values, std::string_view name) {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// Whether `text` reads each name back as exactly its new value (or absent).
bool reads_back(std::string_view text, std::string_view name, const std::optional<std::string>& value,
                const std::optional<EnvSecondVariable>& second = {}) {
  auto parsed = parse_env_document(text);
  if (!parsed) return false;
  if (lookup(*parsed, name) != value) return false;
  return !second || lookup(*parsed, second->name) == second->value;
}

// Puts the document file back as it was before a write that left `written`.
Result<void> restore_document_file(const std::string& path, const std::optional<std::string>& before,
                                   std::string_view written) {
  // If there was no file before, the undo is to remove the new one, not to leave an empty one
  // behind.
  if (!before) return platform::remove_private_file(path, written);
  return platform::write_private_file(path, *before, std::string(written));
}

}  // namespace

// The document file as read under the file lock.
struct Environment::FileState {
  std::optional<std::string> bytes;  // absent: no file
  // The decoded form of bytes. It holds credentials in plain text, hence the wipe in the
  // destructor.
  std::string text;

  FileState() = default;
  FileState(FileState&&) = default;
  ~FileState() { platform::secure_wipe(text); }
};

Environment::Environment(std::string document_path, EnvCodec codec,
                         platform::LaunchSnapshot launch, EnvValues values)
    : document_path_(std::move(document_path)),
      codec_(std::move(codec)),
      launch_(std::move(launch)),
      error_log_([](std::string_view target, std::string_view line) {
        // The views need not end in a null character, so the lengths are passed as precisions.
        std::fprintf(stderr, "ERROR %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                     static_cast<int>(line.size()), line.data());
      }),
      values_(std::move(values)) {}

Result<std::shared_ptr<Environment>> Environment::open(std::string_view data_dir,
                                                       platform::LaunchSnapshot launch,
                                                       EnvCodec codec) {
  if (auto ok = platform::create_private_directory(data_dir); !ok) {
    return std::unexpected(ok.error());
  }
  const std::string dir(data_dir);
  const std::string path = dir + "/" + std::string(kProtectedEnvFile);
  auto bytes = platform::read_private_file_in(path, kProtectedEnvBound);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) {
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link under the old name counts as
    // present and stops the start.
    const auto legacy = std::filesystem::symlink_status(dir + "/" + std::string(kLegacyEnvFile), ignored);
    if (std::filesystem::exists(legacy)) {
      return fail("Legacy plaintext environment requires an explicit Windows migration; nothing imported");
    }
  }
  auto text = read_env_document(codec, *bytes);
  if (!text) return std::unexpected(text.error());
  // Set up before parsing so that the plain text is wiped on the error return as well.
  platform::WipeOnExit wipe(*text);
  auto values = parse_env_document(*text);
  if (!values) return std::unexpected(values.error());
  return std::make_shared<Environment>(path, std::move(codec), std::move(launch),
                                       std::move(*values));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  // A launch variable set to an empty string is still found here and hides the document's value.
  if (auto launched = lookup(launch_, name)) return launched;
  return document_value(name);
}

std::optional<std::string> Environment::document_value(std::string_view name) const {
  auto guard = document_lock_.lock(kDocumentLockBroken);
  // A broken lock looks like an absent variable here; writers use memory_value, which reports it
  // as an error instead.
  if (!guard) return std::nullopt;
  return lookup(values_, name);
}

std::optional<std::string_view> Environment::origin(std::string_view name) const {
  if (launch_has(name)) return "process_env";
  if (document_value(name)) return "env_file";
  return std::nullopt;
}

// Takes no lock itself: the caller holds the file lock, so that the bytes read are still the ones
// its later write replaces.
Result<Environment::FileState> Environment::read_file() const {
  FileState state;
  auto bytes = platform::read_private_file_in(document_path_, kProtectedEnvBound);
  if (!bytes) return std::unexpected(bytes.error());
  state.bytes = std::move(*bytes);
  auto text = read_env_document(codec_, state.bytes);
  if (!text) return std::unexpected(text.error());
  state.text = std::move(*text);
  return state;
}

Result<std::optional<std::string>> Environment::memory_value(std::string_view name) const {
  auto guard = document_lock_.lock(kDocumentLockBroken);
  if (!guard) return std::unexpected(guard.error());
  return lookup(values_, name);
}

// Changes only the file; the caller updates memory afterwards. The encoded bytes are returned
// because an undo needs to know exactly what was written.
Result<std::string> Environment::publish(std::string_view text,
                                         const std::optional<std::string>& before) const {
  auto bytes = encode_env_document(codec_, text);
  if (!bytes) return bytes;
  if (auto ok = platform::write_private_file(document_path_, *bytes, before); !ok) {
    return std::unexpected(ok.error());
  }
  return bytes;
}

// The caller holds the document lock. Removing a name that is absent does nothing.
void Environment::apply(std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    values_.insert_or_assign(std::string(name), *value);
  } else if (auto found = values_.find(name); found != values_.end()) {
    values_.erase(found);
  }
}

void Environment::log_error_line(std::string_view line) const {
  if (error_log_) error_log_(kEnvLogTarget, line);
}

Result<EnvChange> Environment::write_env_document(
    std::string_view name, const std::optional<std::optional<std::string>>& expected,
    const std::optional<std::string>& value) {
  auto file_guard = file_lock_.lock(kFileLockBroken);
  if (!file_guard) return std::unexpected(file_guard.error());
  // The launch value would go on hiding whatever was written, so the write is refused instead of
  // having no visible effect.
  if (launch_has(name)) return fail(std::string(name) + " 由进程环境覆盖；未修改 .env");
  auto file = read_file();
  if (!file) return std::unexpected(file.error());
  auto current = memory_value(name);
  if (!current) return std::unexpected(current.error());
  // The outer optional says whether to compare at all, the inner one what to expect: no outer
  // value skips the check, while an outer value holding none demands that the variable is absent.
  if (expected && *expected != *current) return fail(kCredentialConflict);
  auto on_disk = parse_env_document(file->text);
  if (!on_disk) return std::unexpected(on_disk.error());
  // Memory has the value from the last load or write. If it says a and the file now says b,
  // someone edited the file meanwhile, and saving would silently discard that edit.
  if (lookup(*on_disk, name) != *current) {
    return fail("CONFIGURATION_FILE_CHANGED: Restart the Service and reload the edited configuration");
  }
  auto edited = set_env_variable(file->text, name, value);
  if (!edited) return std::unexpected(edited.error());
  platform::WipeOnExit wipe(*edited);
  // Checked while the file is still untouched, so a failure here needs no undo.
  if (!reads_back(*edited, name, value)) return fail("环境变量编码校验失败");
  auto written = publish(*edited, file->bytes);
  if (!written) return std::unexpected(written.error());
  auto guard = document_lock_.lock(kDocumentLockBroken);
  if (!guard) return std::unexpected(guard.error());
  apply(name, value);
  // Carries the file bytes and the value from before, which restore_change needs. The file lock
  // ends with this call, so other writers may come before that undo.
  return EnvChange{std::string(name), std::move(file->bytes), std::move(*written),
                   std::move(*current)};
}

Result<StagedEnvWrite> Environment::write_env_credential(
    std::string_view name, const std::optional<std::string>& expected,
    const std::optional<std::string>& value, const std::optional<EnvSecondVariable>& second) {
  auto file_guard = file_lock_.lock(kFileLockBroken);
  if (!file_guard) return std::unexpected(file_guard.error());
  if (launch_has(name)) return fail("Credential is controlled by the launch environment");
  auto current = memory_value(name);
  if (!current) return std::unexpected(current.error());
  // Here none always means that the variable must be absent; there is no way to skip the
  // comparison.
  if (*current != expected) return fail(kCredentialConflict);
  auto file = read_file();
  if (!file) return std::unexpected(file.error());
  auto on_disk = parse_env_document(file->text);
  if (!on_disk) return std::unexpected(on_disk.error());
  if (lookup(*on_disk, name) != *current) {
    return fail("CONFIGURATION_FILE_CHANGED: Restart the Service and reload before saving");
  }
  auto edited = set_env_variable(file->text, name, value);
  if (!edited) return std::unexpected(edited.error());
  platform::WipeOnExit wipe(*edited);
  if (second) {
    // The second edit starts from the result of the first, so a single file write covers both
    // variables.
    auto both = set_env_variable(*edited, second->name, second->value);
    if (!both) return std::unexpected(both.error());
    // Wiped before the assignment, which may release the old buffer with the credential still in
    // it.
    platform::secure_wipe(*edited);
    *edited = std::move(*both);
  }
  if (!reads_back(*edited, name, value, second)) return fail("环境变量编码校验失败；未保存");
  auto written = publish(*edited, file->bytes);
  if (!written) return std::unexpected(written.error());
  // The file lock moves into the result and keeps other writers out until commit, rollback or
  // destruction. Readers still get the old value from memory.
  return StagedEnvWrite(*this, std::move(*file_guard), std::string(name), std::move(file->bytes),
                        std::move(*written), value, second);
}

Result<void> Environment::restore_change(const EnvChange& change) {
  auto file_guard = file_lock_.lock(kFileLockBroken);
  if (!file_guard) return std::unexpected(file_guard.error());
  // The file goes first: if it cannot be put back, memory keeps the changed value.
  if (auto restored = restore_document_file(document_path_, change.file_before, change.file_written); !restored) {
    return restored;
  }
  auto guard = document_lock_.lock(kDocumentLockBroken);
  if (!guard) return std::unexpected(guard.error());
  apply(change.name, change.value_before);
  return {};
}

// Takes no expected value and does not compare the file with memory, so it replaces whatever the
// file holds for this name. Other lines are taken from the file as it is now.
Result<void> Environment::update_env_file_locked(std::string_view name, std::string_view value) {
  auto file_guard = file_lock_.lock(kFileLockBroken);
  if (!file_guard) return std::unexpected(file_guard.error());
  if (launch_has(name)) {
    return fail(std::string(name) + " 由进程环境覆盖；未修改 .env，请在启动环境中调整");
  }
  auto file = read_file();
  if (!file) return std::unexpected(file.error());
  const std::optional<std::string> new_value{std::string(value)};
  auto edited = set_env_variable(file->text, name, new_value);
  if (!edited) return std::unexpected(edited.error());
  platform::WipeOnExit wipe(*edited);
  if (!reads_back(*edited, name, new_value)) return fail("环境变量编码校验失败；未保存");
  if (auto written = publish(*edited, file->bytes); !written) {
    return std::unexpected(written.error());
  }
  auto guard = document_lock_.lock(kDocumentLockBroken);
  if (!guard) return std::unexpected(guard.error());
  apply(name, new_value);
  return {};
}

StagedEnvWrite::StagedEnvWrite(Environment& env, BreakableMutex::Guard lock, std::string name,
                               std::optional<std::string> file_before, std::string file_written,
                               std::optional<std::string> value,
                               std::optional<EnvSecondVariable> second)
    : env_(&env),
      lock_(std::move(lock)),
      name_(std::move(name)),
      file_before_(std::move(file_before)),
      file_written_(std::move(file_written)),
      value_(std::move(value)),
      second_(std::move(second)) {}

StagedEnvWrite::StagedEnvWrite(StagedEnvWrite&& other) noexcept
    : env_(other.env_),
      lock_(std::move(other.lock_)),
      name_(std::move(other.name_)),
      file_before_(std::move(other.file_before_)),
      file_written_(std::move(other.file_written_)),
      value_(std::move(other.value_)),
      second_(std::move(other.second_)),
      state_(std::exchange(other.state_, State::moved)) {
  other.lock_.reset();
}

StagedEnvWrite::~StagedEnvWrite() {
  // A write that was neither committed nor rolled back is undone here. The file lock is a member
  // and is released only after this body, so the undo still runs under it.
  if (state_ != State::staged) return;
  if (!restore()) env_->log_error_line(kStagedEnvRollbackFailed);
  state_ = State::rolled_back;
}

// Finishing a write twice, or using one that was moved from, is a programming error and ends the
// process.
void StagedEnvWrite::require_staged() const {
  if (state_ == State::staged) return;
  std::fputs("Staged write exists\n", stderr);
  std::abort();
}

void StagedEnvWrite::commit() {
  require_staged();
  {
    // The file already holds the new value and commit has no way to report a failure, so memory is
    // brought in line even when the lock is broken.
    auto guard = env_->document_lock_.lock_even_if_broken();
    env_->apply(name_, value_);
    if (second_) env_->apply(second_->name, second_->value);
  }
  state_ = State::committed;
  // Released only after memory matches the file. A writer let in earlier would find the two
  // different and report an outside edit that never happened.
  lock_.reset();
}

Result<void> StagedEnvWrite::rollback() {
  require_staged();
  auto restored = restore();
  // Set even when the restore failed, so the destructor does not try again; the caller gets the
  // error instead. Memory was never changed and needs no undo.
  state_ = State::rolled_back;
  lock_.reset();
  return restored;
}

Result<void> StagedEnvWrite::restore() {
  return restore_document_file(env_->document_path_, file_before_, file_written_);
}

std::optional<std::string> env_value_nonblank(const Environment* env, std::string_view name) {
  if (env == nullptr) return std::nullopt;
  auto value = env->get(name);
  if (!value || platform::is_blank(*value)) return std::nullopt;
  // Returned as stored: blanks around a nonblank value are not trimmed.
  return value;
}

Result<void> check_absolute_paths(const std::vector<std::string>& runtime_paths,
                                  const std::optional<std::string>& env_path) {
  for (const std::string& path : runtime_paths) {
    // Only the leading slash is tested, so an empty path is refused and nothing is looked up on
    // disk.
    if (!path.starts_with('/')) return fail("Runtime paths must be absolute");
  }
  if (env_path && !env_path->starts_with('/')) return fail("Environment path must be absolute");
  return {};
}

}  // namespace vurn::storage
