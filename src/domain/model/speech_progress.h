#pragma once
// SpeechProgress: a job's speech parts and how far their playback has got.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct SpeechPart {
  std::string text;
  std::string key;  // cache key of the part's synthesised audio
  bool welcome = false;  // a welcome-back greeting is spoken before the text

  friend bool operator==(const SpeechPart&, const SpeechPart&) = default;
};

struct SpeechProgress {
  std::string key;
  std::string text_key;
  std::vector<SpeechPart> parts;
  std::uint64_t next = 0;  // index of the next part to play
  std::optional<std::int64_t> welcome_token;

  friend bool operator==(const SpeechProgress&, const SpeechProgress&) = default;
};

}  // namespace vurn::domain::model

namespace vurn::domain::json {

template <>
struct Record<model::SpeechPart> : RecordDefaults {
  using T = model::SpeechPart;
  static constexpr std::string_view name = "SpeechPart";
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("key", &T::key),
      field("welcome", &T::welcome),
  };
};

template <>
struct Record<model::SpeechProgress> : RecordDefaults {
  using T = model::SpeechProgress;
  static constexpr std::string_view name = "SpeechProgress";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("text_key", &T::text_key),
      field("parts", &T::parts),
      field<SizeCodec>("next", &T::next),
      field("welcome_token", &T::welcome_token),
  };
};

}  // namespace vurn::domain::json
