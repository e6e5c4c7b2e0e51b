#pragma once
// The core's locks and permits that serialise or limit one kind of work,
// each independent of the others and taken for that work alone.

#include <memory>

#include "runtime/async_mutex.h"
#include "runtime/semaphore.h"

namespace vurn::app::core {

// The history lock's attempts: never held together with each other.
struct HistoryLocks {
  runtime::AsyncMutex password;  // one password or face unlock attempt at a time
  runtime::AsyncMutex config;    // one history password change at a time
};

// How many of a kind of outside request run at once.
struct CorePermits {
  std::shared_ptr<runtime::Semaphore> automation = std::make_shared<runtime::Semaphore>(2);
  std::shared_ptr<runtime::Semaphore> mail_server = std::make_shared<runtime::Semaphore>(1);
  std::shared_ptr<runtime::Semaphore> summary = std::make_shared<runtime::Semaphore>(2);
};

}  // namespace vurn::app::core
