/*
 * Builds snapshot sections that join stored data with live state. The source list and the mail
 * test flags read meta values through the given connection and mail passwords through the
 * environment, and they stop at the first meta read that fails. The configuration section needs
 * the config store and fails without it. The diagnostics and refresh sections can't fail: they
 * copy the state they are given, with null for what is unset.
 */
#include "app/snapshot/sections.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "storage/config/config_store.h"
#include "storage/config/mail_password.h"
#include "storage/config/secrets.h"
#include "storage/config/settings_overrides.h"
#include "storage/stores/meta/values.h"

namespace vurn::app::snapshot {

using domain::model::SourceKind;

namespace json = domain::json;
using domain::model::MailConfig;
using domain::model::Source;

namespace {

// A null config becomes an object of the added members; so does any other
// value that is not an object, so that the members always show.
json::Value& config_object(json::Value& source) {
  // The reference points into `source`, so members have to be set before the value is moved on, as
  // completed_sources does ahead of its push_back.
  json::Value& config = source.as_object()["config"];
  if (!config.is_object()) config = json::Value(json::Object{});
  return config;
}

// A config that can't be read as a MailConfig counts as a default one, so a source with a bad
// config is still listed and doesn't fail the whole section.
MailConfig mail_config_of(const Source& source) {
  return json::from_value<MailConfig>(source.config).value_or(MailConfig{});
}

// The fingerprint's callback has to return a string, so a missing password becomes empty text
// here; completed_sources asks `mail_password` itself, since it has to tell the two apart.
std::string mail_secret_of(const storage::Environment* env, const MailConfig& config) {
  auto password = storage::mail_password(env, config);
  return password ? std::move(*password) : std::string();
}

}  // namespace

std::optional<std::int64_t> parse_meta_integer(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts a leading "-" but not a "+":
  // "+7" is read as "7", "-42" as "-42".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign ends here, as does empty text.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // This also turns away a second sign ("--5"), spaces and decimal points.
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the smallest value fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Digits alone can still be too large: 9223372036854775808 is out of range and gives none, while
  // -9223372036854775808 fits.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

Result<json::Array> completed_sources(storage::sqlite::Connection& connection, const storage::Environment* env,
                                      const std::vector<Source>& sources) {
  json::Array out;
  for (const Source& source : sources) {
    json::Value value = json::to_value(source);
    // Kinds other than webhook and mail keep their JSON form as it is.
    if (source.kind == SourceKind::webhook) {
      auto stored = storage::db::read_meta(connection, "source_last_received:" + source.id);
      if (!stored) return std::unexpected(stored.error());
      // Both a missing meta value and one that isn't an integer end as null; only a failed read is
      // an error.
      std::optional<std::int64_t> at = *stored ? parse_meta_integer(**stored) : std::nullopt;
      config_object(value).set("last_received_at", at ? json::Value(*at) : json::Value());
    } else if (source.kind == SourceKind::mail) {
      const MailConfig config = mail_config_of(source);
      const bool configured = storage::mail_password(env, config).has_value();
      // The secret goes by the config's own id, with the source's id as fallback: an empty config
      // id in source "s1" gives "mail:s1". The meta keys of webhooks and mail tests use the
      // source's id instead.
      const std::string name = "mail:" + (config.id.empty() ? source.id : config.id);
      const std::string origin(storage::secret_origin(env, name));
      json::Value& target = config_object(value);
      target.set("password_configured", json::Value(configured));
      target.set("credential_origin", json::Value(origin));
      // Having no password is not enough: with any other origin the source merely has none
      // configured, and the flag stays false. A password that was found makes it false whatever
      // the origin is.
      target.set("credential_unavailable",
                 json::Value(!configured && (origin == "legacy_pending" || origin == "unavailable")));
    }
    out.push_back(std::move(value));
  }
  return out;
}

Result<json::Value> mail_tested(storage::sqlite::Connection& connection, const storage::Environment* env,
                                const std::vector<Source>& sources) {
  json::Object out;
  for (const Source& source : sources) {
    if (source.kind != SourceKind::mail) continue;
    auto stored = storage::db::read_meta(connection, "mail_test:" + source.id);
    if (!stored) return std::unexpected(stored.error());
    // The fingerprint is taken anew from the present source and password, so a passed test stops
    // counting once anything the fingerprint covers has changed.
    const std::string fingerprint = domain::model::mail_config_fingerprint(
        source, [env](const MailConfig& config) { return mail_secret_of(env, config); });
    // A source without a stored fingerprint gets false, not a missing member; the first test also
    // guards the dereference after it.
    out.insert_or_assign(source.id, json::Value(*stored && **stored == fingerprint));
  }
  return json::Value(std::move(out));
}

Result<json::Value> configuration_section(const storage::Database& db, const std::filesystem::path& logs_dir) {
  const std::shared_ptr<storage::ConfigStore>& store = db.config_store();
  if (!store) return fail(kConfigurationUnavailableText);
  // The environment may be null, in which case `env_path` shows as null.
  const storage::Environment* env = store->environment().get();
  return json::Value(json::Object{
      {"client_theme_pending", json::Value(store->client_theme_pending())},
      {"config_path", json::Value((std::filesystem::path(store->data_dir()) / "config.toml").string())},
      {"env_path", env ? json::Value(env->document_path()) : json::Value()},
      {"env_storage", json::Value("windows_dpapi")},
      {"legacy_migration", json::Value(json::Object{{"attempted", json::Value(false)},
                                                    {"available", json::Value(false)},
                                                    {"error", json::Value("Windows migration adapter is not verified")},
                                                    {"pending", json::Value(0)}})},
      {"log_path", json::Value(logs_dir.string())},
      {"overrides", json::Value(storage::list_env_overrides(env))},
      {"store", json::Value("files")},
  });
}

json::Value diagnostics_section(const std::optional<std::filesystem::path>& env_path, core::HostHooks* host,
                                const core::DeliveryState& state) {
  bool env_loaded = false;
  if (env_path) {
    std::error_code ec;
    // The error_code overload makes a path that can't be examined count as false instead of
    // throwing. The flag says that a regular file is at the path now, not that its content was
    // read.
    env_loaded = std::filesystem::is_regular_file(*env_path, ec);
  }
  json::Object mail;
  for (const auto& [key, text] : state.source_status) mail.insert_or_assign(key, json::Value(text));
  // Without a host the `host` member is an empty object, not null, while the unset API address and
  // error do show as null.
  return json::Value(json::Object{
      {"api_addresses", json::Value(json::Array{})},
      {"api_bound", state.api_bound ? json::to_value(*state.api_bound) : json::Value()},
      {"api_error", state.api_error ? json::Value(*state.api_error) : json::Value()},
      {"api_running", json::Value(state.api_running)},
      {"env_loaded", json::Value(env_loaded)},
      {"env_path", env_path ? json::Value(env_path->string()) : json::Value()},
      {"host", host ? host->status() : json::Value(json::Object{})},
      {"host_errors", json::Value(json::Object{})},
      {"mail", json::Value(std::move(mail))},
      {"notification_access", state.notification_status},
      {"sms", state.sms_status},
      {"stopping", json::Value(state.stopping)},
  });
}

json::Value refresh_section(const core::RefreshRound& refresh) {
  json::Array errors;
  // Only the ids go into `errors`, in the order they were flagged; the texts are in `results`,
  // keyed by id.
  for (const std::string& id : refresh.flagged) errors.emplace_back(id);
  json::Object results;
  for (const auto& [id, text] : refresh.results) results.insert_or_assign(id, json::Value(text));
  return json::Value(json::Object{
      {"completed_at", refresh.completed_at ? json::Value(*refresh.completed_at) : json::Value()},
      {"errors", json::Value(std::move(errors))},
      {"id", json::Value(refresh.id)},
      {"results", json::Value(std::move(results))},
      {"running", json::Value(refresh.running)},
  });
}

}  // namespace vurn::app::snapshot
