#pragma once
// An identity reader for a service and its clients in one test process: it
// reads this process's token as the system does and treats a peer that is
// this very process as itself (its /proc environ predates the test's
// runtime directory); `override_peers` replaces what any peer looks like.

#include <unistd.h>

#include <mutex>
#include <optional>

#include "platform/identity/peer_identity.h"

namespace vurn::testing {

class InProcessIdentityReader final : public platform::IdentityReader {
 public:
  Result<platform::ProcessToken> current_process() const override { return system_.current_process(); }
  Result<platform::ProcessToken> process(const platform::PeerCredentials& peer) const override {
    {
      std::lock_guard lock(mutex_);
      if (peer_override_) return *peer_override_;
    }
    if (peer.pid == ::getpid() && peer.uid == ::geteuid()) return system_.current_process();
    return system_.process(peer);
  }
  void override_peers(std::optional<platform::ProcessToken> token) {
    std::lock_guard lock(mutex_);
    peer_override_ = std::move(token);
  }

 private:
  platform::SystemIdentityReader system_;
  mutable std::mutex mutex_;
  std::optional<platform::ProcessToken> peer_override_;
};

}  // namespace vurn::testing
