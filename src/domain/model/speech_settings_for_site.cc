/*
 * Returns a copy of the speech settings with the base URL of the chosen site; the input stays
 * untouched.
 */
#include "domain/model/speech_settings_for_site.h"

#include <string>

#include "domain/minimax/minimax_site.h"

namespace vurn::domain::model {

Result<SpeechSettings> speech_settings_for_site(const SpeechSettings& speech, std::string_view site) {
  // The recorded endpoint wins over base_url, so "cn" followed by "original" restores the user's
  // URL.
  const std::string own = speech.original_endpoint.value_or(speech.base_url);
  SpeechSettings out = speech;
  if (site == "cn") {
    out.base_url = MINIMAX_CN_ENDPOINT;
  } else if (site == "global") {
    out.base_url = MINIMAX_GLOBAL_ENDPOINT;
  } else if (site == "original") {
    out.base_url = own;
  } else {
    return fail("Unknown MiniMax site");
  }
  out.original_endpoint = own;
  return out;
}

}  // namespace vurn::domain::model
