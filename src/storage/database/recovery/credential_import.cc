/*
 * Moves the plaintext secrets of a stage into protected files. import_credentials reads and
 * encodes everything in memory first, collecting it in a PreparedImport, then writes a "preparing"
 * journal and hands over to apply_import, which creates the new files, deletes the plain ones and
 * marks the journal "ready". If that fails, undo_import works from the same PreparedImport, whose
 * saved bytes serve both to recognise files and to restore them. Plaintext buffers are wiped as
 * they are replaced or go out of scope.
 */
#include "storage/database/recovery/credential_import.h"

#include <map>
#include <set>
#include <utility>

#include "platform/face/identity_profile.h"
#include "platform/log/discarded_result.h"
#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "platform/protection/protected_payload.h"
#include "platform/protection/secure_wipe.h"
#include "platform/utf8_scan.h"
#include "storage/config/env_document.h"
#include "storage/config/protected_env.h"
#include "storage/config/secrets.h"
#include "storage/config/sha256_hex.h"

namespace vurn::storage::recovery {
namespace {

namespace json = domain::json;
using domain::model::Source;

constexpr std::size_t kJournalBound = 65536;
// Twice the bound of the plain environment: 2 * 1048576 = 2097152 bytes.
constexpr std::size_t kProtectedEnvReadBound = 2097152;
constexpr std::size_t kEnvReadBound = 1048576;
constexpr std::size_t kHookBound = 65536;
constexpr std::size_t kIdentityBound = 65536;
constexpr std::size_t kIdentityPayloadBound = 8192;
constexpr std::size_t kReferenceBound = 200;
constexpr std::size_t kVariableBound = 240;
constexpr std::size_t kCredentialBound = 32768;
constexpr std::size_t kTokenMin = 32;
constexpr std::size_t kTokenMax = 256;

// Ties the name passed to the lookup to the environment variable that receives its value. Two
// entries may share a reference, a variable or both.
struct Reference {
  std::string reference;
  std::string variable;
};

std::string stage_file(const std::filesystem::path& stage, std::string_view name) {
  return (stage / std::string(name)).string();
}

// A text of 1 to 200 bytes without control characters.
bool is_reference(std::string_view reference) {
  return !reference.empty() && reference.size() <= kReferenceBound && !platform::has_control_character(reference);
}

// Accepts 6 to 240 bytes, and only names that is_managed_env_name admits.
bool is_source_variable(std::string_view name) {
  return name.size() > 5 && name.size() <= kVariableBound && is_managed_env_name(name);
}

// The result points into `config` and is valid only while that lives. A config that is no object,
// an absent key and a member of another type all give nullptr.
const std::string* text_member(const json::Value& config, std::string_view key) {
  if (!config.is_object()) return nullptr;
  const json::Value* member = config.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

// Starts with two fixed entries and adds one for each mail source, in source order and without
// removing duplicates. A mail source with id "a" gives "mail:a", or "mail:team" if its
// credential_id is "team", so several sources can end up on one reference.
Result<std::vector<Reference>> credential_references(const std::vector<Source>& sources) {
  std::vector<Reference> references{{"minimax", "VURN_MINIMAX_API_KEY"}, {"summary", "VURN_SUMMARY_API_KEY"}};
  for (const Source& source : sources) {
    if (source.kind != domain::model::SourceKind::mail) continue;
    const std::string* credential = text_member(source.config, "credential_id");
    Reference ref{"mail:" + (credential ? *credential : source.id), {}};
    // A variable named by the source is taken as it stands; only without one is the name derived
    // from the reference.
    if (const std::string* named = text_member(source.config, "secret_env")) {
      ref.variable = *named;
    } else {
      auto variable = secret_env_key(ref.reference);
      if (!variable) return fail("Invalid legacy mail credential");
      ref.variable = std::move(*variable);
    }
    // Covers named and derived variables alike. One unacceptable name fails the whole list, before
    // any credential is looked up.
    if (!is_source_variable(ref.variable)) return fail(kInvalidSourceReferenceText);
    references.push_back(std::move(ref));
  }
  return references;
}

// Values looked up in one import, wiped when it ends.
class LookupCache {
 public:
  // Keeps a reference to `lookup`, which must outlive the cache.
  explicit LookupCache(const CredentialLookup& lookup) : lookup_(lookup) {}
  LookupCache(const LookupCache&) = delete;
  LookupCache& operator=(const LookupCache&) = delete;
  ~LookupCache() {
    for (auto& [reference, value] : values_) {
      if (value) platform::secure_wipe(*value);
    }
  }

  // Asks the lookup once per reference and also remembers that a credential is absent. An error is
  // passed on and not stored. The returned pointer stays valid while further references are added,
  // because std::map does not move its elements.
  Result<const std::optional<std::string>*> get(const std::string& reference) {
    auto found = values_.find(reference);
    if (found == values_.end()) {
      auto value = lookup_(reference);
      if (!value) return std::unexpected(value.error());
      found = values_.emplace(reference, std::move(*value)).first;
    }
    return &found->second;
  }

 private:
  const CredentialLookup& lookup_;
  std::map<std::string, std::optional<std::string>> values_;
};

// An empty value passes, as does one of exactly 32768 bytes. The messages leave the value out.
Result<void> check_credential_text(std::string_view value) {
  if (!platform::is_utf8(value)) return fail("Legacy credential text is invalid; contents redacted");
  if (value.size() > kCredentialBound || value.find('\0') != std::string_view::npos) {
    return fail("Invalid legacy credential size/format; contents redacted");
  }
  return {};
}

// Both limits are inclusive: 32 and 256 bytes pass, 31 and 257 do not.
bool is_hook_token(std::string_view token) {
  return token.size() >= kTokenMin && token.size() <= kTokenMax && platform::is_utf8(token) &&
         !platform::has_control_character(token);
}

// The hook token of "codex-hook.json".
Result<std::string> hook_token(std::string_view file) {
  auto parsed = json::parse(file);
  // A fixed text replaces the parser's own error, so no piece of the file can reach the message.
  if (!parsed || !parsed->is_object()) return fail("Legacy hook configuration is invalid; token redacted");
  const json::Value* token = parsed->find("token");
  if (!token || !token->is_string()) return fail("Legacy hook token missing");
  if (!is_hook_token(token->as_string())) return fail(kHookTokenFormatText);
  return token->as_string();
}

// Deletes `path` only while it still holds `expected`.
Result<void> remove_unchanged(const std::string& path, const std::string& expected) {
  // The read bound is one above the expected length, such as 11 for 10 bytes. A failed read, an
  // absent file and different content all end in the same refusal.
  auto current = platform::read_private_file_in(path, expected.size() + 1);
  if (!current || !*current || **current != expected) return fail("Private file changed; nothing removed");
  return platform::remove_private_file(path, expected);
}

}  // namespace

CredentialLookup legacy_credential_folder(std::string folder) {
  return [folder = std::move(folder)](std::string_view reference) -> Result<std::optional<std::string>> {
    // Checked before any path is built, so even an absent folder does not hide a malformed
    // reference.
    if (!is_reference(reference)) return fail(kInvalidCredentialIdentityText);
    if (!platform::private_entry_exists(folder)) return std::optional<std::string>();
    // Only the hash enters the file name, so characters such as ':' or '/' in a reference do not
    // affect the path.
    const std::string file = folder + "/" + sha256_hex(reference) + ".dpapi";
    if (!platform::private_entry_exists(file)) return std::optional<std::string>();
    return fail(kCredentialProtectionUnavailableText);
  };
}

// Variables already in the document win: their references are neither looked up nor reported
// missing. The other values are gathered in `recorded` first, so a conflict or bad value fails the
// import before any text is edited. The count returned is that of variables added, not of
// references.
Result<ImportedEnvironment> import_environment(const std::vector<Source>& sources, std::string_view document,
                                               const CredentialLookup& lookup) {
  auto values = parse_env_document(document);
  if (!values) return std::unexpected(values.error());
  auto references = credential_references(sources);
  if (!references) return std::unexpected(references.error());
  LookupCache cache(lookup);
  std::map<std::string, std::string> recorded;
  ImportedEnvironment out;
  std::set<std::string> listed_missing;
  // Declared after `recorded`, so it is destroyed first and wipes the values while the map still
  // exists, on every return path.
  const struct Wipe {
    std::map<std::string, std::string>& values;
    ~Wipe() {
      for (auto& [name, value] : values) platform::secure_wipe(value);
    }
  } wipe{recorded};
  for (const Reference& ref : *references) {
    if (values->contains(ref.variable)) continue;
    auto value = cache.get(ref.reference);
    if (!value) return std::unexpected(value.error());
    // One star opens the Result, two reach the cached optional and three the string itself.
    if (!**value) {
      // The set only filters repeats; the vector keeps the order of first appearance. Two sources
      // sharing "mail:team" list it once.
      if (listed_missing.insert(ref.reference).second) out.missing.push_back(ref.reference);
      continue;
    }
    const std::string& text = ***value;
    if (auto ok = check_credential_text(text); !ok) return std::unexpected(ok.error());
    // Two references may feed one variable if their texts are equal. If one gives "x" and the
    // other "y", nothing decides between them and the import fails.
    auto [at, inserted] = recorded.emplace(ref.variable, text);
    if (!inserted && at->second != text) return fail(kSharedReferenceDisagreesText);
  }
  std::string text(document);
  for (const auto& [name, value] : recorded) {
    auto next = set_env_variable(text, name, value);
    // Wiped before the result is checked, so the old plaintext is cleared on failure too.
    platform::secure_wipe(text);
    if (!next) return std::unexpected(next.error());
    text = std::move(*next);
  }
  out.text = std::move(text);
  out.imported_values = recorded.size();
  return out;
}

// May run after any step of apply_import, so a file it wants to remove may not exist yet; each
// step is tried regardless of the others. The journal is left alone: if it still says "preparing",
// the next import_credentials refuses to run.
void undo_import(const PreparedImport& p) {
  if (p.new_identity) {
    platform::discard_result("remove_private_file",
                             platform::remove_private_file(stage_file(p.stage, kOwnerIdentityFile), *p.new_identity));
  }
  if (p.new_env) {
    platform::discard_result("remove_private_file",
                             platform::remove_private_file(stage_file(p.stage, kProtectedEnvFile), *p.new_env));
  }
  const auto restore = [&](std::string_view name, const std::optional<std::string>& old) {
    const std::string path = stage_file(p.stage, name);
    // A file that is present was either not deleted or has been written since, and is not
    // overwritten in either case.
    if (old && !platform::private_entry_exists(path)) {
      platform::discard_result("write_private_file", platform::write_private_file(path, *old, std::nullopt));
    }
  };
  restore(kLegacyEnvFile, p.old_env);
  restore(kHookConfigFile, p.old_hook);
}

std::string encode_summary(const ImportSummary& summary) { return json::to_text(summary); }

// Creates the protected files before deleting the plain ones, so a stop in between leaves both
// forms rather than neither. It returns at the first error without cleaning up; the caller must
// then run undo_import.
Result<ImportSummary> apply_import(const PreparedImport& p) {
  if (p.new_env) {
    if (auto ok = platform::write_private_file(stage_file(p.stage, kProtectedEnvFile), *p.new_env, std::nullopt); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (p.new_identity) {
    const std::string folder = (p.stage / "identity").string();
    if (!platform::private_entry_exists(folder)) {
      if (auto ok = platform::create_private_directory(folder); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = platform::write_private_file(stage_file(p.stage, kOwnerIdentityFile), *p.new_identity, std::nullopt);
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (p.old_env) {
    // Compares with the bytes read during preparation. A file edited since then stops the import,
    // as its new content is not in the protected form.
    if (auto ok = remove_unchanged(stage_file(p.stage, kLegacyEnvFile), *p.old_env); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (p.old_hook) {
    if (auto ok = remove_unchanged(stage_file(p.stage, kHookConfigFile), *p.old_hook); !ok) {
      return std::unexpected(ok.error());
    }
  }
  ImportSummary ready = p.summary;
  ready.phase = "ready";
  const std::string journal = stage_file(p.stage, kImportJournalFile);
  // p.summary is encoded again to match the journal text written by import_credentials, so it must
  // not change between the two writes.
  if (auto ok = platform::write_private_file(journal, encode_summary(ready), encode_summary(p.summary)); !ok) {
    return std::unexpected(ok.error());
  }
  return ready;
}

// Steps 1 to 6 only read the stage and build results in memory, so an error there needs no undo.
// The steps that write begin at 7.
Result<ImportSummary> import_credentials(const std::filesystem::path& stage, const std::vector<Source>& sources,
                                         const CredentialLookup& lookup,
                                         const platform::DataProtection& protection) {
  // 1. A journal from an earlier import.
  auto journal = platform::read_private_file_in(stage_file(stage, kImportJournalFile), kJournalBound);
  if (!journal) return std::unexpected(journal.error());
  auto current = platform::read_private_file_in(stage_file(stage, kProtectedEnvFile), kProtectedEnvReadBound);
  if (!current) return std::unexpected(current.error());
  // A finished import is answered from its journal with no further work. Any phase but "ready" is
  // refused, and so is a "ready" journal whose protected environment is gone.
  if (*journal) {
    auto summary = json::from_text<ImportSummary>(**journal);
    if (!summary) return fail("Invalid Windows import journal");
    if (summary->schema != 1) return fail("Unsupported Windows import journal");
    if (summary->phase != "ready") return fail(kInterruptedImportText);
    if (!*current) return fail("Imported environment is missing; old values will not be resurrected");
    return std::move(*summary);
  }

  // 2, 3. The environment document.
  PreparedImport p{stage, {}, {}, {}, {}, {}};
  p.summary.phase = "preparing";
  p.summary.preserved_current_environment = current->has_value();
  std::string document;
  const platform::WipeOnExit wipe_document(document);
  // With a protected environment in place, the plain file, the hook file and the sources are all
  // skipped. The plain files then stay where they are, since old_env and old_hook remain unset.
  if (!*current) {
    auto env = platform::read_private_file_in(stage_file(stage, kLegacyEnvFile), kEnvReadBound);
    if (!env) return std::unexpected(env.error());
    p.old_env = std::move(*env);
    // Without a plain file the import goes on with an empty document.
    if (p.old_env) document = *p.old_env;
    if (!platform::is_utf8(document)) return fail("Legacy environment is not UTF-8; contents redacted");
    auto hook = platform::read_private_file_in(stage_file(stage, kHookConfigFile), kHookBound);
    if (!hook) return std::unexpected(hook.error());
    p.old_hook = std::move(*hook);
    auto values = parse_env_document(document);
    if (!values) return std::unexpected(values.error());
    // A token already in the document takes precedence and the hook file is not parsed. The file
    // is still deleted later, because old_hook is set.
    if (!values->contains(kHookTokenVariable) && p.old_hook) {
      auto token = hook_token(*p.old_hook);
      if (!token) return std::unexpected(token.error());
      const platform::WipeOnExit wipe_token(*token);
      auto next = set_env_variable(document, kHookTokenVariable, *token);
      if (!next) return std::unexpected(next.error());
      // Assigning over the string would give up its old buffer with the plaintext still in it,
      // hence the wipe first.
      platform::secure_wipe(document);
      document = std::move(*next);
    }
    auto imported = import_environment(sources, document, lookup);
    if (!imported) return std::unexpected(imported.error());
    platform::secure_wipe(document);
    document = std::move(imported->text);
    // Counts looked-up credentials only; a token taken from the hook file is not included.
    p.summary.imported_values = imported->imported_values;
    p.summary.missing = std::move(imported->missing);
  }

  // 4. The owner identity.
  auto identity = platform::read_private_file_in(stage_file(stage, kOwnerIdentityFile), kIdentityBound);
  if (!identity) return std::unexpected(identity.error());
  std::optional<std::string> profile;
  if (!*identity) {
    auto found = lookup(kOwnerIdentityReference);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      // Decoding serves as a check here: its result is dropped and the bytes as found are what
      // gets protected.
      if (auto decoded = platform::face::decode_identity_profile(**found); !decoded) {
        return std::unexpected(decoded.error());
      }
      profile = std::move(*found);
    }
  }

  // 5, 6. The protected forms.
  if (!*current) {
    // Runs for an empty document as well, so a completed import leaves a protected environment,
    // which the "ready" branch of step 1 relies on.
    auto encoded = encode_protected_env(protection, document);
    if (!encoded) return std::unexpected(encoded.error());
    p.new_env = std::move(*encoded);
  }
  if (profile) {
    auto protected_profile = platform::protect_bounded_payload(protection, *profile, kIdentityHeader,
                                                               kIdentityPayloadBound);
    platform::secure_wipe(*profile);
    if (!protected_profile) return std::unexpected(protected_profile.error());
    p.new_identity = std::move(*protected_profile);
    p.summary.imported_identity = true;
  }

  // 7. The journal, before any file changes.
  if (auto ok = platform::create_private_directory((stage / "control").string()); !ok) {
    return std::unexpected(ok.error());
  }
  // From here on a stop leaves a "preparing" journal behind, which step 1 of a later run refuses.
  if (auto ok = platform::write_private_file(stage_file(stage, kImportJournalFile), encode_summary(p.summary),
                                             std::nullopt);
      !ok) {
    return std::unexpected(ok.error());
  }

  // 8, 9.
  auto applied = apply_import(p);
  // The undo reports nothing, so the caller receives the error of apply_import.
  if (!applied) undo_import(p);
  return applied;
}

}  // namespace vurn::storage::recovery
