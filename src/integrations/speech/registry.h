#pragma once
// SpeechRegistry: the fixed, ordered list of speech providers ("minimax",
// "openai", "system"), built once on first use from any thread and never
// changed.

#include <span>
#include <string_view>

#include "integrations/speech/provider.h"

namespace vurn::integrations::speech {

class SpeechRegistry {
 public:
  // The providers in registry order.
  static std::span<const SpeechProvider* const> providers();
  // The first provider whose id equals `id` byte for byte.
  static const SpeechProvider* find(std::string_view id);
  static bool contains(std::string_view id) { return find(id) != nullptr; }
};

}  // namespace vurn::integrations::speech
