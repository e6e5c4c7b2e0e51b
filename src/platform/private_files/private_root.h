#pragma once
// Private roots: the directories at the top of private storage (the data
// directory, the key directory). A root's path is resolved to its real path
// once, when it is registered, so that links above it (a home directory moved
// to another disk) are followed then and never again; below a root no link
// is followed. Only at or below a root does a write make an existing
// directory owner-only. Registration is process-wide and thread-safe;
// register each root once, at start-up, before it is used.

#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/private_files/private_path.h"

namespace vurn::platform {

// The service registers its data directory once, at start-up, and from then
// on uses the path returned here: code that opens files by path on its own
// (SQLite, with its no-follow flag) needs the real path.
//
// Resolves the directories above the last name of `path` to their real path
// (the last name stays as it is: a root that is itself a link is refused when
// opened), registers the root, and returns its real path. Registering a root
// again returns the path resolved the first time.
Result<std::string> register_private_root(std::string_view path);

// `path` with a registered root's given form (or that of the directory just
// above it) replaced by its real path; unchanged when it lies under neither.
PrivatePath resolve_private_path(PrivatePath path);

// True when a resolved path is a registered root or lies below one.
bool within_private_root(const PrivatePath& path);

}  // namespace vurn::platform
