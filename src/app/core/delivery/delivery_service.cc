#include "app/core/delivery/delivery_service.h"

#include <utility>

namespace vurn::app::core {

DeliveryService::DeliveryService(DeliveryState initial, bool muted_at_start, std::shared_ptr<HostHooks> host)
    : runtime::AsyncGuarded<DeliveryState>(std::move(initial)), muted(muted_at_start), host_(std::move(host)) {}

void DeliveryService::notify_changed() {
  state_changed.notify_one();
  wake.notify_one();
  if (host_) host_->changed();
}

}  // namespace vurn::app::core
