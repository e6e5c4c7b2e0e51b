#pragma once
// A registered provider whose service is not built into this program yet:
// it keeps its id and place in the registry and refuses every synthesis
// with "Unsupported TTS provider: {id}" (permanent).

#include "integrations/speech/provider.h"

namespace vurn::integrations::speech {

class UnbuiltProvider final : public SpeechProvider {
 public:
  constexpr UnbuiltProvider(std::string_view id, std::string_view display_name)
      : id_(id), display_name_(display_name) {}
  std::string_view id() const override { return id_; }
  std::string_view display_name() const override { return display_name_; }
  boost::asio::awaitable<SpeechResult> synthesize(const domain::model::Settings& settings,
                                                  std::string api_key, std::string language,
                                                  std::string text) const override;

 private:
  std::string_view id_;
  std::string_view display_name_;
};

}  // namespace vurn::integrations::speech
