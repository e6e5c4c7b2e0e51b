/*
 * Carries typed values into a prepared statement and out of its rows, with SQLite's failures
 * turned into Results. The usual path is bind, step until false, read columns after each true,
 * then reset before the next use. Binds copy their values, and reads are strict about the storage
 * class instead of letting SQLite convert. Error texts come from the connection that the statement
 * shares with others, so they are fetched right after the failing call.
 */
#include "storage/sqlite/statement.h"

#include <sqlite3.h>

#include "storage/sqlite/disk_full.h"

#include <limits>

namespace vurn::storage::sqlite {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// The low byte of an extended code is its primary code: 266 (a failed read, 10 + 256) gives 10 and
// so other, while 13, SQLITE_FULL itself, gives storage_full.
ErrorKind sqlite_error_kind(int rc) { return (rc & 0xff) == SQLITE_FULL ? ErrorKind::storage_full : ErrorKind::other; }

// The source keeps null pointers, and finalizing a null statement does nothing, so its destructor
// is harmless.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before its pointer is overwritten, or it would leak.
    // The self-assignment test above keeps this from ending the very statement that is to stay.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Must directly follow the call that gave `rc`: sqlite3_errmsg tells of the connection's latest
// call, not of this statement.
Result<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return fail(Error(sqlite_error_kind(rc), sqlite3_errmsg(db_)));
}

// SQLite itself reads a parameter left unbound as NULL without any error, so a missing argument
// has to be caught here.
Result<void> Statement::check_parameter_count(std::size_t given) const {
  auto needed = static_cast<std::size_t>(parameter_count());
  if (given == needed) return {};
  return fail("Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
              std::to_string(needed));
}

Result<void> Statement::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }

Result<void> Statement::bind(int index, double value) { return check(sqlite3_bind_double(stmt_, index, value)); }

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the caller's string may end
  // before the statement steps.
  return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::span<const std::byte> value) {
  // A non-null pointer keeps an empty blob from reading back as NULL.
  static const std::byte empty{};
  const void* data = value.empty() ? &empty : value.data();
  return check(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, std::nullopt_t) { return check(sqlite3_bind_null(stmt_, index)); }

// Columns may be read only after a true answer; after false or an error there is no current row.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(Error(sqlite_error_kind(rc), sqlite3_errmsg(db_)));
}

Result<std::size_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  // The count belongs to the connection, so it is taken before another statement can change it. A
  // statement other than an insert, update or delete leaves the previous count standing.
  return static_cast<std::size_t>(sqlite3_changes64(db_));
}

// The result code only repeats the error of the last step, which step() has already reported.
void Statement::reset() { sqlite3_reset(stmt_); }

// A reset alone keeps the bound values, so a full clean-up takes both calls.
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

namespace {

// Gives for instance "Invalid column type Null at index: 2, name: data".
Error column_type_error(sqlite3_stmt* stmt, int column, int type) {
  const char* name = sqlite3_column_name(stmt, column);
  return Error(std::string("Invalid column type ") + storage_class_name(type) + " at index: " +
               std::to_string(column) + ", name: " + (name ? name : ""));
}

// Runs before a column is touched, since SQLite leaves an index out of range undefined. With three
// columns, 0 to 2 pass, and -1 and 3 fail.
Result<void> check_column(sqlite3_stmt* stmt, int column) {
  if (column < 0 || column >= sqlite3_column_count(stmt)) {
    return fail("Invalid column index: " + std::to_string(column));
  }
  return {};
}

}  // namespace

Result<std::int64_t> Statement::read(int column, std::type_identity<std::int64_t>) const {
  if (auto ok = check_column(stmt_, column); !ok) return std::unexpected(ok.error());
  int type = sqlite3_column_type(stmt_, column);
  // A text such as "12" is an error here, although SQLite would convert it to 12.
  if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt_, column, type));
  return sqlite3_column_int64(stmt_, column);
}

Result<int> Statement::read(int column, std::type_identity<int>) const {
  auto wide = read(column, std::type_identity<std::int64_t>{});
  if (!wide) return std::unexpected(wide.error());
  // Without this test the cast below would change the number silently: 3000000000 does not fit a
  // 32-bit int and fails here.
  if (*wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) {
    return fail("Integer " + std::to_string(*wide) + " out of range at index " + std::to_string(column));
  }
  return static_cast<int>(*wide);
}

Result<bool> Statement::read(int column, std::type_identity<bool>) const {
  auto wide = read(column, std::type_identity<std::int64_t>{});
  if (!wide) return std::unexpected(wide.error());
  // Any non-zero integer counts as true, 2 as well as 1.
  return *wide != 0;
}

Result<double> Statement::read(int column, std::type_identity<double>) const {
  if (auto ok = check_column(stmt_, column); !ok) return std::unexpected(ok.error());
  int type = sqlite3_column_type(stmt_, column);
  // Integers pass too, because a column of numeric affinity stores 3.0 as the integer 3.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(column_type_error(stmt_, column, type));
  return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::read(int column, std::type_identity<std::string>) const {
  auto text = read(column, std::type_identity<std::string_view>{});
  if (!text) return std::unexpected(text.error());
  // The copy stays valid after the next step, unlike the view it is made from.
  return std::string(*text);
}

Result<std::string_view> Statement::read(int column, std::type_identity<std::string_view>) const {
  if (auto ok = check_column(stmt_, column); !ok) return std::unexpected(ok.error());
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return std::unexpected(column_type_error(stmt_, column, type));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after the text, so that it is the length of the UTF-8 form; with the length given, a
  // zero byte inside the text does not cut it short.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return text ? std::string_view(text, size) : std::string_view();
}

Result<Blob> Statement::read(int column, std::type_identity<Blob>) const {
  if (auto ok = check_column(stmt_, column); !ok) return std::unexpected(ok.error());
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_BLOB) return std::unexpected(column_type_error(stmt_, column, type));
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  // For an empty blob SQLite gives a null pointer and size 0, which makes an empty range and an
  // empty Blob.
  return Blob(data, data + size);
}

}  // namespace vurn::storage::sqlite
