#pragma once
// Who sent a desktop notification, and the announcement that names senders in
// place of message bodies for sender-only sources. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/model/event_record.h"
#include "domain/model/source.h"

namespace vurn::domain::notification_policy {

// The WeChat desktop application, whose notification titles are senders.
inline constexpr std::string_view kWeChatBundleId = "com.tencent.xinWeChat";

// The key under which a notification event's `conversation_id` names its
// sender: {"notification_sender": name}.
inline constexpr std::string_view kNotificationSenderKey = "notification_sender";

// The `conversation_id` the collector stores for a notification: the
// notification's own sender, else the sender its title names, as the
// compact JSON object {"notification_sender": name}; empty without one.
std::string notification_sender_metadata(const model::Source& source, std::string_view title,
                                         const std::optional<std::string>& sender);

// The sender stored in `conversation_id` ({"notification_sender": name}, or
// the older pair ["notification_sender", name]), else the sender the title
// names.
std::optional<std::string> notification_event_sender(const model::Source& source,
                                                     const model::EventRecord& event);

// True for a source whose notification titles name their senders (WeChat).
bool titles_name_senders(const model::Source& source);

// The trimmed title as a sender, only for WeChat and not for its generic titles.
std::optional<std::string_view> title_sender_name(const model::Source& source, std::string_view title);

// "<name>收到来自A、B的3条新消息。" and its English form ("en" only); the
// number counts the events.
std::string sender_only_announcement(const model::Source& source, std::span<const model::EventRecord> events,
                                     std::string_view language);

}  // namespace vurn::domain::notification_policy
