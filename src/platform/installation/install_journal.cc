/*
 * Stores the install journal as bounded JSON and answers questions about the transition it
 * records. Every read goes through read_journal_text and parse_and_validate, so the queries see
 * only a journal that is valid for the given directory. The journal holds the next owner and
 * perhaps the previous one; its phase tells whether the transition has finished.
 * check_installation_pending also compares it with the current binding.
 */
#include "platform/installation/install_journal.h"

#include <string>

#include "domain/installation/record_text.h"
#include "domain/installation/value_forms.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "platform/installation/publication_intent.h"
#include "platform/installation/record_files.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::installation {
namespace {

namespace model = domain::installation;

// A missing journal is an empty optional, not an error, because callers differ:
// read_install_journal fails on it, journal_resumable answers false.
Result<std::optional<std::string>> read_journal_text(std::string_view data_dir) {
  return read_private_file_in(file_in(data_dir, kJournalFile), kJournalBound);
}

Result<model::Journal> parse_and_validate(std::string_view text, std::string_view data_dir) {
  auto journal = model::parse_record<model::Journal>(text, model::kInvalidJournal);
  if (!journal) return std::unexpected(journal.error());
  if (auto ok = model::validate_journal(*journal, data_dir); !ok) return std::unexpected(ok.error());
  return journal;
}

}  // namespace

Result<void> save_install_journal(std::string_view data_dir, const model::Journal& journal) {
  const std::string text = domain::json::pretty_text(domain::json::to_text(journal));
  if (text.size() > kJournalBound) {
    return fail("Windows installation journal exceeds its supported metadata bound");
  }
  return replace_record_file(data_dir, kJournalFile, text);
}

Result<model::Journal> read_install_journal(std::string_view data_dir) {
  auto text = read_journal_text(data_dir);
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail("Windows install journal missing");
  return parse_and_validate(**text, data_dir);
}

Result<bool> journal_resumable(std::string_view data_dir, const model::Publication& intent) {
  auto text = read_journal_text(data_dir);
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  auto journal = parse_and_validate(**text, data_dir);
  if (!journal) return std::unexpected(journal.error());
  // The match is tested before the phase, so a journal for the same intent is resumed even when it
  // is already ready.
  if (check_publication(intent, journal->next)) return true;
  // A finished journal of another transition does not stand in the way: false lets the caller
  // stage anew. An unfinished one is an error, since replacing it would lose the record of that
  // transition.
  if (journal->phase == "ready") return false;
  return fail("Another binding transition is pending; it was not replaced");
}

Result<bool> journal_next_is_development(std::string_view data_dir) {
  auto journal = read_install_journal(data_dir);
  if (!journal) return std::unexpected(journal.error());
  return journal->next.development;
}

Result<model::Binding> check_installation_pending(std::string_view data_dir, std::string_view package) {
  auto journal = read_install_journal(data_dir);
  if (!journal) return std::unexpected(journal.error());
  if (journal->phase != "ready") return fail("Finish installation recovery before retired cleanup");
  auto current = read_binding(data_dir);
  if (!current) return std::unexpected(current.error());
  if (!*current) return fail("Current ownership metadata missing");
  // An owner uninstalled since the transition is accepted too, so the code of its predecessor can
  // still be removed.
  if ((*current)->phase != "ready" && (*current)->phase != "uninstalled") {
    return fail("An owner transition is still pending");
  }
  model::Binding settled = **current;
  // Setting the phase on a copy keeps an uninstalled owner from differing from the journal's next
  // owner by phase alone.
  settled.phase = "ready";
  if (!model::same_owner(settled, journal->next) || journal->next.phase != "ready") {
    return fail("Installation journal no longer describes this owner");
  }
  if (!journal->previous) return fail("No recorded retired owner for code cleanup");
  model::Binding retired = *journal->previous;
  // The caller's package must be the one the journal recorded as replaced, for the same directory
  // and user; otherwise the returned binding could name other code for removal.
  if (!model::same_path(retired.package, package) || !model::same_path(retired.data_dir, data_dir) ||
      retired.user_sid != (*current)->user_sid) {
    return fail("Selected package is not the recorded retired owner");
  }
  // The result always says ready, whatever phase was recorded for the previous owner, so callers
  // cannot learn that phase from it.
  retired.phase = "ready";
  if (const std::string_view error = model::binding_value_error(retired); !error.empty()) {
    return fail(std::string(error));
  }
  return retired;
}

}  // namespace vurn::platform::installation
