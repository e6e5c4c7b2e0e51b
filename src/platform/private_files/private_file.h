#pragma once
// Private files: storage that belongs to the current user alone. Files are
// 0600 (reset on every read) and the directories made here 0700; an existing
// directory is reset to 0700 when asked for by name or when it lies in a
// private root, and elsewhere a write refuses it unless it is owner-only
// already. No operation follows a symbolic link, files with more than one
// link or of another owner are refused, writes go through a temporary file
// and an atomic rename after a byte-for-byte check against what the caller
// last read, and are refused when the file changed in place before the rename.
//
// A path under a registered private root (private_root.h) is opened through
// that root's real path; what an operation refuses is reported for the local
// log (private_refusal.h).
//
// Every operation opens the directories of its path from the root down and
// works relative to those descriptors, and checks that the path still leads
// to them before it publishes or removes anything. The layer keeps no lock
// and, apart from the registered roots, no state: callers that write one file
// from several threads serialise those writes themselves. All calls block
// and may run on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/error.h"
#include "platform/files/unique_fd.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform {

// The largest content written, compared or read: 8 MiB.
inline constexpr std::size_t kPrivateFileBound = 8u * 1024 * 1024;

// Prefix of the temporary file a write creates next to its target.
inline constexpr std::string_view kPrivateTempPrefix = ".vurn-write-";

// A write's refusal when the file is not what the caller expected.
inline constexpr std::string_view kPrivateFileChangedText = "Private file changed externally; reload before saving";

// The current user, as owner of every private file and directory.
struct PrivateOwner {
  unsigned uid = 0;
};
PrivateOwner private_security_descriptor();

// Refuses an object owned by another user, then makes it owner-only
// (0700 for a directory, 0600 for anything else).
Result<void> restrict_private_file_acl(int fd, const PrivateOwner& owner);

// Accepts a directory when one is wanted, else a regular file with one link.
Result<void> check_private_file_identity(int fd, bool want_directory);

// Reads an open file whole, refusing more than `bound` bytes.
Result<std::string> read_private_file(int fd, std::size_t bound);

// New content in a flushed temporary file of a PrivateDirectory, not yet in
// place (PrivateDirectory::stage); removed when dropped unpublished. Must
// not outlive the directory it was staged in.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept = default;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

 private:
  friend class PrivateDirectory;
  StagedFile(int dir, std::string name, UniqueFd fd) : dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}

  int dir_ = -1;
  std::string name_;
  UniqueFd fd_;  // open and locked until published or dropped
};

// A temporary file of a PrivateDirectory made ahead of the content it will
// hold (PrivateDirectory::prepare): created, locked, checked, filled with
// placeholder bytes and written back. A stage() of as many bytes into it
// overwrites blocks already on disk, so that its flush records no new file
// metadata and takes about half as long. Removed when dropped unused. Must
// not outlive the directory it was made in.
class SpareFile {
 public:
  SpareFile(SpareFile&& other) noexcept = default;
  SpareFile& operator=(SpareFile&&) = delete;

 private:
  friend class PrivateDirectory;
  SpareFile(StagedFile file, std::size_t size) : file_(std::move(file)), size_(size) {}

  StagedFile file_;
  std::size_t size_ = 0;
};

// The file a publish() put in place, still open. Given to the next publish()
// of the same name, it is read and checked through this descriptor instead
// of being opened again.
class PlacedFile {
 public:
  PlacedFile(PlacedFile&& other) noexcept = default;
  PlacedFile& operator=(PlacedFile&& other) noexcept = default;

 private:
  friend class PrivateDirectory;
  explicit PlacedFile(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

// What a publish() did: the file now in place, and the one it replaced,
// still open (invalid when there was none). The last close of a replaced
// file frees it on disk, which can take as long as a flush; the caller
// closes it where that matters least.
struct Placement {
  PlacedFile placed;
  UniqueFd replaced;
};

// The open directory chain of one private directory, root first. The
// operations take a plain name inside that directory.
class PrivateDirectory {
 public:
  // Opens every directory of `path` without following links. path() is the
  // path opened: under a private root, through the root's real path.
  static Result<PrivateDirectory> open(std::string_view path);

  Result<std::optional<std::string>> read(std::string_view name, std::size_t bound) const;
  // `expected` is the caller's last view: absent when it saw no file.
  Result<void> write(std::string_view name, std::string_view content,
                     const std::optional<std::string>& expected) const;
  Result<void> remove(std::string_view name, std::string_view expected) const;
  Result<UniqueFd> open_log(std::string_view name) const;

  // As write(), for a directory kept open across many writes of its files:
  // the temporary files that crashed writes left are not looked for (call
  // remove_stale_temp_files() once, after opening), and of the chain only
  // the directory itself is checked to still have its name in its parent.
  Result<void> replace(std::string_view name, std::string_view content,
                       const std::optional<std::string>& expected) const;
  void remove_stale_temp_files() const;
  // replace() in two steps, so that the slow flush of the new content can
  // overlap other work: stage() writes it to a new temporary file and
  // flushes it (any thread); publish() then puts it in place as replace()
  // would, or refuses as replace() would and drops it.
  Result<StagedFile> stage(std::string_view content) const;
  // `count` spares for later stage()s of `size` bytes (any thread), and such
  // a stage: the content is written over the spare's placeholder bytes, or
  // into a new temporary file when the spare's name no longer leads to it.
  Result<std::vector<SpareFile>> prepare(std::size_t size, std::size_t count) const;
  Result<StagedFile> stage(std::string_view content, SpareFile spare) const;
  Result<Placement> publish(StagedFile staged, std::string_view name,
                            const std::optional<std::string>& expected) const;
  // publish() over the file the caller's last publish() of `name` placed,
  // which the name must still lead to.
  Result<Placement> publish(StagedFile staged, std::string_view name, PlacedFile last,
                            const std::optional<std::string>& expected) const;

  // Fails when a directory of the path was moved, removed or replaced since
  // the chain was opened.
  Result<void> verify() const;

  const PrivatePath& path() const { return path_; }
  int fd() const { return chain_.back().get(); }

 private:
  PrivateDirectory(PrivatePath path, std::vector<UniqueFd> chain)
      : path_(std::move(path)), chain_(std::move(chain)) {}

  // The operations themselves; the public ones report what they refused.
  static Result<PrivateDirectory> open_chain(std::string_view path);
  Result<std::optional<std::string>> read_entry(std::string_view name, std::size_t bound) const;
  Result<void> write_entry(std::string_view name, std::string_view content,
                           const std::optional<std::string>& expected, bool held) const;
  struct CheckedTarget;
  static Result<CheckedTarget> check_target(int dir, const std::string& name,
                                            const std::optional<std::string>& expected);
  static Result<CheckedTarget> check_open_target(UniqueFd file, const std::optional<std::string>& expected);
  static Result<CheckedTarget> check_placed_target(int dir, const std::string& name, UniqueFd file,
                                                   const std::optional<std::string>& expected);
  Result<Placement> put_in_place(StagedFile staged, const std::string& name, CheckedTarget target,
                                 bool held) const;
  Result<StagedFile> stage_entry(std::string_view content) const;
  Result<StagedFile> new_temp_file() const;
  Result<StagedFile> stage_spare_entry(std::string_view content, SpareFile spare) const;
  Result<Placement> publish_entry(StagedFile staged, std::string_view name, std::optional<PlacedFile> last,
                                  const std::optional<std::string>& expected) const;
  Result<void> verify_leaf() const;
  Result<void> remove_entry(std::string_view name, std::string_view expected) const;
  Result<UniqueFd> open_log_entry(std::string_view name) const;
  std::string entry_text(std::string_view name) const;

  PrivatePath path_;
  std::vector<UniqueFd> chain_;
};

Result<void> create_private_directory(std::string_view path);

// The content, or absent when the file or its directory does not exist.
// Reading never creates anything.
Result<std::optional<std::string>> read_private_file_in(std::string_view path,
                                                        std::size_t bound);

Result<void> write_private_file(std::string_view path, std::string_view content,
                                const std::optional<std::string>& expected);

Result<void> remove_private_file(std::string_view path, std::string_view expected);

// Opens (creating when missing) a log file for appending.
Result<UniqueFd> open_private_log_file(std::string_view path);

// Sets the process umask to 077, so that files other libraries create (the
// database and its journals) are owner-only too.
void use_private_umask();

}  // namespace vurn::platform
