/*
 * Seeds a new database by passing a chain of early returns, then storing the defaults, adjusted by
 * the language probe's answer, as one JSON row in meta.
 */
#include "storage/database/default_settings_seed.h"

#include "domain/json/text_writer.h"
#include "domain/model/settings.h"

#include <system_error>

namespace vurn::storage {

namespace {

constexpr const char* kConfigFileName = "config.toml";

// True when `config.toml` is beside the database: the settings live there.
Result<bool> has_config_file(const std::filesystem::path& database) {
  std::error_code ec;
  // A missing file gives false with ec clear; ec is set only when its presence cannot be
  // determined.
  const bool present = std::filesystem::exists(database.parent_path() / kConfigFileName, ec);
  if (ec) return fail(ec.message());
  return present;
}

}  // namespace

Result<void> seed_default_settings(sqlite::Connection& connection, const StartupContext& context) {
  // open_at sets this flag only for a size above 0, so a file of 0 bytes still counts as new.
  if (context.existing_file) return {};
  auto config = has_config_file(context.path);
  if (!config) return std::unexpected(config.error());
  if (*config || !context.language_probe) return {};

  auto settings = domain::model::Settings::defaults();
  // True keeps the defaults untouched; the probe is called only once no earlier check has
  // returned.
  if (!context.language_probe()) {
    settings.output_language = "en";
    settings.salutation.clear();
    domain::model::profile_voice_for_language(settings.speech, "en");
  }
  const std::string text = domain::json::to_text(settings.to_json_value());
  auto inserted = connection.execute("INSERT OR IGNORE INTO meta(key,value) VALUES('settings',?1)", text);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

}  // namespace vurn::storage
