#pragma once
// Looking at entries of a private directory without changing them: no link
// is followed, nothing is created and no permission is reset (unlike the
// reads of private_file.h, which re-assert owner-only access). For checks
// that must leave a data directory exactly as they found it. All calls
// block and may run on any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "domain/error.h"
#include "platform/files/unique_fd.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform {

// Opens the entry itself (a link stays a link) for inspection only; absent
// when there is no such name.
Result<std::optional<UniqueFd>> inspect_private_entry(const PrivateDirectory& dir, std::string_view name);

// Opens an existing entry for reading, refusing a link; absent when there is
// no such name.
Result<std::optional<UniqueFd>> open_private_entry_for_read(const PrivateDirectory& dir,
                                                            std::string_view name);

// Refuses an object that the current user does not own.
Result<void> check_private_entry_owner(int fd);

// The path itself (no link followed) is a directory when one is wanted, else
// a file with one link, and the current user's. `no_parent` is the text for
// "/", `missing` for a path that does not exist.
Result<void> check_owned_entry(std::string_view path, bool directory, std::string_view no_parent,
                               std::string_view missing);

// True when the metadata of the path itself (not a link's target) can be read.
bool private_entry_exists(std::string_view path);

// Whether the file information of a path can be read (links followed):
// false only when it or a folder above it is missing (ENOENT, ENOTDIR);
// any other failure carries its text.
Result<bool> path_information_present(std::string_view path);

// Reads at most buffer.size() bytes; 0 at the end of the file.
Result<std::size_t> read_private_block(int fd, std::span<char> buffer);

}  // namespace vurn::platform
