#pragma once
// CapturedNotification: one desktop notification as the platform's
// notification listener reports it. Only read, from the listener's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

struct CapturedNotification {
  std::optional<std::string> sender;  // when the listener names one
  std::string id;
  std::string source;  // the posting application's identity
  std::string title;
  std::string body;
  std::int64_t timestamp = 0;  // when it was posted, ms since the Unix epoch

  friend bool operator==(const CapturedNotification&, const CapturedNotification&) = default;
};

// Reads the listener's JSON answer: an array of notifications, or an object
// whose text member "error" names the listener's failure (returned as it is).
// Anything else fails with "Invalid Windows notification data: " and the
// reading error.
Result<std::vector<CapturedNotification>> read_captured_notifications(std::string_view answer);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::CapturedNotification> : RecordDefaults {
  using T = vurn::domain::model::CapturedNotification;
  static constexpr std::string_view name = "CapturedNotification";
  static constexpr auto fields = std::tuple{
      field("sender", &T::sender, Presence::kDefaulted),
      field("id", &T::id),
      field("source", &T::source),
      field("title", &T::title),
      field("body", &T::body),
      field("timestamp", &T::timestamp),
  };
};
