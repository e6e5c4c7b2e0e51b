#pragma once
// The install journal of a data directory on disk: the writer, the
// validating reader and the queries that publication, reconciliation and
// clean-up ask of it. No lock is taken here: callers hold "instance.lock"
// or the installation locks while they act on a result. Blocking; any
// thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/install_journal.h"
#include "domain/installation/publication.h"

namespace vurn::platform::installation {

inline constexpr std::string_view kJournalFile = "control/windows-install-journal.json";
inline constexpr std::size_t kJournalBound = 4u * 1024 * 1024;

// Replaces the journal, unless the file changed since it was read here.
Result<void> save_install_journal(std::string_view data_dir, const domain::installation::Journal& journal);

Result<domain::installation::Journal> read_install_journal(std::string_view data_dir);

// Whether a publication of `intent` resumes the journal on disk rather than
// staging anew; refuses a pending journal of another transition.
Result<bool> journal_resumable(std::string_view data_dir, const domain::installation::Publication& intent);

Result<bool> journal_next_is_development(std::string_view data_dir);

// The retired owner a finished transition replaced, for removing its code
// from `package`.
Result<domain::installation::Binding> check_installation_pending(std::string_view data_dir, std::string_view package);

}  // namespace vurn::platform::installation
