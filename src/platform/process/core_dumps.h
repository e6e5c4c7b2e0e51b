#pragma once
// Keeps this process's memory, with the secrets it holds, out of core files
// and away from the other processes of the user (no ptrace, no
// /proc/<pid>/mem or environ). Programs that exec lose the mark again.

namespace vurn::platform {

// Marks the calling process; false when the system refused.
bool disable_core_dumps();

}  // namespace vurn::platform
