#pragma once
// The speech settings pointed at one MiniMax site, as the site switch, the
// connection tests and the voice previews use them. Pure.

#include <string_view>

#include "domain/error.h"
#include "domain/model/settings_speech.h"

namespace vurn::domain::model {

// A copy pointed at the speech endpoint of MiniMax site `site`: "cn" and
// "global" their fixed endpoints, "original" the user's own endpoint (the
// recorded original endpoint, else the base URL), which `original_endpoint`
// keeps in every case. "Unknown MiniMax site" for any other site.
Result<SpeechSettings> speech_settings_for_site(const SpeechSettings& speech, std::string_view site);

}  // namespace vurn::domain::model
