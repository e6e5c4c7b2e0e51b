#pragma once
// ServerSettings: the local HTTP API listener. Plain value.

#include <cstdint>
#include <string>

#include "domain/json/record.h"

namespace vurn::domain::model {

// The initialisers are the defaults and the values of keys a read record
// leaves out.
struct ServerSettings {
  bool enabled = true;
  std::string host = "127.0.0.1";  // "127.0.0.1" or "0.0.0.0"
  std::uint16_t port = 17654;

  static ServerSettings defaults() { return {}; }

  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::ServerSettings> : RecordDefaults {
  using T = vurn::domain::model::ServerSettings;
  static constexpr std::string_view name = "ServerSettings";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("host", &T::host),
      field("port", &T::port),
  };
};
