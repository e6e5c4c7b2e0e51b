#pragma once
// The replay fence file "control/replay-fence.json": one Watermark as compact
// JSON, {"schema":1,"database_id":"...","revision":N}, no white space and no
// line break. The reader accepts the members in any order or the three values
// as an array; a missing, repeated or unknown member is refused. The same
// record, read from meta, is the database watermark.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/record.h"

namespace vurn::storage::replay_fence {

inline constexpr std::string_view kFenceFile = "control/replay-fence.json";
inline constexpr std::string_view kFenceFileName = "replay-fence.json";  // its name in "control/"
inline constexpr std::size_t kFenceFileBound = 4096;
inline constexpr std::uint32_t kWatermarkSchema = 1;

struct Watermark {
  std::uint32_t schema = kWatermarkSchema;
  std::string database_id;
  std::uint64_t revision = 0;

  friend bool operator==(const Watermark&, const Watermark&) = default;
};

// The file's bytes.
std::string encode_watermark(const Watermark& watermark);
// Fails with the JSON reader's text; callers give their own.
[[nodiscard]] Result<Watermark> decode_watermark(std::string_view text);

}  // namespace vurn::storage::replay_fence

namespace vurn::domain::json {

template <>
struct Record<storage::replay_fence::Watermark> : RecordDefaults {
  using W = storage::replay_fence::Watermark;
  static constexpr std::string_view name = "Watermark";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("schema", &W::schema), field("database_id", &W::database_id), field("revision", &W::revision)};
};

}  // namespace vurn::domain::json
