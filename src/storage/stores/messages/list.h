#pragma once
// The message history page: visible jobs newest first, filtered, viewed and
// searched as the viewer sees them, and the list item each job becomes.
// list_jobs checks its bounds on the calling task and reads one page in one
// database job; nothing is written.

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "storage/stores/mail/visibility.h"
#include "storage/stores/messages/query.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_messages {

inline constexpr const char* kInvalidBoundsText = "Invalid message query bounds";
inline constexpr const char* kInvalidRowText = "Invalid message row";

struct MessagePage {
  domain::json::Array items;  // MessageRow values
  std::optional<MessageCursor> next;
};

// {"items": [...], "next": [created_at, id] or null}; the items move into it.
domain::json::Value message_page_value(MessagePage page);

[[nodiscard]] boost::asio::awaitable<Result<MessagePage>> list_jobs(const Database& db, MessageQuery query);

enum class ListStatement { kPlain, kPhrase, kPattern, kWalk };
// The page statement of each kind (parameters 1 to 8: source_id, status,
// handled, archived, cursor time and id, view, search term; columns data,
// id, created_at). kWalk is the plain one with its data column null, for a
// search's walk that reads the text of the rows it keeps only. The rows
// after the cursor with `after_cursor`, else from the newest (the cursor
// parameters null).
std::string list_statement(ListStatement kind, bool after_cursor);

// Whether the speech holds back the verification codes of the job's texts:
// those of mail and SMS, which a summary may not repeat. Other texts (typed
// speech, notifications, tools' messages) are spoken with their codes.
[[nodiscard]] Result<bool> speech_holds_codes_back(sqlite::Connection& connection, const domain::model::Job& job);
// The same, its events read through `events` when they count.
[[nodiscard]] Result<bool> speech_holds_codes_back(sqlite::Connection& connection, const domain::model::Job& job,
                                                   db_mail::JobEvents& events);

// The list item of a visible job, keys in ascending order; with
// `mask_codes`, the verification codes of its texts shown as a mask.
[[nodiscard]] Result<domain::json::Value> job_message_row(domain::model::Job job, std::optional<std::string> excerpt,
                                                          bool mask_codes);

// The whole trimmed text as one full-text phrase; none under 3 characters.
std::optional<std::string> fts_phrase_query(std::string_view text);
// A LIKE pattern (escape character backslash) for the trimmed, lower-cased
// text anywhere in a lower-cased value.
std::string like_contains_pattern(std::string_view text);
// Whether the lower-cased text holds `needle` (lower-cased), as
// unicode_lowercase(text).find(needle) answers.
bool lowered_text_holds(std::string_view text, std::string_view needle);
// Up to 180 characters of `text` from at most 30 before the first match of
// `needle` (lower-cased) in the lower-cased text.
std::string make_search_excerpt(std::string_view text, std::string_view needle);

}  // namespace vurn::storage::db_messages
