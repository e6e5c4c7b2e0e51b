#pragma once
// The file-system rules of a package folder and the primitives that inspect
// it without trusting it: its root, the names inside it, held files (open
// read-only, no link followed) with their identity, bounded contents and
// SHA-256, and the set of every file under the root. Nothing here writes to
// the package. Blocking; stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "platform/files/unique_fd.h"

namespace vurn::platform::installation {

inline constexpr std::size_t kPackageNameBound = 240;
inline constexpr std::size_t kPackageSeparatorBound = 11;
inline constexpr int kPackageDepthBound = 12;
inline constexpr std::size_t kPackageEntryBound = 2048;
inline constexpr std::size_t kPackageNamesBound = 1026;
inline constexpr std::size_t kPackageHashBlock = 65536;
inline constexpr std::uint64_t kPackageFileBound = 536870912;

// What a held file is. Another process of the user can still write a held
// file, so the change time (which cannot be set back) is part of it and the
// callers compare identities again at the end.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Relative names in byte order.
using PackageInventory = std::set<std::string>;

// Absolute, resolving to itself exactly, every folder up to "/" a plain one.
Result<void> check_package_root(std::string_view root);
// 1 to 240 bytes, at most 12 "/"-separated components of ASCII letters,
// digits, "-", "." and "_"; no ".", "..", trailing dot or device name.
Result<void> validate_package_relative_path(std::string_view name);
// The path itself (not a link's target) is a directory or a regular file, as
// wanted.
Result<void> check_package_path(std::string_view path, bool want_directory);
// Opens root/name read-only after checking every folder between.
Result<UniqueFd> hold_package_file(std::string_view root, std::string_view name);
Result<FileIdentity> inspect_held_file(int fd);
// The whole file from its first byte, refusing more than `bound` bytes.
Result<std::string> read_held_file(int fd, std::size_t bound);
// 64 lower-case hexadecimal characters.
Result<std::string> hash_held_file(int fd);
// SHA-256 of what is left to read of a file, in blocks of 64 KiB; more than
// `bound` bytes fail with too_large.
enum class DigestFailure { read, too_large };
struct StreamDigest {
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t bytes = 0;
};
std::expected<StreamDigest, DigestFailure> digest_stream(int fd, std::uint64_t bound);

// Every file under the root (empty folders add nothing).
Result<PackageInventory> enumerate_package_inventory(std::string_view root);

// The environment for a child program: of the names a child may inherit,
// in their order, each that this process has, as "NAME=value".
std::vector<std::string> restrict_child_environment();

}  // namespace vurn::platform::installation
