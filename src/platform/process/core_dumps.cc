/*
 * Clears the process's dumpable flag through prctl and reports whether that worked.
 */
#include "platform/process/core_dumps.h"

#include <sys/prctl.h>

namespace vurn::platform {

bool disable_core_dumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace vurn::platform
