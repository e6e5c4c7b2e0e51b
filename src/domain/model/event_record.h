#pragma once
// EventRecord: one event received from a source (a mail, a desktop
// notification, a local API message, a text message). Stored as the JSON text
// of this record in the `data` column of `events`; the database reads
// `source_kind`, `mail_identity` and `sensitivity` from that text.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"
#include "domain/model/priority.h"
#include "domain/model/source_kind.h"

namespace vurn::domain::model {

struct EventRecord {
  std::optional<std::string> mail_date;      // mail events only
  std::optional<std::string> mail_identity;  // the mail's ledger key; mail events only
  SourceKindText source_kind;                // the source's kind when the event arrived
  std::string id;
  std::string source_id;
  std::string source;  // the source's name when the event arrived
  std::string title;
  std::string body;
  std::string conversation_id;
  PriorityText priority;
  std::string sensitivity;  // "normal"
  std::int64_t created_at = 0;
  bool handled = false;

  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::EventRecord> : RecordDefaults {
  using T = vurn::domain::model::EventRecord;
  static constexpr std::string_view name = "EventRecord";
  static constexpr auto fields = std::tuple{
      field("mail_date", &T::mail_date, Presence::kDefaulted),
      field("mail_identity", &T::mail_identity, Presence::kDefaulted),
      field("source_kind", &T::source_kind, Presence::kDefaulted),
      field("id", &T::id),
      field("source_id", &T::source_id),
      field("source", &T::source),
      field("title", &T::title),
      field("body", &T::body),
      field("conversation_id", &T::conversation_id),
      field("priority", &T::priority),
      field("sensitivity", &T::sensitivity),
      field("created_at", &T::created_at),
      field("handled", &T::handled),
  };
};
