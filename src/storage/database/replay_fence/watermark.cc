/*
 * Writing and reading share the Record<Watermark> field list, so a change there alters both forms
 * at once.
 */
#include "storage/database/replay_fence/watermark.h"

namespace vurn::storage::replay_fence {

std::string encode_watermark(const Watermark& watermark) { return domain::json::to_text(watermark); }

Result<Watermark> decode_watermark(std::string_view text) { return domain::json::from_text<Watermark>(text); }

}  // namespace vurn::storage::replay_fence
