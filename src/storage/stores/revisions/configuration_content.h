#pragma once
// The content of a configuration record: its JSON object without the
// `revision` member, so that records equal but for their revision compare
// equal. Used by the saves that raise a revision only on a real change.

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/json/value.h"

#include <utility>

namespace vurn::storage::db_revisions {

inline constexpr const char* kInvalidConfigurationText = "Invalid configuration";

template <class Record>
[[nodiscard]] Result<domain::json::Object> configuration_content(const Record& record) {
  domain::json::Value value = domain::json::to_value(record);
  if (!value.is_object()) return fail(kInvalidConfigurationText);
  domain::json::Object content = std::move(value.as_object());
  content.erase("revision");
  return content;
}

}  // namespace vurn::storage::db_revisions
