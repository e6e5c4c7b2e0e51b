#pragma once
// CalendarStatus: what the calendar scheduler last made of the user's
// calendar, shown as the presence state's "calendar_status". Kept as read
// (OpenEnum), so a text outside the table is shown as it stands.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::app::core {

enum class CalendarStatus : std::uint8_t {
  disabled,        // the calendar is off: its meetings are not read
  not_configured,  // on, with no feed link
  authorized,      // the feed was read
  error,           // the feed could not be read
};

// The accepted texts, in declaration order.
std::span<const domain::json::EnumName<CalendarStatus>> calendar_status_texts();

}  // namespace vurn::app::core

template <>
struct vurn::domain::json::Enum<vurn::app::core::CalendarStatus> {
  static std::span<const EnumName<app::core::CalendarStatus>> names() { return app::core::calendar_status_texts(); }
};

namespace vurn::app::core {
using CalendarStatusText = domain::json::OpenEnum<CalendarStatus>;
}  // namespace vurn::app::core
