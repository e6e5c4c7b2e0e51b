#pragma once
// Incoming: one item handed to the job store to become an event and a job; the
// body of the local API's "/v1/events" and "/v1/speak", and what every other
// source fills in memory. The job store writes it as text to recognise a
// repeated delivery.
//
// Eight keys are read; `mail_identity` is only written (last, when set): a
// `mail_identity` key in the input is skipped like any unknown key. The
// members after it have no JSON form: only the service's own callers set
// them, so no request body can.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"
#include "domain/model/priority.h"

namespace vurn::domain::model {

// The default time to live of an item whose body does not name one.
inline constexpr std::uint64_t kDefaultTtlSeconds = 86400;
// The longest time to live the job store grants.
inline constexpr std::uint64_t kMaxTtlSeconds = 604800;

struct Incoming {
  std::string text;
  std::string title;
  std::string body;
  std::string conversation_id;
  PriorityText priority = Priority::normal;  // any other text counts as normal
  std::string sensitivity = "normal";
  std::optional<std::string> event_id;  // the idempotency key when the caller gives none
  // A missing key reads as the default; null reads as unset (no expiry).
  std::optional<std::uint64_t> ttl_seconds = kDefaultTtlSeconds;
  std::optional<std::string> mail_identity;  // never read from JSON

  std::optional<std::int64_t> ready_at;     // ms; overrides the merge window
  std::optional<std::int64_t> occurred_at;  // ms; when a notification was shown
  std::string output_language;              // copied to the job
  std::optional<std::string> mail_date;     // copied to the event
  std::optional<std::string> notice_text;   // a finished text, spoken without a summary

  friend bool operator==(const Incoming&, const Incoming&) = default;
};

// When an item received at `received_at_ms` stops being worth speaking: the
// receipt plus the smaller of its time to live and kMaxTtlSeconds; none when
// it has no time to live. Saturates at the largest time.
std::optional<std::int64_t> incoming_expires_at(const Incoming& item, std::int64_t received_at_ms);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Incoming> : RecordDefaults {
  using T = vurn::domain::model::Incoming;
  static constexpr std::string_view name = "Incoming";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("title", &T::title),
      field("body", &T::body),
      field("conversation_id", &T::conversation_id),
      field("priority", &T::priority),
      field("sensitivity", &T::sensitivity),
      field("event_id", &T::event_id),
      field("ttl_seconds", &T::ttl_seconds),
  };
};

// The record's readers, with a writer that appends the write-only
// `mail_identity` after the eight read fields.
template <>
struct vurn::domain::json::Codec<vurn::domain::model::Incoming>
    : RecordCodec<vurn::domain::model::Incoming> {
  using T = vurn::domain::model::Incoming;
  static constexpr std::string_view kMailIdentity = "mail_identity";

  static void write(std::string& out, const T& v) {
    out += '{';
    write_members(out, v, true);
    if (v.mail_identity) {
      out += ",\"";
      out += kMailIdentity;
      out += "\":";
      write_string(out, *v.mail_identity);
    }
    out += '}';
  }

  static Value to_value(const T& v) {
    Object o;
    insert_members(o, v);
    if (v.mail_identity) o.insert_or_assign(std::string(kMailIdentity), Value(*v.mail_identity));
    return Value(std::move(o));
  }
};
