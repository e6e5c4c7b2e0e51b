#include "domain/notification_policy/notification_sender.h"

#include <algorithm>
#include <array>
#include <vector>

#include "domain/content/control_character.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::domain::notification_policy {
namespace {

constexpr std::size_t kMaxSenderChars = 80;

// 1 to 80 characters without a control character.
bool is_sender_name(std::string_view text) {
  if (text.empty()) return false;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedChar c = text::decode_at(text, pos);
    if (content::is_control_character(c.value) || ++chars > kMaxSenderChars) return false;
    pos += c.length;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

bool titles_name_senders(const model::Source& source) {
  const json::Value* bundle = source.config.find("bundle_id");
  return bundle && bundle->is_string() &&
         text::ascii_lowercase(bundle->as_string()) == text::ascii_lowercase(kWeChatBundleId);
}

std::optional<std::string_view> title_sender_name(const model::Source& source, std::string_view title) {
  if (!titles_name_senders(source)) return std::nullopt;
  const std::string_view trimmed = text::trim_white_space(title);
  if (!is_sender_name(trimmed)) return std::nullopt;
  constexpr std::array<std::string_view, 3> kGenericTitles = {"微信", "通知", "新消息"};
  if (text::ascii_lowercase(trimmed) == "wechat" ||
      std::ranges::find(kGenericTitles, trimmed) != kGenericTitles.end()) {
    return std::nullopt;
  }
  return trimmed;
}

std::string notification_sender_metadata(const model::Source& source, std::string_view title,
                                         const std::optional<std::string>& sender) {
  std::optional<std::string_view> candidate;
  if (sender) {
    const std::string_view trimmed = text::trim_white_space(*sender);
    if (is_sender_name(trimmed)) candidate = trimmed;
  }
  if (!candidate) candidate = title_sender_name(source, title);
  if (!candidate) return {};
  json::Object object;
  object.emplace(kNotificationSenderKey, json::Value(std::string(*candidate)));
  return json::to_text(json::Value(std::move(object)));
}

std::optional<std::string> notification_event_sender(const model::Source& source,
                                                     const model::EventRecord& event) {
  if (auto stored = json::parse(event.conversation_id); stored && stored->is_object()) {
    const json::Value* name = stored->find(kNotificationSenderKey);
    if (name && name->is_string() && is_sender_name(name->as_string())) {
      return name->as_string();
    }
  } else if (auto pair = json::from_text<std::vector<std::string>>(event.conversation_id);
             pair && pair->size() == 2 && (*pair)[0] == kNotificationSenderKey && is_sender_name((*pair)[1])) {
    return std::move((*pair)[1]);
  }
  auto from_title = title_sender_name(source, event.title);
  if (!from_title) return std::nullopt;
  return std::string(*from_title);
}

std::string sender_only_announcement(const model::Source& source, std::span<const model::EventRecord> events,
                                     std::string_view language) {
  std::vector<std::string> senders;
  for (const model::EventRecord& event : events) {
    auto sender = notification_event_sender(source, event);
    if (sender && std::ranges::find(senders, *sender) == senders.end()) senders.push_back(std::move(*sender));
  }
  const std::string count = std::to_string(events.size());
  if (language == "en") {
    if (senders.empty()) return source.name + " received " + count + " new notification(s).";
    return source.name + " received " + count + " new message(s) from " + join(senders, ", ") + ".";
  }
  if (senders.empty()) return source.name + "收到" + count + "条新消息。";
  return source.name + "收到来自" + join(senders, "、") + "的" + count + "条新消息。";
}

}  // namespace vurn::domain::notification_policy
