#pragma once
// The fence of a legacy executable: the old program file held open while a
// migration copies its dataset, and while a migrated dataset is served, with
// its canonical path and SHA-256; or held until it is deleted, by a package
// clean-up. A file that a running process was started from is not fenced.
// The hold is a descriptor open for writing, so the kernel refuses to start
// the file (ETXTBSY) for as long as the fence lives. Blocking; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "platform/files/unique_fd.h"

namespace vurn::platform::installation {

inline constexpr const char* kLegacyExecutableKindText = "Explicit legacy executable must be a local .exe";
inline constexpr const char* kLegacyExecutableMissingText = "Legacy executable must exist";
inline constexpr const char* kLegacyExecutableUnavailableText =
    "Legacy executable unavailable; exclusion is unconfirmed";
inline constexpr const char* kLegacyExecutableUnreadableText = "Cannot identify fenced legacy executable";
inline constexpr const char* kLegacyExecutableRewindText = "Cannot rewind fenced executable";
inline constexpr const char* kLegacyExecutableBoundText = "Legacy executable exceeds its bound";
inline constexpr const char* kLegacyExecutableChangedText =
    "Legacy executable changed since migration; keep execution stopped";
inline constexpr const char* kLegacyExecutableRunningText =
    "Legacy executable is still running; close that exact app before migration";
inline constexpr const char* kLegacyProcessSnapshotText = "Legacy process snapshot unavailable";
inline constexpr const char* kLegacyProcessWalkText = "Legacy process enumeration was incomplete";
inline constexpr const char* kLegacyProcessBoundText = "Process snapshot exceeds its bound";
inline constexpr const char* kLegacyProcessUninspectableText =
    "Matching legacy process cannot be inspected; stop is unconfirmed";
inline constexpr const char* kLegacyImageUnresolvedText =
    "Matching legacy image cannot be resolved; stop is unconfirmed";

// At most this many processes are looked at.
inline constexpr std::size_t kLegacyProcessBound = 65536;

inline constexpr const char* kPreservationFenceText = "A legacy preservation fence cannot delete its executable";
inline constexpr const char* kCodeFileBusyText = "Verified code file is busy or could not be removed";

// What the fence is for: keeping the file, or deleting it.
enum class FenceMode { preservation, deletion };

struct LegacyExecutableFence {
  std::string path;    // canonical
  std::string sha256;  // 64 lower-case hexadecimal characters
  UniqueFd file;       // open for reading and writing, positioned at 0
  FenceMode mode = FenceMode::preservation;
};

// Opens the file itself (a link is refused, not followed); it must be a
// regular file of this user with one link that no process runs, which this
// user can open for writing (else nothing would keep it from being started).
// With `expected`, the content's digest must still be it.
Result<LegacyExecutableFence> fence_legacy_executable(std::string_view path,
                                                      const std::optional<std::string>& expected,
                                                      FenceMode mode = FenceMode::preservation);

// Deletes the fenced file, only while its path still names the file held;
// the fence is released in every case.
Result<void> delete_legacy_executable(LegacyExecutableFence fence);

}  // namespace vurn::platform::installation
