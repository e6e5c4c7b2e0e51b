#pragma once
// RefreshService: the refresh of the mail sources and the checks of the
// other sources: the registered new-mail waits, the refresh generation and
// the wake-ups of the workers that follow configuration changes. Owned by
// the core and handed by reference to the source workers.
//
//   refresh.request();                 // every mail wait ends, rounds go stale
//   refresh.wake.notify_all();         // the refresh workers check at once
//
// Thread-safe: the registry keeps its own mutex, the generation is atomic
// and the notifications take no other lock.

#include <memory>

#include "integrations/mail_protocol/refresh_registry.h"
#include "runtime/notify.h"

namespace vurn::app::core {

class RefreshService {
 public:
  // Ends every registered mail wait and makes running ones stale: the mail
  // worker starts over with the current sources and credentials.
  void request() { integrations::mail_protocol::request_refresh(*mail_connections, generation); }

  // The new-mail waits of all mail sources, each registered with its socket.
  std::shared_ptr<integrations::mail_protocol::RefreshRegistry> mail_connections =
      std::make_shared<integrations::mail_protocol::RefreshRegistry>();
  // Bumped by every request(): a check of the sources, a change of mail
  // sources or credentials, the stop. A mail wait or check round that began
  // under an older value is stale.
  integrations::mail_protocol::RefreshGeneration generation;
  // The configuration-change notification: wakes all its waiters whenever
  // sources, tokens or credentials are saved.
  runtime::Notify mail_changed;
  // Wakes the source workers for a check now.
  runtime::Notify wake;
};

}  // namespace vurn::app::core
