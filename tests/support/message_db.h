#pragma once
// A fixture message database of the layout the SMS reader expects: the
// tables "message" (ROWID, guid, handle_id, service, date, is_from_me, text,
// attributedBody) and "handle" (ROWID, id), written through the SQLite
// wrapper, and attributed-body blobs built byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/connection.h"

namespace vurn::testing {

// Seconds since 2001-01-01 of a Unix time in milliseconds.
inline std::int64_t message_date_of(std::int64_t unix_ms) { return (unix_ms - 978307200000) / 1000; }

// A typed-stream blob holding one attributed string whose first object is
// `text`; `mutable_classes` picks the mutable class chains.
inline storage::sqlite::Blob attributed_body(std::string_view text, bool mutable_classes = false) {
  using namespace std::string_view_literals;
  std::string bytes(std::string_view("\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84"));
  if (mutable_classes) {
    bytes += "\x19NSMutableAttributedString\x00\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84"sv;
    bytes += "\x0fNSMutableString\x01\x84\x84\x08NSString\x01"sv;
    bytes += "\x95\x84\x01\x2b"sv;
  } else {
    bytes += "\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84"sv;
    bytes += "\x08NSString\x01"sv;
    bytes += "\x94\x84\x01\x2b"sv;
  }
  if (text.size() < 0x80) {
    bytes += static_cast<char>(text.size());
  } else if (text.size() <= 0xffff) {
    bytes += '\x81';
    bytes += static_cast<char>(text.size() & 0xff);
    bytes += static_cast<char>(text.size() >> 8);
  } else {
    bytes += '\x82';
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((text.size() >> (8 * i)) & 0xff);
  }
  bytes += text;
  bytes += "\x86\x84\x84"sv;
  storage::sqlite::Blob blob(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) blob[i] = static_cast<std::byte>(bytes[i]);
  return blob;
}

class MessageDb {
 public:
  // Creates the file with both tables; `with_text` false leaves out "text".
  explicit MessageDb(std::string path, bool with_text = true) : path_(std::move(path)) {
    auto opened = storage::sqlite::Connection::open(path_);
    if (!opened) ADD_FAILURE() << opened.error().message();
    connection_.emplace(std::move(*opened));
    const std::string text_column = with_text ? "text TEXT," : "";
    auto made = connection_->execute_batch(
        "CREATE TABLE handle(ROWID INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT);"
        "CREATE TABLE message(ROWID INTEGER PRIMARY KEY AUTOINCREMENT,guid TEXT,handle_id INTEGER,service TEXT,"
        "date INTEGER,is_from_me INTEGER," + text_column + "attributedBody BLOB);");
    if (!made) ADD_FAILURE() << made.error().message();
  }

  const std::string& path() const { return path_; }
  storage::sqlite::Connection& connection() { return *connection_; }

  std::int64_t add_handle(const std::string& id) {
    auto done = connection_->execute("INSERT INTO handle(id) VALUES(?1)", id);
    if (!done) ADD_FAILURE() << done.error().message();
    return connection_->last_insert_rowid();
  }

  struct Row {
    std::optional<std::string> guid;
    std::optional<std::int64_t> handle_id;
    std::optional<std::string> service = "SMS";
    std::optional<std::int64_t> date;
    std::optional<std::int64_t> is_from_me = 0;
    std::optional<std::string> text;
    std::optional<storage::sqlite::Blob> body;
  };
  std::int64_t add(const Row& row) {
    auto done = connection_->execute(
        "INSERT INTO message(guid,handle_id,service,date,is_from_me,attributedBody) VALUES(?1,?2,?3,?4,?5,?6)",
        row.guid, row.handle_id, row.service, row.date, row.is_from_me, row.body);
    if (!done) ADD_FAILURE() << done.error().message();
    const std::int64_t id = connection_->last_insert_rowid();
    if (row.text) {
      auto set = connection_->execute("UPDATE message SET text=?2 WHERE ROWID=?1", id, *row.text);
      if (!set) ADD_FAILURE() << set.error().message();
    }
    return id;
  }

 private:
  std::string path_;
  std::optional<storage::sqlite::Connection> connection_;
};

}  // namespace vurn::testing
