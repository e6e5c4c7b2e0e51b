#include "platform/identity/peer_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <string_view>

#include "domain/operation/fingerprint.h"
#include "platform/files/unique_fd.h"
#include "platform/identity/user_identity.h"
#include "platform/sockets/control_directory.h"

namespace vurn::platform {
namespace {

// /proc/<pid>/environ is read up to this size; a longer one is refused.
constexpr std::size_t kEnvironBound = 1024 * 1024;

// The environment, or the errno of the failed open (0 for any other failure).
std::expected<std::string, int> read_environ(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(0);
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kEnvironBound) return std::unexpected(0);
  }
  return out;
}

std::optional<std::string> variable_in(std::string_view environ, std::string_view name) {
  while (!environ.empty()) {
    const std::size_t end = environ.find('\0');
    const std::string_view entry = environ.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    environ.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

ProcessToken token_of_directory(unsigned uid, const char* xdg_runtime_dir) {
  ProcessToken token;
  token.user_sid = user_sid_of(uid);
  auto stamp = inspect_control_directory(control_directory_path(xdg_runtime_dir, uid), uid);
  if (!stamp) {
    // No private runtime directory: not in a usable logon. The session id is
    // still non-zero so that the logon check is the one that fails.
    token.session_id = 1;
    return token;
  }
  std::string logon = "runtime-" + std::to_string(stamp->owner_uid) + "-" +
                      std::to_string(stamp->mode) + "-" + std::to_string(stamp->device) + "-" +
                      std::to_string(stamp->inode);
  const std::string digest = domain::operation::sha256_hex(logon);
  std::uint32_t session = static_cast<std::uint32_t>(std::stoul(digest.substr(0, 8), nullptr, 16));
  token.session_id = session == 0 ? 1 : session;
  token.logon_sid = std::move(logon);
  return token;
}

Result<ProcessToken> SystemIdentityReader::current_process() const {
  return token_of_directory(::geteuid(), std::getenv("XDG_RUNTIME_DIR"));
}

Result<ProcessToken> SystemIdentityReader::process(const PeerCredentials& peer) const {
  auto environ = read_environ(peer.pid);
  if (!environ && environ.error() == EACCES && peer.uid == ::geteuid()) {
    // The user's own process, made non-dumpable (as the service and the
    // console program make themselves), which hides its environment. The
    // connection runs through this process's own control directory (the
    // service listens there and a client connects there), so the peer's
    // logon is that directory's.
    return current_process();
  }
  // A peer gone between its connect and this check: a service that is
  // restarting, which a new attempt meets again.
  if (!environ && environ.error() == ENOENT) {
    return fail("The process at the other end of the control socket has ended (a service restarting); try again");
  }
  if (!environ) return fail("Cannot inspect the control socket's peer process");
  const auto runtime_dir = variable_in(*environ, "XDG_RUNTIME_DIR");
  return token_of_directory(peer.uid, runtime_dir ? runtime_dir->c_str() : nullptr);
}

Result<PipePeerIdentity> PipePeerIdentity::from_token(ProcessToken token) {
  if (token.session_id == 0) return fail("VURN requires an interactive user session");
  if (!token.logon_sid || token.logon_sid->empty()) return fail("Interactive logon identity unavailable");
  return PipePeerIdentity{std::move(token.user_sid), std::move(*token.logon_sid), token.session_id};
}

Result<PipePeerIdentity> PipePeerIdentity::of_process(const IdentityReader& reader) {
  auto token = reader.current_process();
  if (!token) return std::unexpected(token.error());
  return from_token(std::move(*token));
}

Result<PipePeerIdentity> PipePeerIdentity::of_process_id(const IdentityReader& reader,
                                                         const PeerCredentials& peer) {
  if (peer.pid == 0) return fail("Pipe peer process unavailable");
  auto token = reader.process(peer);
  if (!token) return std::unexpected(token.error());
  return from_token(std::move(*token));
}

}  // namespace vurn::platform
