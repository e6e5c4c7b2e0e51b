#include "domain/model/usage.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "domain/content/utf8_text.h"
#include "domain/text/white_space.h"

namespace vurn::domain::model {

std::string usage_provider_name(std::string_view provider) {
  if (text::is_blank(provider)) return std::string(kUnknownUsageProvider);
  std::size_t chars = 0;
  for (const content::Utf8Char& c : content::Utf8Chars(provider)) {
    if (chars++ == kUsageProviderChars) return std::string(provider.substr(0, c.offset));
  }
  return std::string(provider);
}

std::string usage_day_text(std::chrono::year_month_day day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

UsageSummary empty_usage_summary(std::chrono::year_month_day today) {
  UsageSummary summary;
  const std::chrono::sys_days last{today};
  for (int back = 6; back >= 0; --back) {
    UsageDay entry;
    entry.day = usage_day_text(std::chrono::year_month_day{last - std::chrono::days(back)});
    summary.days.push_back(std::move(entry));
  }
  return summary;
}

namespace {

void add_to_totals(UsageSummary& summary, UsageDay& day, UsageKind kind, const UsageRow& row) {
  switch (kind) {
    case UsageKind::summary_fallback:
      summary.summary_fallback_requests += row.requests;
      [[fallthrough]];
    case UsageKind::summary:
      summary.summary_requests += row.requests;
      summary.summary_tokens_in += row.tokens_in;
      summary.summary_tokens_out += row.tokens_out;
      day.summary_requests += row.requests;
      day.summary_tokens_in += row.tokens_in;
      day.summary_tokens_out += row.tokens_out;
      return;
    case UsageKind::tts:
      summary.tts_requests += row.requests;
      summary.tts_chars += row.input_chars;
      day.tts_requests += row.requests;
      day.tts_chars += row.input_chars;
      return;
    case UsageKind::subtitle_only:
      summary.subtitle_only_deliveries += row.requests;
      day.subtitle_only_deliveries += row.requests;
      return;
  }
}

}  // namespace

void add_usage_row(UsageSummary& summary, const UsageRow& row) {
  auto day = std::find_if(summary.days.begin(), summary.days.end(),
                          [&](const UsageDay& d) { return d.day == row.day; });
  if (day == summary.days.end()) {
    UsageDay entry;
    entry.day = row.day;
    auto at = std::upper_bound(summary.days.begin(), summary.days.end(), row.day,
                               [](const std::string& text, const UsageDay& d) { return text < d.day; });
    day = summary.days.insert(at, std::move(entry));
  }
  if (const auto kind = row.kind.value()) add_to_totals(summary, *day, *kind, row);
  auto key = [](const ProviderUsage& p) { return std::tie(p.provider, p.kind); };
  auto provider = std::lower_bound(summary.providers.begin(), summary.providers.end(), row,
                                   [&](const ProviderUsage& p, const UsageRow& r) {
                                     return key(p) < std::tie(r.provider, r.kind.text());
                                   });
  if (provider == summary.providers.end() || provider->provider != row.provider || provider->kind != row.kind.text()) {
    ProviderUsage entry;
    entry.provider = row.provider;
    entry.kind = row.kind.text();
    provider = summary.providers.insert(provider, std::move(entry));
  }
  provider->requests += row.requests;
  provider->input_chars += row.input_chars;
  provider->tokens_in += row.tokens_in;
  provider->tokens_out += row.tokens_out;
}

}  // namespace vurn::domain::model
