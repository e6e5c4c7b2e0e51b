/*
 * Passes calls on to SQLite's C interface through the connection's handle, adding error handling
 * where a plain call is not enough. Flags, counts, transaction state and hooks go straight
 * through. A text function travels as a heap-allocated TextFunction that SQLite owns from
 * registration on and hands back on each call and once more at the end. The log's checkpoint and
 * sync turn SQLite's result codes into an optional or a Result.
 */
#include "storage/sqlite/engine.h"

#include <sqlite3.h>

namespace vurn::storage::sqlite {

// The header writes these values as plain numbers and does not include sqlite3.h; a value that
// differs from SQLite's stops the build here.
static_assert(kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kOpenNoFollow == SQLITE_OPEN_NOFOLLOW);
static_assert(kServiceOpenFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

std::int64_t total_changes(const Connection& connection) { return sqlite3_total_changes64(connection.handle()); }

// True from BEGIN on, even while a deferred transaction has not yet read or written anything;
// writing() stays false until the first write.
bool in_any_transaction(const Connection& connection) { return sqlite3_get_autocommit(connection.handle()) == 0; }

bool writing(const Connection& connection) {
  return sqlite3_txn_state(connection.handle(), "main") == SQLITE_TXN_WRITE;
}

std::filesystem::path database_file(const Connection& connection) {
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  // A null pointer must not reach the path's constructor.
  return file ? file : "";
}

void set_commit_hook(Connection& connection, int (*hook)(void* context), void* context) {
  sqlite3_commit_hook(connection.handle(), hook, context);
}

void set_rollback_hook(Connection& connection, void (*hook)(void* context), void* context) {
  sqlite3_rollback_hook(connection.handle(), hook, context);
}

namespace {

// One registration's callback, its data and the way to free that data, kept together because
// SQLite carries a single pointer per function.
struct TextFunction {
  void (*body)(void* data, std::optional<std::string_view> text);
  void* data;
  void (*release)(void* data);
};

// Turns SQLite's argument array into an optional text. A value of another type arrives converted,
// the integer 12 as "12". The view points into SQLite's memory and holds only during the call, so
// a body that needs the text later must copy it.
void call_text_function(sqlite3_context* context, int count, sqlite3_value** values) {
  const auto* function = static_cast<const TextFunction*>(sqlite3_user_data(context));
  std::optional<std::string_view> text;
  if (count > 0 && sqlite3_value_type(values[0]) != SQLITE_NULL) {
    // The text first, then its length: the length is of that conversion.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    // SQLite answers null here when it has no memory for the conversion; the body then sees
    // nullopt, as for NULL.
    if (bytes) text = std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
  }
  function->body(function->data, text);
  sqlite3_result_null(context);
}

void release_text_function(void* pointer) {
  auto* function = static_cast<TextFunction*>(pointer);
  // The data goes first, as the pointer to its release function lies in the object deleted next.
  function->release(function->data);
  delete function;
}

}  // namespace

bool create_text_function(Connection& connection, const char* name, int arguments,
                          void (*body)(void* data, std::optional<std::string_view> text), void* data,
                          void (*release)(void* data)) {
  auto* function = new TextFunction{body, data, release};
  // There is no delete on failure: SQLite calls release_text_function itself then, and a second
  // one would free the object twice.
  return sqlite3_create_function_v2(connection.handle(), name, arguments, SQLITE_UTF8 | SQLITE_INNOCUOUS, function,
                                    &call_text_function, nullptr, nullptr, &release_text_function) == SQLITE_OK;
}

// SQLite has one such hook per connection and builds its automatic checkpoint on it, so this call
// and set_automatic_checkpoint() replace each other's effect; the later one counts.
void set_log_hook(Connection& connection, int (*hook)(void* context, sqlite3*, const char* schema, int frames),
                  void* context) {
  sqlite3_wal_hook(connection.handle(), hook, context);
}

void set_automatic_checkpoint(Connection& connection, int frames) {
  sqlite3_wal_autocheckpoint(connection.handle(), frames);
}

std::optional<LogCopy> checkpoint_passive(Connection& connection) {
  LogCopy copy{};
  // SQLITE_OK does not mean that everything was copied: with 10 frames in the log and a reader
  // holding back the last 4, the counts are 10 and 6, and whole() is false.
  if (sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &copy.log_frames,
                                &copy.copied_frames) != SQLITE_OK) {
    return std::nullopt;
  }
  return copy;
}

Result<void> sync_log(Connection& connection) {
  sqlite3_file* log = nullptr;
  // Asks for SQLite's own file object, so the sync goes through the handle that wrote the log.
  int rc = sqlite3_file_control(connection.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  // No open log file: nothing was written through one.
  if (rc == SQLITE_OK && log != nullptr && log->pMethods != nullptr) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  // The text comes from the code, not from the connection, which does not record an error of a
  // direct xSync call.
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return {};
}

}  // namespace vurn::storage::sqlite
