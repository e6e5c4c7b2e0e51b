#pragma once
// The usage counters' records: one report of a provider request, and the
// seven-day summary the settings page shows. The day and provider rules of
// a recorded request live here once.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/usage_kind.h"

namespace vurn::domain::model {

inline constexpr std::size_t kUsageProviderChars = 80;
inline constexpr std::string_view kUnknownUsageProvider = "unknown";

struct UsageReport {
  std::string provider;
  UsageKindText kind;
  std::uint64_t input_chars = 0;
  std::uint64_t output_chars = 0;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
};

struct UsageDay {
  std::string day;
  std::uint64_t summary_requests = 0;
  std::uint64_t summary_tokens_in = 0;
  std::uint64_t summary_tokens_out = 0;
  std::uint64_t tts_requests = 0;
  std::uint64_t tts_chars = 0;
  std::uint64_t subtitle_only_deliveries = 0;

  friend bool operator==(const UsageDay&, const UsageDay&) = default;
};

struct ProviderUsage {
  std::string provider;
  std::string kind;
  std::uint64_t requests = 0;
  std::uint64_t input_chars = 0;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;

  friend bool operator==(const ProviderUsage&, const ProviderUsage&) = default;
};

struct UsageSummary {
  std::uint64_t summary_requests = 0;
  std::uint64_t summary_fallback_requests = 0;
  std::uint64_t summary_tokens_in = 0;
  std::uint64_t summary_tokens_out = 0;
  std::uint64_t tts_requests = 0;
  std::uint64_t tts_chars = 0;
  std::uint64_t subtitle_only_deliveries = 0;
  std::vector<UsageDay> days;            // ascending by day text
  std::vector<ProviderUsage> providers;  // ascending by provider, then kind

  friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

// "unknown" for a blank name, else its first 80 characters, untrimmed.
std::string usage_provider_name(std::string_view provider);

// "%Y-%m-%d".
std::string usage_day_text(std::chrono::year_month_day day);

// One stored row (counts already read as non-negative) added to the
// summary: the totals and the day entry by its kind, the provider entry
// always. `days` must already hold the row's day or it is appended.
struct UsageRow {
  std::string day;
  std::string provider;
  UsageKindText kind;
  std::uint64_t requests = 0;
  std::uint64_t input_chars = 0;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
};
void add_usage_row(UsageSummary& summary, const UsageRow& row);

// The summary of no rows: seven zero days ending with `today`.
UsageSummary empty_usage_summary(std::chrono::year_month_day today);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::UsageDay> : RecordDefaults {
  using T = vurn::domain::model::UsageDay;
  static constexpr std::string_view name = "UsageDay";
  static constexpr auto fields = std::tuple{
      field("day", &T::day),
      field("summary_requests", &T::summary_requests),
      field("summary_tokens_in", &T::summary_tokens_in),
      field("summary_tokens_out", &T::summary_tokens_out),
      field("tts_requests", &T::tts_requests),
      field("tts_chars", &T::tts_chars),
      field("subtitle_only_deliveries", &T::subtitle_only_deliveries),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::ProviderUsage> : RecordDefaults {
  using T = vurn::domain::model::ProviderUsage;
  static constexpr std::string_view name = "ProviderUsage";
  static constexpr auto fields = std::tuple{
      field("provider", &T::provider),   field("kind", &T::kind),
      field("requests", &T::requests),   field("input_chars", &T::input_chars),
      field("tokens_in", &T::tokens_in), field("tokens_out", &T::tokens_out),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::model::UsageSummary> : RecordDefaults {
  using T = vurn::domain::model::UsageSummary;
  static constexpr std::string_view name = "UsageSummary";
  static constexpr auto fields = std::tuple{
      field("summary_requests", &T::summary_requests),
      field("summary_fallback_requests", &T::summary_fallback_requests),
      field("summary_tokens_in", &T::summary_tokens_in),
      field("summary_tokens_out", &T::summary_tokens_out),
      field("tts_requests", &T::tts_requests),
      field("tts_chars", &T::tts_chars),
      field("subtitle_only_deliveries", &T::subtitle_only_deliveries),
      field("days", &T::days),
      field("providers", &T::providers),
  };
};
