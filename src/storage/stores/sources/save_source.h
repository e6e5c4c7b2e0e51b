#pragma once
// Saving one configured source with its access token. With file
// configuration (the handle carries the configuration store) the source,
// its token hash and a token the service keeps reach the database,
// config.toml, the protected environment document and security.json
// together: the files are written inside the database job after its last
// statement, and when the job does not commit each write is undone; an undo
// that fails marks the store out of sync. Without file configuration only
// the database is written. The plain token is never stored in the database.

#include "domain/error.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db_sources {

inline constexpr const char* kTokenReferenceMissingText = "令牌引用缺失";
inline constexpr const char* kTokenFromReferenceText = "令牌由环境引用提供；未覆盖";
inline constexpr const char* kTokenFromLaunchText = "该来源令牌由进程环境覆盖；未重新生成";

// What the request being served declares for the save.
struct SourceSaveContext {
  std::optional<std::string> operation_id;
  // The revision the client read of ("source", id); none skips the check.
  std::optional<std::uint64_t> expected_revision;
};

// A save after its preparation.
struct PreparedSourceSave {
  domain::model::Source source;  // sensitivity "normal", token variables filled in
  std::optional<std::string> token;
  bool reference = false;  // the token lives only in the source's token_env
  SourceSaveContext context;
};

// Whether the stored token binding differs from the new one (another
// variable, or a switch to or from reference mode), so that the stored hash
// must go even when no token text is known.
bool token_hash_needs_update(const std::optional<std::string>& token_env, bool reference,
                             const domain::model::Source& stored);

// The checks and settings made before the job; `store` null without file
// configuration.
[[nodiscard]] Result<PreparedSourceSave> prepare_source_save(const ConfigStore* store, domain::model::Source source,
                                                             std::optional<std::string> token,
                                                             SourceSaveContext context);

// The job bodies: with file configuration, and database only.
[[nodiscard]] Result<domain::model::Source> save_configured_source_body(sqlite::Connection& connection,
                                                                        ConfigStore& store, PreparedSourceSave save,
                                                                        std::int64_t now_ms);
[[nodiscard]] Result<domain::model::Source> save_database_source_body(sqlite::Connection& connection,
                                                                      PreparedSourceSave save, std::int64_t now_ms);

// The source as stored: its new revision, token hint and token variables.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::Source>> save_source(
    const Database& db, domain::model::Source source, std::optional<std::string> token = std::nullopt,
    SourceSaveContext context = {});

}  // namespace vurn::storage::db_sources
