/*
 * Creates staging folders that a later run can recognise as abandoned. claim_new_stage writes a
 * locked record before it makes the folder, so a stage it creates has a record from the start.
 * remove_stale_stages tests each record by trying its lock, compares the target in it, and deletes
 * the stage before the record. The StageClaim in between carries the lock, and its destructor
 * removes the record but not the stage.
 */
#include "platform/files/stage_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "domain/uuid_text.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_tree.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform {
namespace {

constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kRecordBound = 8192;

std::string joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The stage name of a record name "<prefix><uuid>.claim"; empty for any
// other name.
std::string stage_of_record(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kStageClaimSuffix)) return {};
  // With an 8-character prefix and the 6-character suffix, a 50-character name leaves 36 for the
  // UUID.
  const std::string_view uuid = name.substr(prefix.size(), name.size() - prefix.size() - kStageClaimSuffix.size());
  if (uuid.size() != kUuidLength || !domain::is_uuid_text(uuid)) return {};
  return std::string(name.substr(0, name.size() - kStageClaimSuffix.size()));
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text, so the loop continues with the rest.
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The record's text, read from a plain single-link file of this user that
// `fd` holds locked.
std::optional<std::string> record_text(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      static_cast<std::size_t>(st.st_size) > kRecordBound) {
    return std::nullopt;
  }
  std::string text;
  std::array<char, 1024> block{};
  while (true) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(block.data(), static_cast<std::size_t>(got));
    // Checked again while reading, because the file can grow after its size was taken.
    if (text.size() > kRecordBound) return std::nullopt;
  }
  return text;
}

// What a record holds: the target and a line feed.
std::string record_for(std::string_view target) { return std::string(target) + "\n"; }

}  // namespace

StageClaim::~StageClaim() {
  // A moved-from claim has an empty record and must remove nothing.
  if (record_.empty()) return;
  const std::size_t slash = record_.rfind('/');
  // For "/x.claim" the slash is at 0, so one character is kept and the parent is "/" instead of an
  // empty path. The record is unlinked while lock_ is still held, since members are destroyed
  // after this body; no other run can find it unheld and delete the stage.
  auto parent = PrivateDirectory::open(record_.substr(0, slash == 0 ? 1 : slash));
  if (parent) (void)::unlinkat(parent->fd(), record_.substr(slash + 1).c_str(), 0);
}

// The exchange empties the source's record for certain, which a plain string move does not
// promise; otherwise its destructor could unlink the record of the live claim.
StageClaim::StageClaim(StageClaim&& other) noexcept
    : stage_(std::exchange(other.stage_, {})),
      record_(std::exchange(other.record_, {})),
      lock_(std::move(other.lock_)) {}

Result<StageClaim> claim_new_stage(std::string_view parent, std::string_view prefix, std::string_view target) {
  auto uuid = random_uuid_v4();
  if (!uuid) return fail("Cannot create private directory");
  auto folder = PrivateDirectory::open(parent);
  if (!folder) return std::unexpected(folder.error());
  const std::string name = std::string(prefix) + *uuid;
  const std::string record_name = name + std::string(kStageClaimSuffix);
  const int raw = ::openat(folder->fd(), record_name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (raw < 0) return fail("Cannot create private directory");
  UniqueFd lock(raw);
  // Locked before it names the target, so that a reader never sees an
  // unheld record of this run with its target in it.
  if (::flock(lock.get(), LOCK_EX) != 0 || !write_all(lock.get(), record_for(target)) || ::fsync(lock.get()) != 0) {
    (void)::unlinkat(folder->fd(), record_name.c_str(), 0);
    return fail("Cannot create private directory");
  }
  StageClaim claim(joined(parent, name), joined(parent, record_name), std::move(lock));
  // The claim already exists here, so a failure destroys it and its record goes too.
  if (auto ok = create_private_directory(claim.path()); !ok) return std::unexpected(ok.error());
  return claim;
}

Result<void> remove_stale_stages(std::string_view parent, std::string_view prefix, std::string_view target) {
  auto folder = PrivateDirectory::open(parent);
  if (!folder) return std::unexpected(folder.error());
  auto names = list_private_entries(*folder);
  if (!names) return std::unexpected(names.error());
  Result<void> outcome;
  for (const std::string& name : *names) {
    const std::string stage = stage_of_record(name, prefix);
    if (stage.empty()) continue;
    // O_NONBLOCK keeps a FIFO with a matching name from hanging the open; record_text then refuses
    // it as not a regular file.
    const int raw = ::openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (raw < 0) continue;
    UniqueFd record(raw);
    // Held: the run that made it still lives.
    if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) continue;
    const std::optional<std::string> text = record_text(record.get());
    // The line feed is part of the comparison: for target "/a", a record cut short to "/a" does
    // not equal "/a\n" and is left alone.
    if (!text || *text != record_for(target)) continue;
    struct stat st {};
    // A stage that does not exist passes this check and goes on to the removal, as when a run died
    // between writing its record and making the folder.
    if (::fstatat(folder->fd(), stage.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())) {
      continue;
    }
    // The stage goes before its record, so a run that dies in the middle of this leaves the record
    // for the next one to find. The record's lock is held meanwhile, which makes another cleaner
    // skip it.
    if (auto ok = remove_private_tree(joined(parent, stage)); !ok) {
      // Only the first failure is kept, and the remaining records are still processed.
      if (outcome) outcome = std::move(ok);
      continue;
    }
    (void)::unlinkat(folder->fd(), name.c_str(), 0);
  }
  return outcome;
}

}  // namespace vurn::platform
