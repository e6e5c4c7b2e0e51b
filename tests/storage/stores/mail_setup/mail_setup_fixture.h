/*
 * Builds mail sources whose credential id, credential name and variable agree, and runs staging on
 * them against a real database. The three are derived in one chain: credential_id joins source id
 * and UUID, variable_of turns that into the variable, and mail_source writes both into the config.
 * Tests that need a mismatch change the finished source afterwards. The test class passes such a
 * source to the staging call and reads the outcome back from the attempt, ownership and meta
 * tables, so a test can compare the answer of a call with what was stored.
 */
#pragma once
// A configured data directory (database, environment document, config.toml)
// with helpers to build mail sources, stage attempts and read the set-up rows.

#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/config/environment.h"
#include "storage/config/secrets.h"
#include "storage/stores/mail_setup/attempts.h"
#include "support/configured_db_fixture.h"
#include "support/db_tables_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vurn::storage::db_mail_setup::setup_fixture {

namespace json = domain::json;
using domain::model::Source;

// All four are well-formed UUIDs. Those of A, B and C also sort in that order as text, which the
// clean-up tests rely on when they place the cursor between credentials.
inline constexpr const char* kSourceId = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kUuidA = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr const char* kUuidB = "bbbbbbbb-0000-4000-8000-000000000002";
inline constexpr const char* kUuidC = "cccccccc-0000-4000-8000-000000000003";

// The managed credential id of the source with `uuid`, its name and variable.
inline std::string credential_id(const std::string& source_id, const std::string& uuid) {
  // Source id first, then a hyphen: kSourceId with kUuidA gives
  // "11111111-2222-4333-8444-555555555555-aaaaaaaa-0000-4000-8000-000000000001".
  return source_id + "-" + uuid;
}
// The result is dereferenced without a check, so `credential` has to be one for which
// secret_env_key gives a variable.
inline std::string variable_of(const std::string& credential) { return *secret_env_key("mail:" + credential); }

// `id` and `credential` are independent, so a source can be given a credential id that belongs to
// another one. The credential_id is set in every mode, "reference" included.
inline Source mail_source(const std::string& id, const std::string& credential, const std::string& mode = "managed") {
  Source s;
  s.id = id;
  s.name = "Inbox";
  s.kind = "mail";
  s.enabled = true;
  s.sensitivity = "normal";
  json::Object config{{"id", json::Value(id)},
                      {"host", json::Value("imap.example.org")},
                      {"port", json::Value(993)},
                      {"username", json::Value("me@example.org")},
                      {"mailbox", json::Value("INBOX")},
                      {"secret_env", json::Value(variable_of(credential))},
                      {"credential_mode", json::Value(mode)},
                      {"credential_id", json::Value(credential)}};
  s.config = json::Value(std::move(config));
  return s;
}

class MailSetupTest : public db_fixture::ConfiguredDbTest {
 protected:
  Result<void> stage(const std::string& setup_id, const Source& draft,
                     std::optional<ManagedCredential> managed = std::nullopt, SetupRequest request = {},
                     bool with_store = true) {
    // Of the draft only its id and config reach the call. With `with_store` false the store
    // pointer is null.
    return stage_mail_setup_attempt_body(db(), with_store ? store_.get() : nullptr, draft.id, setup_id, draft.config,
                                         managed, request, 1000);
  }
  // Stages with a new managed password under the draft's own variable.
  void stage_managed(const std::string& setup_id, const Source& draft, const std::string& secret) {
    const std::string credential = draft.config.find("credential_id")->as_string();
    auto staged = stage(setup_id, draft, ManagedCredential{"mail:" + credential, secret});
    // A failed assertion leaves this helper only; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(staged) << staged.error().message();
  }
  void store_row(const Source& source) {
    // A second call with the same source id replaces the row.
    ASSERT_TRUE(db().execute("INSERT OR REPLACE INTO sources(id,token_hash,data) VALUES(?1,NULL,?2)", source.id,
                             json::to_text(source)));
  }
  void set_env(const std::string& name, const std::string& value) {
    ASSERT_TRUE(env_->write_env_document(name, std::nullopt, value));
  }
  std::string attempt_state(const std::string& id) {
    return db().query_row<std::string>("SELECT state FROM mail_setup_attempts WHERE id=?1", id).value_or("<none>");
  }
  std::string owned_state(const std::string& name) {
    return db().query_row<std::string>("SELECT state FROM mail_owned_credentials WHERE name=?1", name)
        .value_or("<none>");
  }
  std::optional<std::string> draft(const std::string& source_id) {
    // Gives the stored JSON text, or nullopt when the source has no draft; a failed query goes
    // through got() instead.
    return db_fixture::got(db().query_optional<std::string>("SELECT value FROM meta WHERE key=?1", draft_key(source_id)));
  }
  std::int64_t count(const std::string& sql) { return db_fixture::got(db().query_row<std::int64_t>(sql)); }
};

}  // namespace vurn::storage::db_mail_setup::setup_fixture
