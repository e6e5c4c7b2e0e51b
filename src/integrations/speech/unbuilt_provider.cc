/*
 * Fails with a permanent error without looking at its arguments; id_ is only a view, so its
 * characters must outlive the provider.
 */
#include "integrations/speech/unbuilt_provider.h"

namespace vurn::integrations::speech {

boost::asio::awaitable<SpeechResult> UnbuiltProvider::synthesize(const domain::model::Settings&, std::string,
                                                                 std::string, std::string) const {
  co_return std::unexpected(
      SpeechError{"Unsupported TTS provider: " + std::string(id_), SpeechErrorKind::kPermanent});
}

}  // namespace vurn::integrations::speech
