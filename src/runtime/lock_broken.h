#pragma once
// The error every lock of the runtime answers once a holder ended abnormally
// (an exception left the critical section): the guarded state may be half
// changed, so nobody may take the lock again.

#include "domain/error.h"

namespace vurn::runtime {

inline constexpr const char* kLockBrokenText = "Lock is broken: an earlier holder ended abnormally";

inline Error lock_broken_error() { return Error(kLockBrokenText); }

}  // namespace vurn::runtime
