#pragma once
// MailPresentation: how one mail is shown and spoken (subject, sender, body in
// the output language), tied to the event it came from.

#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

struct MailPresentation {
  std::string event_id;  // empty when not tied to one event
  std::string title;
  std::string sender;
  std::string body;  // empty until a body has been prepared

  friend bool operator==(const MailPresentation&, const MailPresentation&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::MailPresentation> : RecordDefaults {
  using T = vurn::domain::model::MailPresentation;
  static constexpr std::string_view name = "MailPresentation";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("event_id", &T::event_id, Presence::kDefaulted),
      field("title", &T::title),
      field("sender", &T::sender),
      field("body", &T::body, Presence::kDefaulted),
  };
};
