#pragma once
// The reader of the outside message database (an SQLite file with the
// tables "message" and "handle"): opened strictly read-only, it returns the
// new inbound SMS and RCS messages after a stored read position, and the new
// read position. A first read, or a read of another or an emptied database,
// only fixes the position: history is never returned. Blocking (file and
// database I/O); callers run it on the blocking pool. It keeps nothing
// between calls and never writes to the file.
//
//   auto read = read_message_store(path, stored_watermark, platform::unix_now_ms());
//   if (read) for (const SmsMessage& m : read->messages) ...; then store read->watermark

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/error.h"
#include "domain/model/watermark.h"
#include "domain/sms_policy/sms_message.h"
#include "storage/sqlite/connection.h"

namespace vurn::integrations::sms {

inline constexpr const char* kUnsupportedSchemaText = "unsupported_schema";
inline constexpr std::size_t kMessageRowsPerRead = 100;
inline constexpr std::size_t kMaxMessageChars = 10000;

struct MessageStoreRead {
  domain::model::Watermark watermark;
  std::vector<domain::sms_policy::SmsMessage> messages;  // in ROWID order
  std::uint64_t skipped = 0;      // outgoing, other services, outside the time window
  std::uint64_t unsupported = 0;  // inbound, but not readable as a message
  bool fresh = false;             // a new read position, no messages
};

// One row of the message listing.
struct MessageRow {
  std::int64_t rowid = 0;
  std::optional<std::string> guid;
  std::optional<std::string> service;
  std::optional<std::int64_t> date;
  std::optional<std::int64_t> is_from_me;
};

// What the detail query gives of one message.
struct MessageDetail {
  std::optional<std::string> text;
  std::optional<std::string> handle_id;
  std::optional<storage::sqlite::Blob> attributed_body;
};

Result<MessageStoreRead> read_message_store(std::string_view path,
                                            const std::optional<domain::model::Watermark>& stored,
                                            std::int64_t now_ms);

// The detail query's row for `rowid`, none without one.
Result<std::optional<MessageDetail>> read_message_detail(storage::sqlite::Statement& detail, std::int64_t rowid);
Result<MessageRow> map_message_row(const storage::sqlite::Statement& statement);
Result<std::vector<MessageRow>> collect_message_rows(storage::sqlite::Statement& statement);
Result<std::vector<std::string>> collect_column_names(storage::sqlite::Connection& connection,
                                                      std::string_view table);

// The text and the sender, or none when either is missing.
std::optional<std::pair<std::string, std::string>> choose_message_text(const MessageDetail& detail);

// The plain text of an attributed-body blob of the one simple layout (one
// attributed string whose first object is one string); none otherwise.
std::optional<std::string> attributed_body_text(std::span<const std::byte> blob);

// The message time in Unix milliseconds: below 10,000,000,001 seconds,
// above nanoseconds, both counted from 2001-01-01.
std::optional<std::int64_t> message_date_ms(std::int64_t date);

}  // namespace vurn::integrations::sms
