#pragma once
// What the SMS pass does with a message before and after classification: the
// source's exclude keywords, the test for business and service senders, the
// sender label of a notice's title and the spoken notice sentence. Pure
// functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/model/source.h"
#include "domain/sms_policy/sms_message.h"

namespace vurn::domain::sms_policy {

// The trimmed, non-empty texts of config "exclude_keywords", in order.
std::vector<std::string> sms_exclude_keywords(const model::Source& source);

// Whether a keyword equals the sender or the message's signature without its
// brackets, ignoring letter case (whole-text equality).
bool sms_is_excluded(const model::Source& source, const SmsMessage& message);

// A short code, a "106" service number, an alphanumeric sender ID or a text
// that opens with a signature; only for the services "SMS" and "RCS".
bool sms_is_service_sender(const SmsMessage& message);

// The characters from U+0020 up, without U+007F to U+009F, at most
// `max_chars` of them.
std::string sanitize_display_text(std::string_view text, std::size_t max_chars);

// The sanitised sender (60 characters), with the signature after a space.
std::string sms_sender_label(const SmsMessage& message);

// The notice sentence: English for exactly "en", else Chinese (cut to 9,960
// characters and a closing remark above 10,000).
std::string sms_notice_text(std::string_view output_language, std::string_view message_text,
                            std::string_view sender, std::string_view summary);

}  // namespace vurn::domain::sms_policy
