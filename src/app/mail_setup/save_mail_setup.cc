/*
 * Tests a mail account draft and, when asked to save, stages and activates it. save_mail_setup
 * checks the draft, settles which credential it uses and resolves the secret; a plain test ends
 * there with the tester's answer. A save continues in stage_draft and run_setup_attempt, which
 * store the draft as an attempt, publish it, test it and activate it only if the secret is still
 * the tested one. Broken preconditions and store failures are returned as errors, while a failed
 * connection test or a refused activation is an outcome with success false and the draft kept as
 * saved.
 */
#include "app/mail_setup/save_mail_setup.h"

#include <algorithm>
#include <utility>

#include "app/actions/mail_actions.h"
#include "app/actions/rule_lists.h"
#include "app/core/delivery/delivery_service.h"
#include "app/core/refresh_activity.h"
#include "app/core/refresh_service.h"
#include "app/core/secrets/credential_cleanup.h"
#include "domain/model/mail_config.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "domain/uuid_text.h"
#include "platform/log/log.h"
#include "platform/protection/random_uuid.h"
#include "storage/config/credential_usage.h"
#include "storage/config/mail_password.h"
#include "storage/config/secrets.h"
#include "storage/stores/mail_setup/activation.h"
#include "storage/stores/mail_setup/attempts.h"
#include "storage/stores/mail_setup/owned_credentials.h"
#include "storage/stores/mail_setup/recovery.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::mail_setup {
namespace {

namespace json = domain::json;
namespace setup_store = storage::db_mail_setup;
using domain::model::CredentialMode;
using domain::model::MailConfig;
using domain::model::Source;
using Answer = boost::asio::awaitable<Result<MailSetupOutcome>>;

constexpr const char* kRandomUnavailableText = "Random source unavailable";

// The three flags are easy to swap: saved, activated, success, in that order.
MailSetupOutcome outcome(bool saved, bool activated, bool success, std::string message) {
  return MailSetupOutcome{saved, activated, success, std::move(message)};
}

Result<void> check_secret(std::string_view secret) {
  if (domain::text::is_blank(secret)) return fail(kPasswordMissingText);
  // The length 3 is given explicitly because the set holds a NUL, at which a view made from the
  // plain literal would end. The size limit counts bytes, not characters.
  if (secret.size() > kMaxPasswordBytes || secret.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fail(kPasswordInvalidText);
  }
  return {};
}

// The name, trimmed, of 1 to 80 characters.
Result<std::string> checked_name(std::string_view name) {
  const std::string_view trimmed = domain::text::trim_white_space(name);
  // The position after the permitted number of characters is compared with the byte length; if it
  // falls short, characters are left over. Counting this way, 80 characters of two bytes each, 160
  // bytes, still fit.
  if (domain::text::advance_chars(trimmed, 0, kMaxNameChars) < trimmed.size()) return fail(kNameTooLongText);
  if (trimmed.empty()) return fail(kNameRequiredText);
  return std::string(trimmed);
}

// The secret named by a configuration; an error of its own ends the save.
Result<std::string> resolve_password(const MailSetupServices& services, const MailConfig& config) {
  return storage::mail_password(services.environment.get(), config);
}

}  // namespace

// Runs on every way out of run_setup_attempt once the guard exists, including the error returns
// that never reach close_attempt. A destructor cannot await, so the release is a plain call.
MailSetupAttemptGuard::~MailSetupAttemptGuard() { setup_store::release_mail_setup_attempt(db_, std::move(id_)); }

boost::asio::awaitable<void> cleanup_mail_credentials(std::shared_ptr<core::AppCore> core) {
  co_await core::collect_released_mail_credentials(std::move(core), std::string(kMailSetupTarget),
                                                   std::string(setup_store::kCredentialCleanupPending));
}

namespace {

// The draft checked against the stored sources: a mail source, new under a
// UUID or editing a mail source, with a valid configuration and name.
struct CheckedDraft {
  // Empty for a new source. It is a copy of what was stored at the time of the check and is later
  // handed to the activation.
  std::optional<Source> existing;
  // The working copy of the configuration. Changes to it reach draft.config only in stage_draft.
  MailConfig config;
};

// Besides checking, this replaces draft.name with its trimmed form.
boost::asio::awaitable<Result<CheckedDraft>> check_draft(const storage::Database& db, Source& draft, bool save,
                                                         const MailSetupRequest& request) {
  // Only a save is tied to the revision the caller last saw; a plain test stores nothing that
  // could overwrite newer data.
  if (save) {
    auto checked = co_await storage::db_revisions::verify_configuration_revision(
        db, std::string(storage::db_revisions::kSourceRevision), draft.id, request.expected_revision);
    if (!checked) co_return std::unexpected(checked.error());
  }
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return std::unexpected(sources.error());
  CheckedDraft out;
  if (auto found = std::ranges::find(*sources, draft.id, &Source::id); found != sources->end()) out.existing = *found;
  using domain::model::SourceKind;
  // Both sides must be mail, so a draft cannot turn a stored source of another kind into a
  // mailbox.
  if (draft.kind != SourceKind::mail || (out.existing && out.existing->kind != SourceKind::mail)) {
    co_return fail(kNotMailEditableText);
  }
  // An id already in the store is accepted in whatever form it has; only a new one must be a UUID.
  if (!out.existing && !domain::is_uuid_text(draft.id)) co_return fail(kInvalidDraftIdText);
  auto read = json::from_value<MailConfig>(draft.config);
  if (!read) co_return fail(kInvalidMailConfigText);
  out.config = std::move(*read);
  // Set before the validation, so the draft's id wins over one inside the configuration.
  out.config.id = draft.id;
  if (auto valid = domain::model::validate_mail_config(out.config); !valid) co_return std::unexpected(valid.error());
  auto name = checked_name(draft.name);
  if (!name) co_return std::unexpected(name.error());
  draft.name = std::move(*name);
  co_return out;
}

Result<MailConfig> existing_config_of(const Source& existing) {
  auto parsed = json::from_value<MailConfig>(existing.config);
  if (!parsed) return fail(kInvalidExistingConfigText);
  return parsed;
}

// Without a new password, the draft keeps the credential its own staged
// draft uses, a reference it names, or else the stored source's credential.
// True when the draft's credential is its own.
boost::asio::awaitable<Result<bool>> keep_credential(const storage::Database& db, const Source& draft, bool save,
                                                     CheckedDraft& checked) {
  MailConfig& config = checked.config;
  bool draft_credential = false;
  // A plain test skips this lookup, so there the credential is never taken as the draft's own and
  // the stored source's one is used unless a reference is named.
  if (save) {
    auto uses = co_await setup_store::mail_draft_uses_credential(db, draft.id, config.credential_id, config.secret_env);
    if (!uses) co_return std::unexpected(uses.error());
    draft_credential = *uses;
  }
  if (!draft_credential && config.credential_mode != CredentialMode::reference && checked.existing) {
    auto existing_config = existing_config_of(*checked.existing);
    if (!existing_config) co_return std::unexpected(existing_config.error());
    // The three fields describe one credential and are taken over together; mixing them with the
    // draft's values could name a secret that belongs to another mode.
    config.credential_id = existing_config->credential_id;
    config.secret_env = existing_config->secret_env;
    config.credential_mode = existing_config->credential_mode;
  }
  // Also false for a named reference, which secret_to_test recognises by its mode instead.
  co_return draft_credential;
}

// The secret to test with: the new password, else the one the kept credential names.
Result<std::string> secret_to_test(const MailSetupServices& services, const CheckedDraft& checked,
                                   const std::string& password, bool new_password, bool draft_credential) {
  // The first match decides: a typed password, then a secret named by the draft itself, then the
  // stored source's. A new source with none of these is asked for a password.
  if (new_password) return password;
  if (draft_credential || checked.config.credential_mode == CredentialMode::reference) {
    return resolve_password(services, checked.config);
  }
  if (!checked.existing) return fail(kPasswordRequiredText);
  auto existing_config = existing_config_of(*checked.existing);
  if (!existing_config) return std::unexpected(existing_config.error());
  return resolve_password(services, *existing_config);
}

// The draft as it will be staged: a new password becomes a managed
// credential of its own; the rule lists of the draft are kept.
Result<std::optional<setup_store::ManagedCredential>> stage_draft(Source& draft, CheckedDraft& checked,
                                                                  const std::string& secret, bool new_password) {
  MailConfig& config = checked.config;
  std::optional<setup_store::ManagedCredential> managed;
  if (new_password) {
    auto uuid = platform::random_uuid_v4();
    if (!uuid) return fail(kRandomUnavailableText);
    config.credential_mode = CredentialMode::managed;
    // A fresh UUID gives each new password its own credential, so the one the active source uses
    // is not overwritten while the draft is tested. Draft id D and UUID U give the id "D-U" and
    // the secret name "mail:D-U", from which the variable name is derived.
    config.credential_id = draft.id + "-" + *uuid;
    managed = setup_store::ManagedCredential{"mail:" + config.credential_id, secret};
    auto variable = storage::secret_env_key(managed->name);
    if (!variable) return fail(kCredentialReferenceInvalidText);
    config.secret_env = std::move(*variable);
  }
  json::Value staged_config = json::to_value(config);
  // The value built from MailConfig replaces the whole draft.config, so the rule lists are copied
  // over from the old one first; after the assignment below they could no longer be read.
  for (auto& [member, kept] : actions::kept_rule_lists(draft.config)) staged_config.set(member, std::move(kept));
  draft.config = std::move(staged_config);
  draft.sensitivity = "normal";
  // For an edited source these two fields come from the store and not from the caller's draft.
  if (checked.existing) {
    draft.token_hint = checked.existing->token_hint;
    draft.created_at = checked.existing->created_at;
  }
  // Empty when no new password was given, which tells run_setup_attempt that there is no secret to
  // store.
  return managed;
}

// The staged draft is published for the test, tested with the secret, and
// activated while the secret is still the one tested. An attempt that does
// not activate ends, then one clean-up step runs.
Answer run_setup_attempt(const MailSetupServices& services, const Source& draft, const CheckedDraft& checked,
                         const std::string& secret, const std::optional<setup_store::ManagedCredential>& managed,
                         const MailSetupRequest& request, const MailTester& test) {
  const storage::Database& db = services.db;
  const MailConfig& config = checked.config;
  // The lookup passed in returns the secret at hand, so the fingerprint belongs to exactly the
  // secret that is about to be tested.
  const std::string fingerprint =
      domain::model::mail_config_fingerprint(draft, [&secret](const MailConfig&) { return secret; });
  auto setup_id = platform::random_uuid_v4();
  if (!setup_id) co_return fail(kRandomUnavailableText);
  // Created before the staging, so the attempt is released even when that step fails.
  MailSetupAttemptGuard attempt(db, *setup_id);
  setup_store::SetupRequest staging{request.operation_id, request.expected_revision};
  auto staged = co_await setup_store::stage_mail_setup_attempt(db, draft.id, *setup_id, draft.config, managed,
                                                               std::move(staging));
  if (!staged) co_return std::unexpected(staged.error());
  if (managed) {
    // The secret is written only after the attempt naming its credential has been staged, so a
    // failed staging leaves no stored secret without a record.
    if (auto stored = storage::store_named_secret(services.environment.get(), managed->name, managed->secret);
        !stored) {
      co_return std::unexpected(stored.error());
    }
  }
  auto published = co_await setup_store::publish_mail_setup_for_test(db, draft, *setup_id);
  if (!published) co_return std::unexpected(published.error());
  // Whether the source's draft still belongs to the attempt it ends.
  auto close_attempt = [&services, &db, &setup_id](const char* state) -> boost::asio::awaitable<Result<bool>> {
    std::string id = *setup_id;
    std::string to = state;
    auto owns = co_await setup_store::set_mail_setup_attempt_state(db, std::move(id), std::move(to));
    if (!owns) co_return owns;
    // Comes after the state change, so that the clean-up sees the attempt as ended; if the change
    // fails, the clean-up is skipped.
    co_await cleanup_mail_credentials(services.core);
    co_return owns;
  };
  // The draft was not published, so nothing is tested and the outcome says that nothing was saved.
  if (!*published) {
    auto closed = co_await close_attempt("interrupted");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(false, false, false, kNotPublishedText);
  }

  const std::string tested_digest = domain::operation::sha256_hex(secret);
  // The tester is given copies to consume, since config and secret belong to the caller and config
  // is needed again after the test.
  MailConfig tested_config = config;
  std::string tested_secret = secret;
  auto tested = co_await test(std::move(tested_config), std::move(tested_secret));
  if (tested.failed) {
    auto closed = co_await close_attempt("failed");
    if (!closed) co_return std::unexpected(closed.error());
    // A false answer from close_attempt means that the draft no longer belongs to this attempt, so
    // the caller is told it was replaced and not why the test failed.
    co_return outcome(true, false, false, *closed ? kSavedNotActiveText + tested.message : kReplacedText);
  }
  auto again = resolve_password(services, config);
  // The secret is resolved again because it may have changed while the test was waiting on the
  // server. One that can no longer be resolved counts as changed too.
  if (!again || domain::operation::sha256_hex(*again) != tested_digest) {
    auto closed = co_await close_attempt("failed");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(true, false, false, kCredentialChangedText);
  }

  // The activation carries the expected revision, the attempt id and the source as first seen
  // along with the draft and its fingerprint.
  setup_store::MailDraftActivation activation{
      request.expected_revision, draft, fingerprint, *setup_id, checked.existing, request.operation_id};
  auto activated = co_await setup_store::activate_mail_draft(db, std::move(activation));
  if (!activated) {
    auto closed = co_await close_attempt("failed");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(true, false, false, kActivationRefusedText + activated.error().message());
  }
  // A successful activation does not go through close_attempt, so the clean-up is started here as
  // well.
  co_await cleanup_mail_credentials(services.core);
  // The running mail connections start over with the new configuration.
  core::wake_mail_watchers(services.refresh, services.delivery, true);
  co_return outcome(true, true, true, kActivatedText);
}

}  // namespace

Answer save_mail_setup(MailSetupServices services, Source draft, std::string password, bool save,
                       MailSetupRequest request, MailTester test) {
  const storage::Database& db = services.db;
  if (!test) test = actions::test_mail_connection;
  auto checked = co_await check_draft(db, draft, save, request);
  if (!checked) co_return std::unexpected(checked.error());

  // A blank password means keep the present credential, so leaving the field empty does not clear
  // it.
  const bool new_password = !domain::text::is_blank(password);
  bool draft_credential = false;
  if (!new_password) {
    auto kept = co_await keep_credential(db, draft, save, *checked);
    if (!kept) co_return std::unexpected(kept.error());
    draft_credential = *kept;
  }
  // Held to the end: the credential may not be collected while it is tested and staged.
  auto in_use = storage::credential_usage_guard(storage::credential_usage_registry(), checked->config.secret_env);
  if (!in_use) co_return std::unexpected(in_use.error());
  auto secret = secret_to_test(services, *checked, password, new_password, draft_credential);
  if (!secret) co_return std::unexpected(secret.error());
  // Applies to secrets resolved from a stored credential or a reference as well as to typed ones.
  if (auto valid = check_secret(*secret); !valid) co_return std::unexpected(valid.error());

  // A plain test leaves before stage_draft, so no credential is created and no attempt is stored.
  if (!save) {
    MailConfig tested_config = checked->config;
    std::string tested_secret = *secret;
    auto tested = co_await test(std::move(tested_config), std::move(tested_secret));
    co_return outcome(false, false, !tested.failed, std::move(tested.message));
  }
  auto managed = stage_draft(draft, *checked, *secret, new_password);
  if (!managed) co_return std::unexpected(managed.error());
  co_return co_await run_setup_attempt(services, draft, *checked, *secret, *managed, request, test);
}

}  // namespace vurn::app::mail_setup
