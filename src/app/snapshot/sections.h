#pragma once
// The list and live-state sections of the snapshot that need more than a
// copy: the sources with their added config members, the mail test flags of
// onboarding, the configuration files in use, the runtime diagnostics and
// the last manual refresh.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/delivery/delivery_state.h"
#include "app/core/host_hooks.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/source.h"
#include "storage/database/database.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Environment;
}

namespace vurn::app::snapshot {

inline constexpr const char* kConfigurationUnavailableText = "Managed configuration is unavailable";

// An optional "+" or "-" and one or more decimal digits that fit a signed
// 64-bit number; none for anything else.
std::optional<std::int64_t> parse_meta_integer(std::string_view text);

// The JSON forms of the sources in list order, their config completed: a
// webhook source's `last_received_at`, a mail source's
// `password_configured`, `credential_origin` and `credential_unavailable`
// (the mail passwords of `env`, the core's environment configuration).
// Inside a database job.
Result<domain::json::Array> completed_sources(storage::sqlite::Connection& connection, const storage::Environment* env,
                                              const std::vector<domain::model::Source>& sources);

// One member per mail source: whether its stored test fingerprint is that of
// its configuration now. Inside a database job.
Result<domain::json::Value> mail_tested(storage::sqlite::Connection& connection, const storage::Environment* env,
                                        const std::vector<domain::model::Source>& sources);

// The `configuration` member; kConfigurationUnavailableText without a store.
Result<domain::json::Value> configuration_section(const storage::Database& db, const std::filesystem::path& logs_dir);

// The `diagnostics` member; called with the delivery mutex held. `env_path`
// is the core's environment file, `host` the service host (may be null).
domain::json::Value diagnostics_section(const std::optional<std::filesystem::path>& env_path, core::HostHooks* host,
                                        const core::DeliveryState& state);

// The `refresh` member.
domain::json::Value refresh_section(const core::RefreshRound& refresh);

}  // namespace vurn::app::snapshot
