/*
 * Checks that the role file beside a program names the wanted role and this build, and that the
 * program's bytes still have the recorded digest. check_runtime_role reads the role file within
 * its bound, parses it, compares its identity and only then hashes the executable, so a wrong role
 * or build is reported without reading the whole program. Both files are opened once, and type,
 * size and content are all taken from that one descriptor.
 */
#include "platform/installation/runtime_role.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "domain/build_info.h"
#include "domain/installation/record_text.h"
#include "domain/installation_contract.h"
#include "platform/files/unique_fd.h"
#include "platform/installation/package_files.h"
#include "platform/installation/package_manifest.h"

namespace vurn::platform::installation {
namespace {

using domain::json::Value;

// These helpers take the result of find() directly: a null pointer, meaning a missing member,
// compares as false.
bool is_string(const Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }
bool is_bool(const Value* v, bool b) { return v && v->is_bool() && v->as_bool() == b; }
// Only the unsigned kind counts, so "1" as a string or a negative number does not match.
bool is_integer(const Value* v, std::uint64_t n) {
  return v && v->kind() == Value::Kind::kUnsigned && v->as_unsigned() == n;
}

// Opens a file itself: a link is told apart from a missing file, so that it
// gets the type message of its step.
struct Opened {
  UniqueFd fd;
  bool link = false;
};
Opened open_artifact(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the S_ISREG checks of the
  // callers then refuse it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return {std::move(fd), errno == ELOOP};
}

Result<std::string> read_role_file(const std::string& path) {
  Opened role = open_artifact(path);
  if (role.link) return fail("Invalid runtime artifact type or size");
  if (!role.fd.valid()) return fail("Runtime role metadata unavailable; build the independent Windows artifacts first");
  struct stat st {};
  if (::fstat(role.fd.get(), &st) != 0) return fail("Cannot inspect runtime artifact");
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kRoleFileBound) {
    return fail("Invalid runtime artifact type or size");
  }
  // One byte more than the bound: a file that grew after fstat fills 65537 bytes and is refused
  // below, while one of exactly 65536 passes.
  std::string bytes(kRoleFileBound + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t n = ::read(role.fd.get(), bytes.data() + total, bytes.size() - total);
    // A signal before any byte arrived is no failure; short reads simply continue from total.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Cannot read runtime metadata");
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > kRoleFileBound) return fail("Runtime artifact exceeds its bound");
  bytes.resize(total);
  return bytes;
}

Result<std::string> executable_digest(const std::string& path) {
  Opened exe = open_artifact(path);
  if (exe.link) return fail("Invalid runtime executable");
  if (!exe.fd.valid()) return fail("Runtime executable unavailable");
  struct stat st {};
  if (::fstat(exe.fd.get(), &st) != 0) return fail("Cannot inspect runtime executable");
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kPackageFileBound) {
    return fail("Invalid runtime executable");
  }
  // Hashes through the descriptor just inspected, so a file renamed over the path meanwhile cannot
  // supply the digest.
  auto digest = digest_stream(exe.fd.get(), kPackageFileBound);
  if (!digest) return fail("Cannot verify runtime executable");
  return std::move(digest->sha256);
}

}  // namespace

std::string runtime_role_path(std::string_view executable) {
  return std::string(executable) + std::string(kRoleFileSuffix);
}

Result<domain::installation::Runtime> read_runtime_record(std::string_view bytes) {
  return domain::installation::parse_record<domain::installation::Runtime>(bytes,
                                                                           domain::installation::kInvalidRuntime);
}

bool role_identity_matches(const Value& identity, const RoleExpectation& expected) {
  // `desktop` must be present for every role: true for a client, false for the others.
  const bool client = expected.role == "client";
  if (!is_string(identity.find("product"), domain::kProduct) || !is_string(identity.find("role"), expected.role) ||
      !is_integer(identity.find("contract"), domain::kContractVersion) ||
      !is_bool(identity.find("standalone"), true) || !is_bool(identity.find("desktop"), client) ||
      !is_string(identity.find("package_version"), expected.package_version) ||
      !is_string(identity.find("build_id"), expected.build_id)) {
    return false;
  }
  if (expected.installation_contract &&
      !is_integer(identity.find("installation_contract"), *expected.installation_contract)) {
    return false;
  }
  return !client ||
         (is_string(identity.find("identifier"), kClientIdentifier) && is_bool(identity.find("frontend_embedded"), true));
}

Result<void> check_runtime_role(std::string_view executable, std::string_view role) {
  const std::string exe(executable);
  auto bytes = read_role_file(runtime_role_path(exe));
  if (!bytes) return std::unexpected(bytes.error());
  auto record = read_runtime_record(*bytes);
  // The role file before a start holds an 8-bit schema.
  if (!record || record->schema > std::numeric_limits<std::uint8_t>::max()) {
    return fail(std::string(domain::installation::kInvalidRuntime));
  }
  // No installation contract is given here, so that member is not compared.
  const RoleExpectation expected{role, domain::kPackageVersion, domain::kBuildId, std::nullopt};
  // Schema 300 was already refused above as invalid metadata; a record that parses with schema 2
  // ends here as a role or build difference.
  if (record->schema != 1 || !role_identity_matches(record->identity, expected)) {
    return fail("Executable role/build differs from this Service; legacy executors cannot be clients");
  }
  auto digest = executable_digest(exe);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != record->sha256) return fail("Runtime executable changed after its build metadata was captured");
  return {};
}

}  // namespace vurn::platform::installation
