#pragma once
// What the database layer asks of SQLite beyond statements, on a Connection:
// change counts, transaction state, the commit and write-ahead-log hooks,
// and the log's sync and checkpoint. On the connection's owning thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

struct sqlite3;

namespace vurn::storage::sqlite {

// SQLite's open flags, by name.
inline constexpr int kOpenReadWrite = 0x2;
inline constexpr int kOpenNoMutex = 0x8000;
inline constexpr int kOpenNoFollow = 0x01000000;

// Rows changed by all statements since the connection opened.
std::int64_t total_changes(const Connection& connection);
// Outside autocommit mode: any transaction is open, a shared one too.
bool in_any_transaction(const Connection& connection);
// A write transaction is open on "main".
bool writing(const Connection& connection);
// The file of "main"; empty for a database in memory.
std::filesystem::path database_file(const Connection& connection);

// Calls `hook(context)` before each commit (null removes it); a non-zero
// answer turns the commit into a rollback.
void set_commit_hook(Connection& connection, int (*hook)(void* context), void* context);
// Calls `hook(context)` after each rollback (null removes it).
void set_rollback_hook(Connection& connection, void (*hook)(void* context), void* context);
// Registers the innocuous scalar function `name` of `arguments` (0 or 1)
// arguments, which answers NULL and calls `body(data, text)` with its text
// argument (nullopt when it has none or it is NULL). SQLite calls
// `release(data)` when it drops the function, also when registering fails.
// Whether it was registered.
bool create_text_function(Connection& connection, const char* name, int arguments,
                          void (*body)(void* data, std::optional<std::string_view> text), void* data,
                          void (*release)(void* data));
// Calls `hook(context, handle, schema, frames)` after each commit into the
// write-ahead log (null removes it); it answers 0.
void set_log_hook(Connection& connection, int (*hook)(void* context, sqlite3*, const char* schema, int frames),
                  void* context);
// SQLite's automatic checkpoint of a log of `frames` frames or more; 0 turns
// it off.
void set_automatic_checkpoint(Connection& connection, int frames);
// What a checkpoint found in the log of "main" and copied of it, in frames.
struct LogCopy {
  int log_frames;
  int copied_frames;
  bool whole() const { return copied_frames == log_frames; }
};
// A passive checkpoint of "main" (it never waits for a writer); what it
// copied, or nullopt when it could not run to its end.
std::optional<LogCopy> checkpoint_passive(Connection& connection);
// Syncs the open write-ahead log of "main" (none open: nothing to do);
// SQLite's text of the failure.
Result<void> sync_log(Connection& connection);

}  // namespace vurn::storage::sqlite
