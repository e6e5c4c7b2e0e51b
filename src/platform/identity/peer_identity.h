#pragma once
// PipePeerIdentity: who a process is, for the control socket's checks on
// both ends. Here the user is the effective uid (in the security-identifier
// form of user_identity.h), and the logon and session
// come from the process's control runtime directory (its owner, mode, device
// and inode), so that processes of one user with different runtime
// directories are told apart. An IdentityReader reads the raw token of a
// process; the static functions apply the rules every identity must meet.
//
//   SystemIdentityReader reader;
//   auto own = PipePeerIdentity::of_process(reader);
//   auto peer = PipePeerIdentity::of_process_id(reader, *socket_peer_credentials(fd));

#include <cstdint>
#include <optional>
#include <string>

#include "domain/error.h"

namespace vurn::platform {

// What the kernel reports about the process at the other end of a socket.
struct PeerCredentials {
  int pid = 0;
  unsigned uid = 0;
};

// A process's identity before the rules are applied.
struct ProcessToken {
  std::string user_sid;
  std::optional<std::string> logon_sid;  // absent when the process has no logon
  std::uint32_t session_id = 0;
};

// Reads process tokens. The system reader is the real one; tests inject
// their own to exercise the comparisons.
class IdentityReader {
 public:
  virtual ~IdentityReader() = default;
  virtual Result<ProcessToken> current_process() const = 0;
  virtual Result<ProcessToken> process(const PeerCredentials& peer) const = 0;
};

// Reads the own token from geteuid() and the environment, and another
// process's from its socket credentials and /proc/<pid>/environ; a process
// of the same user whose environment is closed to others (non-dumpable)
// has the own token, being reached through the own control directory.
class SystemIdentityReader final : public IdentityReader {
 public:
  Result<ProcessToken> current_process() const override;
  Result<ProcessToken> process(const PeerCredentials& peer) const override;
};

struct PipePeerIdentity {
  std::string user_sid;
  std::string logon_sid;
  std::uint32_t session_id = 0;

  static Result<PipePeerIdentity> of_process(const IdentityReader& reader);
  static Result<PipePeerIdentity> of_process_id(const IdentityReader& reader,
                                                const PeerCredentials& peer);
  // Applies the rules: a session id other than 0, then a logon.
  static Result<PipePeerIdentity> from_token(ProcessToken token);

  friend bool operator==(const PipePeerIdentity&, const PipePeerIdentity&) = default;
};

// The token that a control runtime directory stands for.
ProcessToken token_of_directory(unsigned uid, const char* xdg_runtime_dir);

}  // namespace vurn::platform
