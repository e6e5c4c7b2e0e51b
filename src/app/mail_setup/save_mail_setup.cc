#include "app/mail_setup/save_mail_setup.h"

#include <algorithm>
#include <utility>

#include "app/actions/mail_actions.h"
#include "app/actions/rule_lists.h"
#include "app/core/app_core.h"
#include "domain/model/mail_config.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "domain/uuid_text.h"
#include "platform/log.h"
#include "platform/random_uuid.h"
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
using domain::model::MailConfig;
using domain::model::Source;
using Answer = boost::asio::awaitable<Result<MailSetupOutcome>>;

constexpr const char* kRandomUnavailableText = "Random source unavailable";

MailSetupOutcome outcome(bool saved, bool activated, bool success, std::string message) {
  return MailSetupOutcome{saved, activated, success, std::move(message)};
}

Result<void> check_secret(std::string_view secret) {
  if (domain::text::is_blank(secret)) return fail(kPasswordMissingText);
  if (secret.size() > kMaxPasswordBytes || secret.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fail(kPasswordInvalidText);
  }
  return {};
}

// A.7: the name, trimmed, of 1 to 80 characters.
Result<std::string> checked_name(std::string_view name) {
  const std::string_view trimmed = domain::text::trim_white_space(name);
  if (domain::text::advance_chars(trimmed, 0, kMaxNameChars) < trimmed.size()) return fail(kNameTooLongText);
  if (trimmed.empty()) return fail(kNameRequiredText);
  return std::string(trimmed);
}

// The secret named by a configuration; an error of its own ends the save.
Result<std::string> resolve_password(const core::AppCore& core, const MailConfig& config) {
  return storage::mail_password(core.environment().get(), config);
}

}  // namespace

MailSetupAttemptGuard::~MailSetupAttemptGuard() { setup_store::release_mail_setup_attempt(db_, std::move(id_)); }

boost::asio::awaitable<void> cleanup_mail_credentials(const storage::Database& db) {
  auto collected = co_await setup_store::collect_unused_mail_credentials(db);
  if (!collected) platform::log(platform::LogLevel::warn, kMailSetupTarget, setup_store::kCredentialCleanupPending);
}

Answer save_mail_setup(core::AppCore& core, Source draft, std::string password, bool save, MailSetupRequest request,
                       MailTester test) {
  const storage::Database& db = core.db;
  if (!test) test = actions::test_mail_connection;
  // A: the checks common to test and save.
  if (save) {
    auto checked = co_await storage::db_revisions::verify_configuration_revision(
        db, std::string(storage::db_revisions::kSourceRevision), draft.id, request.expected_revision);
    if (!checked) co_return std::unexpected(checked.error());
  }
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return std::unexpected(sources.error());
  std::optional<Source> existing;
  if (auto found = std::ranges::find(*sources, draft.id, &Source::id); found != sources->end()) existing = *found;
  if (draft.kind != "mail" || (existing && existing->kind != "mail")) co_return fail(kNotMailEditableText);
  if (!existing && !domain::is_uuid_text(draft.id)) co_return fail(kInvalidDraftIdText);
  auto read = json::from_value<MailConfig>(draft.config);
  if (!read) co_return fail(kInvalidMailConfigText);
  MailConfig config = std::move(*read);
  config.id = draft.id;
  if (auto valid = domain::model::validate_mail_config(config); !valid) co_return std::unexpected(valid.error());
  auto name = checked_name(draft.name);
  if (!name) co_return std::unexpected(name.error());
  draft.name = std::move(*name);

  // B: the secret to test with.
  const bool new_password = !domain::text::is_blank(password);
  bool draft_credential = false;
  std::optional<MailConfig> existing_config;
  auto read_existing = [&]() -> Result<void> {
    if (existing_config) return {};
    auto parsed = json::from_value<MailConfig>(existing->config);
    if (!parsed) return fail(kInvalidExistingConfigText);
    existing_config = std::move(*parsed);
    return {};
  };
  if (!new_password) {
    if (save) {
      auto uses = co_await setup_store::mail_draft_uses_credential(db, draft.id, config.credential_id,
                                                                   config.secret_env);
      if (!uses) co_return std::unexpected(uses.error());
      draft_credential = *uses;
    }
    if (!draft_credential && config.credential_mode != "reference" && existing) {
      if (auto ok = read_existing(); !ok) co_return std::unexpected(ok.error());
      config.credential_id = existing_config->credential_id;
      config.secret_env = existing_config->secret_env;
      config.credential_mode = existing_config->credential_mode;
    }
  }
  auto in_use = storage::credential_usage_guard(storage::credential_usage_registry(), config.secret_env);
  if (!in_use) co_return std::unexpected(in_use.error());
  std::string secret;
  if (new_password) {
    secret = password;
  } else if (draft_credential || config.credential_mode == "reference") {
    auto resolved = resolve_password(core, config);
    if (!resolved) co_return std::unexpected(resolved.error());
    secret = std::move(*resolved);
  } else if (!existing) {
    co_return fail(kPasswordRequiredText);
  } else {
    if (auto ok = read_existing(); !ok) co_return std::unexpected(ok.error());
    auto resolved = resolve_password(core, *existing_config);
    if (!resolved) co_return std::unexpected(resolved.error());
    secret = std::move(*resolved);
  }
  if (auto valid = check_secret(secret); !valid) co_return std::unexpected(valid.error());

  // C: test only.
  if (!save) {
    MailConfig tested_config = config;
    std::string tested_secret = secret;
    auto tested = co_await test(std::move(tested_config), std::move(tested_secret));
    co_return outcome(false, false, !tested.failed, std::move(tested.message));
  }

  // D: the draft as it will be staged.
  std::optional<setup_store::ManagedCredential> managed;
  if (new_password) {
    auto uuid = platform::random_uuid_v4();
    if (!uuid) co_return fail(kRandomUnavailableText);
    config.credential_mode = "managed";
    config.credential_id = draft.id + "-" + *uuid;
    managed = setup_store::ManagedCredential{"mail:" + config.credential_id, secret};
    auto variable = storage::secret_env_key(managed->name);
    if (!variable) co_return fail(kCredentialReferenceInvalidText);
    config.secret_env = std::move(*variable);
  }
  json::Value staged_config = json::to_value(config);
  for (auto& [member, kept] : actions::kept_rule_lists(draft.config)) staged_config.set(member, std::move(kept));
  draft.config = std::move(staged_config);
  draft.sensitivity = "normal";
  if (existing) {
    draft.token_hint = existing->token_hint;
    draft.created_at = existing->created_at;
  }
  const std::string fingerprint =
      domain::model::mail_config_fingerprint(draft, [&secret](const MailConfig&) { return secret; });

  // E: the attempt.
  auto setup_id = platform::random_uuid_v4();
  if (!setup_id) co_return fail(kRandomUnavailableText);
  MailSetupAttemptGuard attempt(db, *setup_id);
  setup_store::SetupRequest staging{request.operation_id, request.expected_revision};
  auto staged = co_await setup_store::stage_mail_setup_attempt(db, draft.id, *setup_id, draft.config, managed,
                                                               std::move(staging));
  if (!staged) co_return std::unexpected(staged.error());
  if (managed) {
    if (auto stored = storage::store_named_secret(core.environment().get(), managed->name, managed->secret);
        !stored) {
      co_return std::unexpected(stored.error());
    }
  }
  auto published = co_await setup_store::publish_mail_setup_for_test(db, draft, *setup_id);
  if (!published) co_return std::unexpected(published.error());
  // Ends the attempt that did not activate, then one clean-up step; whether
  // the source's draft still belongs to it.
  auto close_attempt = [&db, &setup_id](const char* state) -> boost::asio::awaitable<Result<bool>> {
    std::string id = *setup_id;
    std::string to = state;
    auto owns = co_await setup_store::set_mail_setup_attempt_state(db, std::move(id), std::move(to));
    if (!owns) co_return owns;
    co_await cleanup_mail_credentials(db);
    co_return owns;
  };
  if (!*published) {
    auto closed = co_await close_attempt("interrupted");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(false, false, false, kNotPublishedText);
  }

  const std::string tested_digest = domain::operation::sha256_hex(secret);
  MailConfig tested_config = config;
  std::string tested_secret = secret;
  auto tested = co_await test(std::move(tested_config), std::move(tested_secret));
  if (tested.failed) {
    auto closed = co_await close_attempt("failed");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(true, false, false, *closed ? kSavedNotActiveText + tested.message : kReplacedText);
  }
  auto again = resolve_password(core, config);
  if (!again || domain::operation::sha256_hex(*again) != tested_digest) {
    auto closed = co_await close_attempt("failed");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(true, false, false, kCredentialChangedText);
  }

  setup_store::MailDraftActivation activation{request.expected_revision, draft, fingerprint, *setup_id, existing,
                                              request.operation_id};
  auto activated = co_await setup_store::activate_mail_draft(db, std::move(activation));
  if (!activated) {
    auto closed = co_await close_attempt("failed");
    if (!closed) co_return std::unexpected(closed.error());
    co_return outcome(true, false, false, kActivationRefusedText + activated.error().message());
  }
  co_await cleanup_mail_credentials(db);
  core.wake_mail_watchers(true);
  co_return outcome(true, true, true, kActivatedText);
}

}  // namespace vurn::app::mail_setup
