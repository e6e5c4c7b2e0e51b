#pragma once
// The parameters of one message list page; every member optional.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "domain/model/job_status.h"

namespace vurn::storage::db_messages {

// (created_at, id) of a job in the list order.
using MessageCursor = std::pair<std::int64_t, std::string>;

struct MessageQuery {
  std::optional<std::string> source_id;
  std::optional<domain::model::JobStatusText> status;
  std::optional<std::string> search;
  std::optional<bool> handled;
  std::optional<bool> archived;
  std::optional<MessageCursor> before;
  std::optional<std::uint64_t> limit;  // 1..100, 50 when absent
  std::optional<std::string> view;     // "all", "unhandled", "pending", "history"
  friend bool operator==(const MessageQuery&, const MessageQuery&) = default;
};

}  // namespace vurn::storage::db_messages
