#pragma once
// What a speech prefetch publishes for one part, and the core's registry of
// the prefetches that run (their key is the job id, ":" and the part key).

#include <map>
#include <string>
#include <variant>

#include "runtime/guarded.h"
#include "runtime/watch.h"

namespace vurn::app::core {

struct PrefetchPending {};
struct PrefetchReady {
  std::string audio;
};
struct PrefetchFailed {
  std::string text;  // the provider's failure, or "prefetch_cancelled"
};
using PrefetchOutcome = std::variant<PrefetchPending, PrefetchReady, PrefetchFailed>;

using PrefetchRegistry = runtime::Guarded<std::map<std::string, runtime::WatchReceiver<PrefetchOutcome>>>;

}  // namespace vurn::app::core
