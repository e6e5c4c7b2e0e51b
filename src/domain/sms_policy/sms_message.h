#pragma once
// SmsMessage: one accepted inbound text message read from the outside
// message database (in memory only).

#include <cstdint>
#include <string>

namespace vurn::domain::sms_policy {

struct SmsMessage {
  std::string guid;     // the database's message identity, not empty
  std::string sender;   // the handle: a phone number, short code or sender name
  std::string text;     // not blank, at most 10,000 characters
  std::string service;  // "SMS" or "RCS"
  std::int64_t date_ms = 0;

  friend bool operator==(const SmsMessage&, const SmsMessage&) = default;
};

}  // namespace vurn::domain::sms_policy
