#pragma once
// The MiniMax system voices of the current output language, fetched from
// the voice service of the configured speech endpoint with its MiniMax key
// (whatever speech provider is selected) and kept in the voice-list cache
// per address and key.
//
//   auto voices = co_await get_available_voices(core, caller, /*refresh=*/false);

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/providers/provider_config.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "integrations/speech/voice_list.h"

namespace vurn::app::core {

class AppCore;

inline constexpr const char* kVoiceEndpointChangedText = "服务地址已更改，请刷新音色列表";

// The core's services the voice list uses: the providers' and the delivery
// state, whose history lock guards the list. References only, like
// ProviderServices.
struct VoiceListServices {
  VoiceListServices(AppCore& core);  // NOLINT: implicit, made in app_core.cc
  VoiceListServices(ProviderServices providers, DeliveryService& delivery) : providers(providers), delivery(delivery) {}

  ProviderServices providers;
  DeliveryService& delivery;
};

// `cache` defaults to the process's one.
boost::asio::awaitable<Result<std::vector<integrations::speech::VoiceInfo>>> get_available_voices(
    VoiceListServices services, const control::RequestContext* caller, bool refresh,
    integrations::speech::VoiceListCache* cache = nullptr);

}  // namespace vurn::app::core
