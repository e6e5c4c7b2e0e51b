#include "app/scheduler/classification.h"

namespace vurn::app::scheduler {

boost::asio::awaitable<ClassificationResult> classify_pending_mail(core::AppCore& core, ClassificationInput input) {
  (void)core;
  // Mail is classified by the live mail path, which this service does not
  // run yet; every other kind needs no classification.
  (void)input;
  co_return Classification::kContinue;
}

}  // namespace vurn::app::scheduler
