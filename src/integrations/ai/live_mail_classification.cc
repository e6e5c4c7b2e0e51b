/*
 * Classifies a newly arrived mail through classify_history_mail and, separately, decides how long
 * its verification code may be shown. The code decision is a pure function of mail, candidate and
 * time, with live_mail_code_alert supplying the system clock. It starts from the latest expiry
 * allowed by the sent date and lets each statement in the mail or candidate only bring it forward.
 * Doubt at any step ends in no alert.
 */
#include "integrations/ai/live_mail_classification.h"

#include <algorithm>
#include <array>
#include <span>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "domain/content/quote_location.h"
#include "domain/content/utf8_text.h"
#include "domain/mail_policy/validity_duration.h"
#include "domain/text/case_mapping.h"
#include "domain/text/rfc2822_time.h"
#include "domain/text/rfc3339_time.h"
#include "domain/text/white_space.h"

namespace vurn::integrations {
namespace {

using domain::model::MailMessage;

// A sent date may lie up to one minute ahead of the local clock. Such a code can then last up to
// six minutes from now, since its expiry is counted from the sent date.
constexpr std::int64_t kMaxAheadMs = 60000;
constexpr std::int64_t kMaxAgeMs = 300000;
constexpr std::int64_t kMaxValidityMs = 300000;

// These lists are searched for in text whose ASCII letters were lowered, so English entries must
// be lower case to match at all.
constexpr std::array<std::string_view, 4> kConditionalWords = {"如果", "若", "if ", "when "};
constexpr std::array<std::string_view, 4> kExpiredPhrases = {"验证码已过期", "验证码已失效", "code has expired",
                                                             "code is expired"};
constexpr std::array<std::string_view, 4> kValidityPhrases = {"有效", "valid for", "expires in", "expires at"};
constexpr std::array<std::string_view, 4> kDurationUnits = {"分钟", "秒", "minute", "second"};
// Chinese prefixes are listed with both the ASCII and the full-width colon, because lowering the
// case does not unify them.
constexpr std::array<std::string_view, 7> kReplyPrefixes = {"fwd:", "fw:", "re:", "转发:", "转发：", "回复:", "回复："};

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Strips marks from both ends until a pass changes nothing. One pass is not enough for "abc," in
// quotes: the comma is tested while the quote still hides it, so it goes in the second pass. The
// marks are strings because the Chinese ones take several bytes in UTF-8.
std::string_view strip_word(std::string_view word) {
  constexpr std::array<std::string_view, 5> kMarks = {"，", "。", ",", ";", "\""};
  for (bool changed = true; changed && !word.empty();) {
    changed = false;
    for (std::string_view mark : kMarks) {
      if (word.starts_with(mark)) {
        word.remove_prefix(mark.size());
        changed = true;
      }
      if (word.ends_with(mark)) {
        word.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  return word;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  auto sum = checked_add(a, b);
  if (sum) return *sum;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

boost::asio::awaitable<ClassificationOutcome> classify_live_mail(MailMessage mail, std::string output_language,
                                                                 domain::model::SummaryServiceConfig service,
                                                                 RequestLabels labels) {
  if (mail.has_readable_body()) {
    // The arguments are copied because an unusable answer is asked for a second time. Other
    // failures, such as a refusal or a failed request, are returned at once, and so is the second
    // result, whatever it is.
    auto first = co_await classify_history_mail(mail, output_language, false, service, labels);
    if (first || !first.error().answer_unusable) co_return first;
    co_return co_await classify_history_mail(std::move(mail), std::move(output_language), false, std::move(service),
                                             std::move(labels));
  }
  // With no subject and no sender there is nothing to quote as evidence, so the call fails without
  // sending a request.
  if (domain::text::is_blank(mail.subject) && domain::text::is_blank(mail.from)) {
    co_return std::unexpected(ProviderFailure{
        ProviderError{std::nullopt, kNothingToClassifyText, ProviderErrorKind::InvalidResponse}, kNothingToClassifyText,
        true});
  }
  auto headers = co_await classify_history_mail(std::move(mail), std::move(output_language), true, std::move(service),
                                                std::move(labels));
  if (!headers) co_return headers;
  // validate_classification stamps the body as the basis even for a headers-only request, so the
  // result is adjusted here before it is returned.
  domain::model::rest_on_headers(*headers);
  co_return headers;
}

// Returns none as soon as one condition fails. The candidate came from a model, so its code,
// expiry and duration are each checked against the mail's own text before they count.
std::optional<CodeAlert> live_code_alert(const MailMessage& mail, const domain::model::CodeCandidate& candidate,
                                         std::int64_t now_ms) {
  if (candidate.expired || !check_code_candidate(mail, candidate)) return std::nullopt;
  const std::string subject = domain::text::ascii_lowercase(domain::text::trim_white_space(mail.subject));
  // Only the start of the subject is compared, so "Re: Fwd: code" is caught by its first prefix.
  for (std::string_view prefix : kReplyPrefixes) {
    if (subject.starts_with(prefix)) return std::nullopt;
  }
  if (domain::text::ascii_lowercase(mail.body).find("forwarded message") != std::string::npos) return std::nullopt;

  const std::string_view date = domain::text::trim_white_space(mail.date);
  auto sent_at = domain::text::parse_rfc2822_ms(date);
  if (!sent_at) sent_at = domain::text::parse_rfc3339_ms(date);
  // Without a readable sent date the age of the code is unknown, and every later limit is counted
  // from that date.
  if (!sent_at) return std::nullopt;
  const std::int64_t sent = *sent_at;
  if (sent > now_ms && sent - now_ms > kMaxAheadMs) return std::nullopt;
  // An age of exactly 300000 ms passes here but still gives no alert, because the expiry then
  // equals now_ms and fails the final test.
  if (now_ms > sent && now_ms - sent > kMaxAgeMs) return std::nullopt;
  std::int64_t expiry = sent + kMaxValidityMs;

  const std::string text = mail.subject + "\n" + mail.body;
  std::string_view rest = text;
  // Goes through the subject and each body line, including a last line without a line break.
  // Working by line keeps a conditional word or a validity phrase tied to its own statement.
  while (true) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string lower = domain::text::ascii_lowercase(line);
    // "If the code has expired, request a new one" is advice and not a statement that it has, so a
    // conditional word on the line cancels this test.
    if (!holds_any(lower, kConditionalWords) && holds_any(lower, kExpiredPhrases)) return std::nullopt;
    if (holds_any(lower, kValidityPhrases)) {
      const auto durations = domain::mail_policy::parse_validity_duration(line);
      if (!durations.empty()) {
        // The first duration on the line is used. Two minutes lowers the expiry to sent + 120000,
        // while ten minutes leaves the limit of sent + 300000 in place.
        const std::uint64_t seconds = durations.front();
        // Compared before multiplying, since seconds * 1000 could overflow. An oversized value is
        // capped, and the min below then ignores it.
        const std::int64_t ms = seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : static_cast<std::int64_t>(seconds) * 1000;
        expiry = std::min(expiry, saturating_add(sent, ms));
      } else if (holds_any(lower, kDurationUnits)) {
        return std::nullopt;
      }
      for (std::string_view word : domain::content::split_whitespace(line)) {
        // A line may also name the instant itself; each word that parses as RFC 3339 can lower the
        // expiry.
        if (auto instant = domain::text::parse_rfc3339_ms(strip_word(word))) expiry = std::min(expiry, *instant);
      }
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }

  if (candidate.expires_at) {
    // An expiry that cannot be found in the mail text may be invented, so it refuses the alert and
    // is not merely ignored.
    if (!domain::content::locate_quote(text, *candidate.expires_at)) return std::nullopt;
    auto instant = domain::text::parse_rfc3339_ms(domain::text::trim_white_space(*candidate.expires_at));
    if (!instant) return std::nullopt;
    expiry = std::min(expiry, *instant);
  }
  if (candidate.valid_for_seconds) {
    if (!candidate.expiry_evidence || !domain::content::locate_quote(text, *candidate.expiry_evidence)) {
      return std::nullopt;
    }
    const auto durations = domain::mail_policy::parse_validity_duration(*candidate.expiry_evidence);
    // The claimed number must be among the durations read from its own quote: 300 is accepted only
    // if the quote parses to 300 seconds.
    if (std::find(durations.begin(), durations.end(), *candidate.valid_for_seconds) == durations.end()) {
      return std::nullopt;
    }
    // A value too large for milliseconds refuses the alert here, unlike the cap used for durations
    // found in the lines above.
    if (*candidate.valid_for_seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000)) {
      return std::nullopt;
    }
    auto until = checked_add(sent, static_cast<std::int64_t>(*candidate.valid_for_seconds) * 1000);
    if (!until) return std::nullopt;
    expiry = std::min(expiry, *until);
  }
  // An expiry equal to now_ms already counts as expired.
  if (expiry <= now_ms) return std::nullopt;
  return CodeAlert{candidate.code, expiry};
}

std::optional<CodeAlert> live_mail_code_alert(const std::optional<domain::model::CodeCandidate>& candidate,
                                              const MailMessage& mail) {
  if (!candidate) return std::nullopt;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A clock set before the epoch is read as 0.
  return live_code_alert(mail, *candidate, since_epoch < 0 ? 0 : static_cast<std::int64_t>(since_epoch));
}

}  // namespace vurn::integrations
