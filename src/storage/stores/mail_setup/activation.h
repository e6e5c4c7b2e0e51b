#pragma once
// Activation of a tested mail draft: the one step of a mail set-up that
// replaces the live source. Inside one transaction it refuses a draft that a
// newer save superseded and a source that changed since the save read it,
// then writes the source row, its "mail_test:" record and config.toml,
// removes the draft and marks the attempt "activated".

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_mail_setup {

inline constexpr std::string_view kMailTestKeyPrefix = "mail_test:";
inline constexpr const char* kDraftSupersededText = "此草稿已被较新的保存取代；原连接保持不变";
inline constexpr const char* kSourceChangedText = "邮箱已被其他操作修改或删除；草稿保留，请重新打开后再保存";

struct MailDraftActivation {
  std::optional<std::uint64_t> expected_revision;  // only when the request's scope is this source
  domain::model::Source source;                    // its revision is assigned here
  std::string test_fingerprint;                    // the value of "mail_test:" + id
  std::optional<std::string> setup_id;             // absent outside an attempt
  std::optional<domain::model::Source> expected_source;  // the stored source when the save began
  std::optional<std::string> operation_id;
};

// Job bodies; `store` is null without file configuration.
[[nodiscard]] Result<bool> mail_draft_uses_credential_body(sqlite::Connection& connection, std::string_view source_id,
                                                           std::string_view credential_id, std::string_view secret_env);
[[nodiscard]] Result<void> activate_mail_draft_body(sqlite::Connection& connection, ConfigStore* store,
                                                    const MailDraftActivation& activation);

// Whether the source's draft names exactly this credential id and variable.
[[nodiscard]] boost::asio::awaitable<Result<bool>> mail_draft_uses_credential(const Database& db, std::string source_id,
                                                                              std::string credential_id,
                                                                              std::string secret_env);
[[nodiscard]] boost::asio::awaitable<Result<void>> activate_mail_draft(const Database& db,
                                                                       MailDraftActivation activation);

}  // namespace vurn::storage::db_mail_setup
