#pragma once
// Walking and copying a private folder tree entry by entry, for backups that
// trust nothing they find: entries are looked at without following links,
// a copy is a new owner-only file, and copies and folders are flushed so
// that their names are as durable as their bytes. Blocking; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform {

enum class EntryKind { file, directory, link, other };

// The names in the folder (without "." and ".."), in the order the file
// system gives them.
Result<std::vector<std::string>> list_private_entries(const PrivateDirectory& dir);

// What the entry itself is; a link is not followed.
Result<EntryKind> private_entry_kind(const PrivateDirectory& dir, std::string_view name);

// Copies the plain single-link file `name` of `from` to a new 0600 file of
// the same name in `to` (an existing one is refused); with `keep_execute`, a
// source the owner may execute gives a 0700 copy.
Result<void> copy_private_entry(const PrivateDirectory& from, std::string_view name, const PrivateDirectory& to,
                                bool keep_execute = false);

// Removes the folder `path` and everything in it, entry by entry through
// the opened folders; a link is removed as a link, never followed. A path
// that does not exist is success.
Result<void> remove_private_tree(std::string_view path);

// Flushes an existing file (no link followed) to disk.
Result<void> sync_private_file(std::string_view path);

// Flushes the folder's entries to disk.
Result<void> sync_private_directory(const PrivateDirectory& dir);

}  // namespace vurn::platform
