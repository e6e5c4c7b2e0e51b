// Validity durations: every period read lies between one second and 3600
// days.

#include "domain/mail_policy/validity_duration.h"
#include "fuzz_target.h"

using vurn::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::uint64_t seconds :
       vurn::domain::mail_policy::parse_validity_duration(vurn::fuzz::as_text(data, size))) {
    require(seconds >= 1 && seconds <= 3600ULL * 86400, "a period is within its bounds");
  }
  return 0;
}
