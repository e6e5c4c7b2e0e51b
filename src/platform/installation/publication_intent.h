#pragma once
// The publication intent of an installation: its writer and the three
// comparisons made against it (another request, the installed binding, the
// package in place). The intent never changes but in its phase. Blocking;
// any thread.

#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/publication.h"
#include "platform/installation/inspected_package.h"

namespace vurn::platform::installation {

Result<void> validate_intent(const domain::installation::Publication& intent);
// The two describe the same request: every member but the identity and the
// phase.
Result<void> same_request(const domain::installation::Publication& on_disk,
                          const domain::installation::Publication& plan);
// Replaces the intent file whole.
Result<void> write_intent(std::string_view data_dir, const domain::installation::Publication& intent);

Result<void> check_publication(const domain::installation::Publication& intent,
                               const domain::installation::Binding& binding);
Result<void> check_publication_package(const domain::installation::Publication& intent,
                                       const InspectedPackage& package);

}  // namespace vurn::platform::installation
