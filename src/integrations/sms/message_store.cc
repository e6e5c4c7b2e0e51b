#include "integrations/sms/message_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "domain/content/utf8_text.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"

namespace vurn::integrations::sms {
namespace {

using domain::model::Watermark;
using domain::sms_policy::SmsMessage;
using storage::sqlite::Blob;
using storage::sqlite::Connection;
using storage::sqlite::Statement;

// Read-only (0x1), without SQLite's per-connection mutex (0x8000); never created.
constexpr int kReadOnlyFlags = 0x8001;
constexpr std::int64_t kAppleEpochMs = 978307200000;
constexpr std::int64_t kLastSecondsDate = 10000000000;
constexpr std::int64_t kFutureSlackMs = 60000;
constexpr std::int64_t kLookBackMs = 600000;
constexpr std::size_t kMaxBlobBytes = 65536;
constexpr std::size_t kMaxStringBytes = 30000;

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Result<std::vector<std::string>> check_schema(Connection& connection) {
  auto message = collect_column_names(connection, "message");
  if (!message) return message;
  for (std::string_view column : {"guid", "handle_id", "service", "date", "is_from_me"}) {
    if (!has(*message, column)) return fail(kUnsupportedSchemaText);
  }
  if (!has(*message, "text") && !has(*message, "attributedBody")) return fail(kUnsupportedSchemaText);
  auto handle = collect_column_names(connection, "handle");
  if (!handle) return handle;
  if (!has(*handle, "id")) return fail(kUnsupportedSchemaText);
  return message;
}

Result<std::string> database_identity(std::string_view path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return fail(error.message());
  return domain::text::to_valid_utf8(absolute.lexically_normal().string());
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool bytes_at(std::span<const std::byte> blob, std::size_t offset, std::string_view expected) {
  if (offset > blob.size() || blob.size() - offset < expected.size()) return false;
  return std::memcmp(blob.data() + offset, expected.data(), expected.size()) == 0;
}

std::uint8_t byte_at(std::span<const std::byte> blob, std::size_t offset) {
  return static_cast<std::uint8_t>(blob[offset]);
}

using namespace std::string_view_literals;
constexpr std::string_view kStreamHeader = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84"sv;
constexpr std::string_view kAttributedClass =
    "\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84"sv;
constexpr std::string_view kMutableAttributedClass =
    "\x19NSMutableAttributedString\x00\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84"sv;
constexpr std::string_view kStringClass = "\x08NSString\x01"sv;
constexpr std::string_view kMutableStringClass = "\x0fNSMutableString\x01\x84\x84\x08NSString\x01"sv;

}  // namespace

std::optional<std::int64_t> message_date_ms(std::int64_t date) {
  if (date <= 0) return std::nullopt;
  const std::int64_t ms = date < kLastSecondsDate + 1 ? date * 1000 : date / 1000000;
  return ms + kAppleEpochMs;
}

std::optional<std::string> attributed_body_text(std::span<const std::byte> blob) {
  const std::size_t n = blob.size();
  if (n < kStreamHeader.size() || n > kMaxBlobBytes || !bytes_at(blob, 0, kStreamHeader)) return std::nullopt;
  std::uint8_t type = 0;
  std::size_t at = 0;
  if (n >= 59 && bytes_at(blob, 22, kAttributedClass)) {
    type = 0x94;
    at = 59;
  } else if (n >= 88 && bytes_at(blob, 22, kMutableAttributedClass)) {
    type = 0x95;
    at = 88;
  } else {
    return std::nullopt;
  }
  if (n - at < kStringClass.size()) return std::nullopt;
  if (bytes_at(blob, at, kStringClass)) {
    at += kStringClass.size();
  } else if (bytes_at(blob, at, kMutableStringClass)) {
    at += kMutableStringClass.size();
  } else {
    return std::nullopt;
  }
  if (n - at < 5 || byte_at(blob, at) != type || byte_at(blob, at + 1) != 0x84 || byte_at(blob, at + 2) != 0x01 ||
      byte_at(blob, at + 3) != 0x2b) {
    return std::nullopt;
  }
  at += 4;
  std::size_t length = 0;
  const std::uint8_t lead = byte_at(blob, at++);
  if (lead < 0x80) {
    length = lead;
  } else if (lead == 0x81) {
    if (n - at < 2) return std::nullopt;
    length = byte_at(blob, at) | (std::size_t{byte_at(blob, at + 1)} << 8);
    at += 2;
  } else if (lead == 0x82) {
    if (n - at < 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) length |= std::size_t{byte_at(blob, at + i)} << (8 * i);
    at += 4;
  } else {
    return std::nullopt;
  }
  // The string must end before the blob does, with 0x86 right after it.
  if (length < 1 || length > kMaxStringBytes || n - at <= length || byte_at(blob, at + length) != 0x86) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(blob.data() + at), length);
  if (!domain::text::is_valid_utf8(text)) return std::nullopt;
  std::size_t chars = 0;
  for (const domain::content::Utf8Char& c : domain::content::Utf8Chars(text)) {
    if (c.code_point == 0 || c.code_point == U'\uFFFC') return std::nullopt;
    ++chars;
  }
  if (chars > kMaxMessageChars) return std::nullopt;
  return text;
}

std::optional<std::pair<std::string, std::string>> choose_message_text(const MessageDetail& detail) {
  std::optional<std::string> text;
  if (detail.text && !domain::text::is_blank(*detail.text)) {
    text = detail.text;
  } else if (detail.attributed_body) {
    text = attributed_body_text(*detail.attributed_body);
  }
  if (!text || !detail.handle_id) return std::nullopt;
  return std::pair{std::move(*text), *detail.handle_id};
}

Result<std::vector<std::string>> collect_column_names(Connection& connection, std::string_view table) {
  auto statement = connection.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::string> names;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto name = statement->get<std::string>(1);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

Result<MessageRow> map_message_row(const Statement& statement) {
  auto row = statement.get_row<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::int64_t>, std::optional<std::int64_t>>();
  if (!row) return std::unexpected(row.error());
  auto& [rowid, guid, service, date, is_from_me] = *row;
  return MessageRow{rowid, std::move(guid), std::move(service), date, is_from_me};
}

Result<std::vector<MessageRow>> collect_message_rows(Statement& statement) {
  std::vector<MessageRow> rows;
  for (;;) {
    auto stepped = statement.step();
    if (!stepped) return std::unexpected(stepped.error());
    if (!*stepped) break;
    auto row = map_message_row(statement);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

Result<std::optional<MessageDetail>> read_message_detail(Statement& detail, std::int64_t rowid) {
  detail.reset();
  if (auto bound = detail.bind_all(rowid); !bound) return std::unexpected(bound.error());
  auto stepped = detail.step();
  if (!stepped) return std::unexpected(stepped.error());
  if (!*stepped) return std::optional<MessageDetail>();
  auto row = detail.get_row<std::optional<std::string>, std::optional<std::string>, std::optional<Blob>>();
  if (!row) return std::unexpected(row.error());
  auto& [text, handle, body] = *row;
  return std::optional<MessageDetail>(MessageDetail{std::move(text), std::move(handle), std::move(body)});
}

Result<MessageStoreRead> read_message_store(std::string_view path, const std::optional<Watermark>& stored,
                                            std::int64_t now_ms) {
  auto opened = Connection::open(std::filesystem::path(path), kReadOnlyFlags);
  if (!opened) return std::unexpected(opened.error());
  Connection& connection = *opened;
  if (auto busy = connection.set_busy_timeout(std::chrono::milliseconds(1000)); !busy) {
    return std::unexpected(busy.error());
  }
  if (auto pragma = connection.execute_batch("PRAGMA query_only=ON;"); !pragma) return std::unexpected(pragma.error());
  if (auto schema = check_schema(connection); !schema) return std::unexpected(schema.error());
  auto identity = database_identity(path);
  if (!identity) return std::unexpected(identity.error());
  auto max_row = connection.query_row<std::int64_t>("SELECT COALESCE(MAX(ROWID),0) FROM message");
  if (!max_row) return std::unexpected(max_row.error());

  if (!stored || stored->identity != *identity || *max_row < stored->row) {
    MessageStoreRead fresh;
    fresh.watermark = Watermark{std::move(*identity), *max_row, now_ms, now_ms};
    fresh.fresh = true;
    return fresh;
  }

  auto columns = collect_column_names(connection, "message");
  if (!columns) return std::unexpected(columns.error());
  const std::string text_expression = has(*columns, "text") ? "m.text" : "NULL";
  const std::string body_expression = has(*columns, "attributedBody") ? "m.attributedBody" : "NULL";
  auto detail = connection.prepare("SELECT " + text_expression + ",h.id," + body_expression +
                                   " FROM message m LEFT JOIN handle h ON h.ROWID=m.handle_id WHERE m.ROWID=?1");
  if (!detail) return std::unexpected(detail.error());
  auto listing = connection.prepare(
      "SELECT ROWID,guid,service,date,is_from_me FROM message WHERE ROWID>?1 ORDER BY ROWID LIMIT 100");
  if (!listing) return std::unexpected(listing.error());
  if (auto bound = listing->bind_all(stored->row); !bound) return std::unexpected(bound.error());
  auto rows = collect_message_rows(*listing);
  if (!rows) return std::unexpected(rows.error());

  MessageStoreRead read;
  std::int64_t position = stored->row;
  const std::int64_t lower_bound = saturating_add(stored->observed_at, -kLookBackMs);
  const std::int64_t upper_bound = saturating_add(now_ms, kFutureSlackMs);
  for (const MessageRow& row : *rows) {
    position = row.rowid;
    const std::optional<std::int64_t> date_ms = row.date ? message_date_ms(*row.date) : std::nullopt;
    const bool inbound = date_ms && row.is_from_me == 0 && (row.service == "SMS" || row.service == "RCS") &&
                         *date_ms >= stored->since_ms && *date_ms <= upper_bound && *date_ms >= lower_bound;
    if (!inbound) {
      ++read.skipped;
      continue;
    }
    if (!row.guid || row.guid->empty()) {
      ++read.unsupported;
      continue;
    }
    auto found = read_message_detail(*detail, row.rowid);
    if (!found) return std::unexpected(found.error());
    std::optional<std::pair<std::string, std::string>> chosen;
    if (*found) chosen = choose_message_text(**found);
    if (!chosen || domain::text::is_blank(chosen->first) ||
        domain::content::char_count(chosen->first) > kMaxMessageChars || chosen->second.empty()) {
      ++read.unsupported;
      continue;
    }
    read.messages.push_back(
        SmsMessage{*row.guid, std::move(chosen->second), std::move(chosen->first), *row.service, *date_ms});
  }
  const std::int64_t observed = position >= *max_row ? now_ms : stored->observed_at;
  read.watermark = Watermark{std::move(*identity), position, stored->since_ms, observed};
  return read;
}

}  // namespace vurn::integrations::sms
