/*
 * Assembles the system prompt for summaries that are read aloud, and offers two independent
 * treatments for the text that comes back. The prompt runs from speaking style through the rules
 * of the kinds present to the answer format, with the kinds ordered by EventKind and not by the
 * caller's list. strip_summary_preamble and summary_needs_trimming do not call each other, so a
 * caller that wants the length measured without the opener has to strip first. The tables are
 * constants and no state is kept between calls.
 */
#include "integrations/ai/spoken_summary.h"

#include <algorithm>
#include <array>

#include "domain/content/utf8_text.h"
#include "domain/model/source_kind.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "integrations/content/content_language.h"

namespace vurn::integrations {
namespace {

// The values index both kKindRules and the flags in spoken_summary_prompt, and their order is the
// order of the rules in the prompt. A new kind goes before kCount with its rule at the same
// position; an entry left out at the end of the table would still compile, as an empty rule.
enum class EventKind : std::size_t { kMail, kSms, kNotification, kWebhook, kUnknown, kCount };

constexpr std::array<std::string_view, static_cast<std::size_t>(EventKind::kCount)> kKindRules = {
    "For kind=mail, speak concisely in the target language. Identify the sender by display name and subject when "
    "useful, then summarize body substance and genuine action items. Do not read the receiving account/source "
    "label. Omit routine client/device advertising footers and irrelevant signatures (e.g. Sent from my iPhone / "
    "通过某客户端发送). Keep a signature contact address or sending method when it matters to the actual request. "
    "If body_available=false, say briefly that the body is unavailable and use only subject/sender; invent no body "
    "or deadline. A greeting/test needs only a short sentence, not a long fixed template for every email.",
    "For kind=sms, identify the channel as a text message, then attribute the content to that message. A literal "
    "signature is only a claimed signature: say 署名 rather than an authenticated organization. Sender IDs and "
    "source labels do not prove identity. Never read verification codes. Preserve demands as sender demands, "
    "including uncertainty about threatened consequences.",
    "For kind=notification, identify the application, supplied sender and substantive update or requested action. "
    "Remove UI chrome, button labels, unread badges and duplicated notification headings unless they materially "
    "change the message. Do not invent missing notification text or imply the user read or handled it. Only group "
    "a conversation when the supplied data establishes it. An application ID is not a conversation ID; titles are "
    "not necessarily person names. Keep distinct titles and senders separate.",
    "For kind=webhook, describe actual business content rather than JSON/HTTP/technical delivery packaging. Retain "
    "useful supplied task/session identity. Collapse repeated notice wording, but do not infer how many distinct "
    "tasks succeeded from repeated text or counts. A Codex Stop/completion notice means a turn-ended reminder was "
    "received, not that a project or business action succeeded. Never infer identities not supplied; avoid reading "
    "long opaque routing IDs aloud.",
    "For unknown kinds, use the supplied message literally without guessing its source type.",
};

// Begins with a space because it is appended without a separator. The 1200 is written out here and
// also held in kSpokenSummaryMaxChars, so the two must be changed together or the model is asked
// for a length the gate does not use.
constexpr std::string_view kAnswerClause =
    " Return only JSON with summary (a nonempty speakable string, maximum 1200 characters) and source_ids (the "
    "supplied event IDs represented, no duplicates). Group related updates concisely. In a mixed briefing apply "
    "each record's kind-specific rules, then synthesize the batch; never concatenate raw messages or existing "
    "summaries.";

// Tightens the source_ids rule of kAnswerClause and therefore follows it.
constexpr std::string_view kEveryEventClause =
    " Account for every supplied event; include every event ID exactly once in source_ids, even when duplicate "
    "wording is condensed.";

// No entry is a prefix of another, so at most one can match and their order does not matter.
constexpr std::array<std::string_view, 4> kOpeners = {"仅根据提供的事件记录", "根据提供的事件记录", "根据提供的信息",
                                                      "以下是摘要"};

EventKind kind_of(std::string_view text) {
  using domain::model::SourceKind;
  const auto kind = domain::model::SourceKindText(text).value();
  // Text that names no known source kind is not an error; it gets the literal-reading rule, which
  // local events share.
  if (!kind) return EventKind::kUnknown;
  switch (*kind) {
    case SourceKind::mail: return EventKind::kMail;
    case SourceKind::sms: return EventKind::kSms;
    case SourceKind::notification: return EventKind::kNotification;
    case SourceKind::webhook: return EventKind::kWebhook;
    case SourceKind::local: return EventKind::kUnknown;
  }
  return EventKind::kUnknown;
}

// A plain space is left out on purpose of the match: "以下是摘要 会议改期" keeps its opener, while "以下是摘要：
// 会议改期" loses it, since the skipping loop does accept spaces after the first separator.
bool is_opener_separator(char32_t c) {
  return c == U'\n' || c == U',' || c == U':' || c == U'。' || c == U'，' || c == U'：';
}

}  // namespace

std::string spoken_summary_prompt(std::span<const std::string> kinds, bool account_for_every_event) {
  std::array<bool, static_cast<std::size_t>(EventKind::kCount)> present{};
  // Flags remove duplicates and fix the order: sms, mail, sms gives the mail rule and then the sms
  // rule, once each. An empty list leaves only the style rules and the answer clauses.
  for (const auto& kind : kinds) present[static_cast<std::size_t>(kind_of(kind))] = true;
  std::string prompt(content::SPEECH_STYLE_RULES);
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) continue;
    prompt += ' ';
    prompt += kKindRules[i];
  }
  prompt += kAnswerClause;
  if (account_for_every_event) prompt += kEveryEventClause;
  return prompt;
}

std::string strip_summary_preamble(std::string_view text) {
  const std::string_view trimmed = domain::text::trim_white_space(text);
  for (std::string_view opener : kOpeners) {
    // The size test keeps a text that is nothing but the opener, and guarantees a character to
    // decode after it.
    if (!trimmed.starts_with(opener) || trimmed.size() == opener.size()) continue;
    // Without a separator the phrase is part of the sentence, as in "根据提供的信息显示", and cutting it
    // would damage the text.
    if (!is_opener_separator(domain::text::decode_at(trimmed, opener.size()).value)) continue;
    std::size_t pos = opener.size();
    while (pos < trimmed.size()) {
      const auto c = domain::text::decode_at(trimmed, pos);
      if (!is_opener_separator(c.value) && c.value != U' ') break;
      // Advances by the encoded length, since a separator such as "：" takes three bytes and a
      // newline one.
      pos += c.length;
    }
    // If only separators followed the opener, the loop ends without a match elsewhere and the
    // whole trimmed text is returned.
    if (pos < trimmed.size()) return std::string(trimmed.substr(pos));
  }
  return std::string(trimmed);
}

std::optional<std::string> summary_needs_trimming(std::string_view text) {
  // Characters are counted, not bytes: 1200 Chinese characters pass although they take 3600 bytes,
  // and 1201 do not. Blank and overlong text get the same message.
  if (domain::text::is_blank(text) || domain::content::char_count(text) > kSpokenSummaryMaxChars) {
    return std::string(kSummaryNeedsTrimmingText);
  }
  return std::nullopt;
}

}  // namespace vurn::integrations
