/*
 * Examines a package folder by what the file system reports at the time of use, and gives callers
 * an open descriptor to work on instead of a path. A name passes the textual rules first, then its
 * folders are examined by path, then the file is opened component by component and the descriptor
 * itself is examined. Reading or hashing a held file leaves it at offset zero on success, so those
 * calls can follow one another, while the plain digest stream starts at the current offset and
 * does not rewind. The selection of a child's environment is independent of all this.
 */
#include "platform/installation/package_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "domain/installation/value_forms.h"
#include "domain/text/utf8.h"
#include "platform/files/canonical_path.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform::installation {
namespace {

// A variable reaches the child when its name is in this table or the next one, and the tables'
// order is the order of the result. A name this process does not have is skipped, so names foreign
// to the platform do no harm.
constexpr std::array<std::string_view, 21> kChildVariables = {
    "HOME",    "USER",       "LOGNAME",     "PATH",    "SHELL",        "TMPDIR", "LANG",
    "LC_ALL",  "LC_CTYPE",   "LC_MESSAGES", "LC_TIME", "LC_NUMERIC",   "__CF_USER_TEXT_ENCODING",
    "SystemRoot", "WINDIR",  "USERPROFILE", "APPDATA", "LOCALAPPDATA", "COMSPEC", "TEMP", "TMP"};
// The session of the user, which a child on this platform needs as well,
// with the trust store OpenSSL is pointed at: a child verifies the package
// catalog against the same authorities as its starter.
constexpr std::array<std::string_view, 12> kSessionVariables = {
    "XDG_RUNTIME_DIR", "XDG_DATA_HOME",   "XDG_CONFIG_HOME",          "XDG_SESSION_ID",
    "DISPLAY",         "XAUTHORITY",      "WAYLAND_DISPLAY",          "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS", "PULSE_SERVER", "SSL_CERT_FILE", "SSL_CERT_DIR"};

// The ranges are spelled out so that the answer does not depend on the locale, and bytes of 128
// and above are refused.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Folding A to Z is enough here, because is_name_char admits no letters outside ASCII.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, before the first dot, any case.
bool is_device_name(std::string_view component) {
  // "NUL.tar.gz" has the stem "NUL" and counts as a device, while "console.txt" has the stem
  // "console" and does not. Without a dot, find gives npos and the whole component is the stem.
  const std::string_view stem = component.substr(0, component.find('.'));
  for (std::string_view name : {"con", "prn", "aux", "nul"}) {
    if (equals_ignoring_case(stem, name)) return true;
  }
  // The length test comes first, which makes stem[3] valid to read. "COM1" matches; "COM0" and the
  // five-character "COM10" do not.
  return stem.size() == 4 && (equals_ignoring_case(stem.substr(0, 3), "com") ||
                              equals_ignoring_case(stem.substr(0, 3), "lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Device and inode tell which file it is; the size and the two times tell whether it was altered.
// hash_held_file relies on both when it compares two of these.
FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),  st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,                       st.st_ctim.tv_nsec};
}

// With a stat taken without following links, a link is neither kind and fails whichever is wanted.
Result<void> check_kind(const struct stat& st, bool want_directory) {
  const bool matches = want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  if (!matches) return fail("Package path type or alias is invalid");
  return {};
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives "/" again, so a loop that climbs with this must
// stop at "/" itself. A path without a slash gives an empty string.
std::string parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// Opens root/name one component at a time, never following a link.
Result<UniqueFd> open_below(std::string_view root, std::string_view name) {
  constexpr std::string_view kCannotHold = "Cannot hold package file for verification";
  // O_NOFOLLOW covers just the last component of root. The folders above it are the subject of
  // check_package_root.
  UniqueFd dir(::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return fail(std::string(kCannotHold));
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string component(name.substr(start, slash == std::string_view::npos ? name.npos : slash - start));
    if (slash == std::string_view::npos) {
      // Non-blocking so that a FIFO put in the file's place cannot stall
      // the open; the checks after it refuse anything but a regular file.
      UniqueFd file(::openat(dir.get(), component.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file.valid()) return fail(std::string(kCannotHold));
      // The flag was needed for the open alone; clearing it gives later reads ordinary blocking
      // behaviour.
      const int flags = ::fcntl(file.get(), F_GETFL);
      if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(std::string(kCannotHold));
      }
      return file;
    }
    // Each folder is opened relative to the descriptor of the one before, so renaming a parent
    // meanwhile cannot redirect the rest of the name. For "lib/a.bin", "lib" is opened here, start
    // becomes 4, and the next round opens "a.bin" as the file. The parent's descriptor is replaced
    // after this open, which still needs it.
    UniqueFd next(::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(std::string(kCannotHold));
    dir = std::move(next);
    start = slash + 1;
  }
}

// lseek returns the new offset, or -1 on failure, so one comparison with 0 covers both.
Result<void> rewind(int fd, std::string_view failure) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(std::string(failure));
  return {};
}

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// closedir also closes the descriptor that fdopendir took over, so it must not be closed a second
// time.
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// One Walk is shared by all levels of the recursion, which makes its bounds apply to the whole
// tree. Folders and files both add to entries, but names holds files alone. The root must carry no
// trailing slash.
struct Walk {
  std::string root;
  std::size_t entries = 0;
  PackageInventory names;
};

Result<void> walk(Walk& state, const std::string& dir, int depth) {
  // The root has depth 0, so a folder at depth 12 is still listed and one at 13 fails. A file
  // directly in a folder at depth 12 would have 12 separators, and the limit of 11 in the name
  // rules refuses it.
  if (depth > kPackageDepthBound) return fail("Package nesting exceeds its bound");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::unique_ptr<DIR, DirClose> listing(fd < 0 ? nullptr : ::fdopendir(fd));
  if (!listing) {
    // If fdopendir fails, the descriptor has not been taken over and is still this function's to
    // close.
    if (fd >= 0) ::close(fd);
    return fail("Cannot enumerate package inventory");
  }
  while (true) {
    // readdir returns null both at the end and on an error, and errno alone tells them apart. The
    // calls in the loop body may set it, so it is cleared before each read.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno != 0) return fail("Invalid package entry");
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Counting comes before the kind is known, so a tree of nothing but empty folders is bounded
    // as well.
    if (++state.entries > kPackageEntryBound) return fail("Package directory inventory exceeds its bound");
    struct stat st {};
    // A link is described as itself, not as its target. It therefore takes the file branch below,
    // where check_package_path refuses it.
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("Cannot inspect package entry");
    }
    const std::string path = join(dir, name);
    if (S_ISDIR(st.st_mode)) {
      if (auto ok = check_package_path(path, true); !ok) return ok;
      if (auto ok = walk(state, path, depth + 1); !ok) return ok;
      continue;
    }
    if (auto ok = check_package_path(path, false); !ok) return ok;
    // For the root "/pkg", "/pkg/a" has its slash at index 4 and yields "a" from index 5, while
    // "/pkgs/a" has an "s" there and is refused. The length test keeps the relative name from
    // being empty.
    if (!path.starts_with(state.root) || path.size() <= state.root.size() + 1 ||
        path[state.root.size()] != '/') {
      return fail("Package entry escapes root");
    }
    const std::string relative = path.substr(state.root.size() + 1);
    if (!domain::text::is_valid_utf8(relative)) return fail("Package names must be Unicode");
    if (auto ok = validate_package_relative_path(relative); !ok) return ok;
    // A name that is already in the set and one beyond the bound share this failure.
    if (!state.names.insert(relative).second || state.names.size() > kPackageNamesBound) {
      return fail("Package inventory exceeds its bound");
    }
  }
}

}  // namespace

Result<void> check_package_root(std::string_view root) {
  if (!root.starts_with('/')) return fail("Package root must be absolute");
  auto canonical = canonical_path(root, "Package root unavailable");
  if (!canonical) return std::unexpected(canonical.error());
  if (auto ok = validate_private_path(root); !ok) return ok;
  // A path that passes through a link, or is spelled differently from its canonical form, differs
  // here even though it resolves.
  if (*canonical != root) return fail("Package root must not follow aliases");
  // For "/opt/pkg" this checks "/opt/pkg", "/opt" and "/". Because parent_of("/") is "/" again,
  // the step turns it into an empty string to end the loop.
  for (std::string dir(root); !dir.empty(); dir = dir == "/" ? std::string() : parent_of(dir)) {
    if (auto ok = check_package_path(dir, true); !ok) return ok;
  }
  return {};
}

Result<void> validate_package_relative_path(std::string_view name) {
  std::size_t separators = 0;
  for (char c : name) separators += c == '/';
  if (name.empty() || name.size() > kPackageNameBound || separators > kPackageSeparatorBound) {
    return fail("Invalid package relative path");
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view component =
        name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    // An empty component comes from a leading, doubled or trailing slash, so absolute names fail
    // here too. Windows drops a trailing dot, which would make "a." and "a" the same file there.
    bool plain = !component.empty() && component != "." && component != ".." && !component.ends_with('.');
    for (char c : component) plain = plain && is_name_char(c);
    if (!plain || is_device_name(component)) return fail("Package path is ambiguous or escapes its root");
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

Result<void> check_package_path(std::string_view path, bool want_directory) {
  if (auto ok = validate_private_path(path); !ok) return ok;
  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) != 0) return fail("Package path unavailable");
  return check_kind(st, want_directory);
}

Result<UniqueFd> hold_package_file(std::string_view root, std::string_view name) {
  if (auto ok = validate_package_relative_path(name); !ok) return std::unexpected(ok.error());
  const std::string path = join(root, name);
  std::string dir = parent_of(path);
  if (dir.empty()) return fail("Missing package parent");
  // The climb runs from the file's folder up to the root, both included. Stopping at "/" as well
  // ends the loop even if the root is never matched.
  while (true) {
    if (auto ok = check_package_path(dir, true); !ok) return std::unexpected(ok.error());
    if (domain::installation::same_path(dir, root) || dir == "/") break;
    dir = parent_of(dir);
  }
  if (auto ok = check_package_path(path, false); !ok) return std::unexpected(ok.error());
  // The file system can change after the checks by path, so open_below applies the no-link rule
  // again while opening, and inspect_held_file then examines the file that was really obtained.
  auto file = open_below(root, name);
  if (!file) return file;
  if (auto identity = inspect_held_file(file->get()); !identity) return std::unexpected(identity.error());
  return file;
}

Result<FileIdentity> inspect_held_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot inspect held package file");
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return fail("Package entry must be a regular file");
  // A link count above 1 means that the same content can be reached and written under another
  // name; a count of 0 means that the file has been deleted.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail("Unsafe package file identity");
  return identity_of(st);
}

Result<std::string> read_held_file(int fd, std::size_t bound) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Package file unavailable");
  if (static_cast<std::uint64_t>(st.st_size) > bound) return fail("Package metadata exceeds its bound");
  // The spare byte exposes growth after the size check: with a bound of 100, a file that now has
  // 101 bytes or more fills the buffer and is refused, while exactly 100 passes.
  std::string bytes(bound + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + total, bytes.size() - total, static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Cannot read package metadata");
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > bound) return fail("Package metadata exceeds its bound");
  bytes.resize(total);
  // pread ignores the offset and does not move it, so this undoes whatever an earlier read left
  // and lets hashing start at the first byte.
  if (auto ok = rewind(fd, "Cannot rewind package metadata"); !ok) return std::unexpected(ok.error());
  return bytes;
}

std::expected<StreamDigest, DigestFailure> digest_stream(int fd, std::uint64_t bound) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    // The read failure also stands for errors of the digest library, so callers can tell just an
    // excessive size from the rest.
    return std::unexpected(DigestFailure::read);
  }
  std::vector<char> block(kPackageHashBlock);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(DigestFailure::read);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Testing inside the loop stops a file that keeps growing. A total equal to the bound still
    // passes.
    if (total > bound) return std::unexpected(DigestFailure::too_large);
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(DigestFailure::read);
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::unexpected(DigestFailure::read);
  // Each byte gives two digits, high half first: 0xA7 becomes "a7". The 32 bytes of SHA-256 give
  // 64 characters.
  constexpr char kHex[] = "0123456789abcdef";
  StreamDigest out{{}, total};
  for (unsigned int i = 0; i < length; ++i) {
    out.sha256 += kHex[digest[i] >> 4];
    out.sha256 += kHex[digest[i] & 15];
  }
  return out;
}

Result<std::string> hash_held_file(int fd) {
  // The descriptor must stand at offset zero on entry, since the digest starts wherever it is.
  auto before = inspect_held_file(fd);
  if (!before) return std::unexpected(before.error());
  auto digest = digest_stream(fd, kPackageFileBound);
  if (!digest) {
    return fail(digest.error() == DigestFailure::too_large ? "Package file exceeds its size bound"
                                                           : "Cannot hash package file");
  }
  if (auto ok = rewind(fd, "Cannot rewind package file"); !ok) return std::unexpected(ok.error());
  auto after = inspect_held_file(fd);
  if (!after) return std::unexpected(after.error());
  // Equal identities show no change during the reading, and the byte count shows that the whole
  // file was digested: starting at offset 10 of a 100-byte file would count 90 and fail.
  if (*after != *before || digest->bytes != before->size) return fail("Package changed during hashing");
  return std::move(digest->sha256);
}

Result<PackageInventory> enumerate_package_inventory(std::string_view root) {
  // Trailing slashes are removed next because walk expects a "/" right after the root: "/pkg//"
  // becomes "/pkg", and a lone "/" is kept.
  Walk state{std::string(root), 0, {}};
  while (state.root.size() > 1 && state.root.ends_with('/')) state.root.pop_back();
  if (auto ok = walk(state, state.root, 0); !ok) return std::unexpected(ok.error());
  return std::move(state.names);
}

std::vector<std::string> restrict_child_environment() {
  std::vector<std::string> environment;
  auto pass = [&](std::string_view name) {
    const std::string key(name);
    // A variable that is set but empty is passed on as "NAME=", while an unset one is left out.
    if (const char* value = std::getenv(key.c_str())) environment.push_back(key + "=" + value);
  };
  for (std::string_view name : kChildVariables) pass(name);
  for (std::string_view name : kSessionVariables) pass(name);
  return environment;
}

}  // namespace vurn::platform::installation
