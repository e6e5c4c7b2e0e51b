#pragma once
// The ownership records of a data directory as the programs that start,
// stop or refuse to run on it read them: each record passes its value rules
// and must belong to this user and this directory. Blocking; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/prepared.h"
#include "domain/installation/publication.h"

namespace vurn::platform::installation {

// The binding with its value rules and owner checked; absent when there is
// none. The package folder is not examined.
Result<std::optional<domain::installation::Binding>> read_owned_binding(std::string_view data_dir);

// The private-path check, then read_owned_binding; a binding that is not
// being removed must also name an existing, canonical package folder.
Result<std::optional<domain::installation::Binding>> read_installation_binding(std::string_view data_dir);

Result<std::optional<domain::installation::Publication>> read_owned_publication(std::string_view data_dir);
// The same reading under the name the start-up's checks use.
inline Result<std::optional<domain::installation::Publication>> read_publication_intent(std::string_view data_dir) {
  return read_owned_publication(data_dir);
}
// The value rules of a publication intent (the binding it implies, then its
// own); its first failure's text.
Result<void> check_publication_intent(const domain::installation::Publication& publication);
// The preparation marker with its value rules, prepared by this user for
// this directory; absent when there is none.
Result<std::optional<domain::installation::Prepared>> read_preparation_marker(std::string_view data_dir);

// Refuses a publication intent that is not "ready" with the text for the
// service's start; otherwise gives the data directory to use.
Result<std::string> check_pending_publication(std::string_view data_dir);

}  // namespace vurn::platform::installation
