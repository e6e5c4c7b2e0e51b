#pragma once
// The check of an AI service's key points against the numbered sources they
// were made from: every point traceable to the sources it cites, every
// source cited, no link or address altered or invented, and no amount,
// date, negation or condition of a source lost in the points that cover it.
// Pure functions; the first failing rule gives the one message returned.

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/json/value.h"
#include "domain/model/content_state.h"

namespace vurn::integrations::reading {

inline constexpr const char* kPointsFormatText = "要点格式无效";
inline constexpr const char* kTooManyPointsText = "要点超过展示预算，原文证据保留";
inline constexpr const char* kPointLanguageText = "要点未使用目标语言归纳，证据已保留";
inline constexpr const char* kPointCopiedText = "要点仍在逐字复制原文，请重试归纳；证据保留";
inline constexpr const char* kEvidenceMissingText = "要点缺少依据";
inline constexpr const char* kEvidenceInvalidText = "要点依据无效";
inline constexpr const char* kEvidenceUntraceableText = "要点缺少可追溯依据";
inline constexpr const char* kEvidenceUnknownText = "要点引用了不存在的依据";
inline constexpr const char* kPointLinkChangedText = "要点修改了原始链接或邮箱，证据已保留";
inline constexpr const char* kSourceUncoveredText = "有关键依据尚未归纳，请重试要点";
inline constexpr const char* kPointDetailLostText = "要点遗漏金额、期限、否定或条件，原文证据保留";

inline constexpr std::size_t kMaxPoints = 24;

// One numbered source of a step; an index names the first source carrying it.
struct ReadingSource {
  std::uint64_t index = 0;
  std::string text;
};

using PointsResult = std::expected<std::vector<domain::model::ReadingPoint>, std::string>;

// `language` "zh" selects the Chinese language rule, anything else English.
PointsResult validate_reading_points(const domain::json::Value& answer, const std::vector<ReadingSource>& sources,
                                     std::string_view language);

bool has_condition_words(std::string_view text);
bool has_negation_words(std::string_view text);
// Each link and address replaced by one space at every occurrence.
std::string strip_links(std::string_view text);
// The runs of ASCII digits, commas removed and leading zeros dropped.
std::set<std::string> number_tokens(std::string_view text);

struct DateTokens {
  std::set<std::string> dates;  // "%Y-%m-%d"
  std::string augmented;        // the text, then " %m " of each English date
};
DateTokens date_tokens(std::string_view text);

// Only a bare link, a privacy or terms navigation link, or a tracking parameter.
bool is_navigation_fragment(std::string_view text);
// The non-negative integers of an evidence array, or kEvidenceInvalidText.
std::expected<std::vector<std::uint64_t>, std::string> evidence_indices(const domain::json::Array& array);

}  // namespace vurn::integrations::reading
