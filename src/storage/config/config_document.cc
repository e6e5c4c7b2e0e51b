/*
 * Turns the bytes of config.toml into a checked Document and a Document back into text. Reading
 * goes from parse_config_toml to the raw table, then the record, then validate; writing starts
 * with validate, so both directions pass the same checks. validate walks the sources with two
 * sets, the ids seen and the variables owned, and stops at the first failure. parse_config_toml
 * and from_toml replace the parser's and the record's errors by fixed texts.
 */
#include "storage/config/config_document.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>

#include "domain/model/credential_mode.h"
#include "domain/model/source_toml.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/text/utf8.h"
#include "domain/toml/json_bridge.h"

namespace vurn::storage {
namespace {

using domain::json::Value;
using domain::model::Source;

constexpr std::array<std::string_view, 4> kSecretConfigKeys = {"password", "token", "api_key",
                                                               "authorization"};
constexpr std::string_view kVariablePrefix = "VURN_";

std::unexpected<Error> fail_with(std::string_view message) { return fail(std::string(message)); }

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool valid_source_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSourceIdBytes) return false;
  return std::ranges::all_of(id, [](char c) { return is_word_byte(c) || c == '-'; });
}

// VURN_MAIL_1 passes, as does lower case after the prefix; VURN_MAIL-1 fails on the hyphen, which
// only source ids may hold.
bool valid_variable_reference(std::string_view name) {
  return name.size() > 4 && name.starts_with(kVariablePrefix) &&
         std::ranges::all_of(name, is_word_byte);
}

// A source that owns its variable (any mode but "reference") must be the only
// owner; sources that merely refer to a variable may share it.
Result<void> check_reference(const Source& source, std::set<std::string, std::less<>>& owned) {
  // A kind without secret keys, or a config whose variable is absent or not a string, passes:
  // there is no name to check.
  const auto kind = source.kind.value();
  if (!kind) return {};
  const auto& keys = domain::model::traits_of(*kind).secret;
  if (!keys) return {};
  const Value* variable = source.config.find(keys->variable);
  if (!variable || !variable->is_string()) return {};
  const std::string& name = variable->as_string();
  if (!valid_variable_reference(name)) return fail_with(kBadReferenceError);
  // A reference returns before the insert, so the order of the sources does not matter: one owner
  // of VURN_A and two references to it pass, while a second owner fails at the insert.
  if (domain::model::credential_mode_at(source.config, keys->mode) == domain::model::CredentialMode::reference) {
    return {};
  }
  if (!owned.insert(name).second) return fail_with(kBadReferenceError);
  return {};
}

Result<void> check_source(const Source& source, std::set<std::string, std::less<>>& ids,
                          std::set<std::string, std::less<>>& owned) {
  if (auto ok = domain::notification_policy::validate_notification_source_config(source); !ok) {
    return ok;
  }
  // An id enters the set only once its form is valid; a repeated id gets the same text as a
  // malformed one.
  if (!valid_source_id(source.id) || !ids.insert(source.id).second) {
    return fail_with(kBadSourceError);
  }
  if (!source.kind.known()) return fail_with(kBadSourceError);
  if (!source.config.is_object()) return fail_with(kBadSourceError);
  if (auto ok = check_reference(source, owned); !ok) return ok;
  for (std::string_view key : kSecretConfigKeys) {
    if (source.config.find(key)) return fail_with(kSecretInFileError);
  }
  return {};
}

// The source's table as the file holds it, keys in the record's field order.
Result<domain::toml::Table> source_file_table(const Source& source) {
  auto strict = domain::model::source_to_config_file_table(source);
  if (!strict) return strict;
  domain::toml::Table ordered;
  // Calls the lambda once for each field of Record<Source>, in its order; a field the strict table
  // lacks is left out, and a key that is no field is not copied.
  std::apply(
      [&](const auto&... f) {
        ([&] {
          if (const auto* item = strict->find(f.key)) ordered.set(std::string(f.key), *item);
        }(), ...);
      },
      domain::json::Record<Source>::fields);
  return ordered;
}

// Settings may be a table or an array of values by field position. In an array too short for the
// field's index the member counts as absent, so with three values index 3 gives null.
const ::toml::node* settings_member(const ::toml::table& root, std::string_view key) {
  const ::toml::node* settings = root.get("settings");
  if (!settings) return nullptr;
  if (const auto* table = settings->as_table()) return table->get(key);
  if (const auto* array = settings->as_array()) {
    const std::size_t index = domain::model::settings_field_index(key);
    return index < array->size() ? array->get(index) : nullptr;
  }
  return nullptr;
}

bool has_empty_shortcuts_table(const ::toml::table& root) {
  const ::toml::node* shortcuts = settings_member(root, "shortcuts");
  return shortcuts && shortcuts->is_table() && shortcuts->as_table()->empty();
}

}  // namespace

Result<Document> Document::deserialize(const ::toml::table& root) {
  return domain::toml::from_toml<Document>(root);
}

Result<Document> Document::from_toml(const ::toml::table& root) {
  auto document = deserialize(root);
  if (!document) return fail_with(kFieldTypesError);
  // Asks the raw table, where an empty table still differs from an absent one; a table with even
  // one key keeps what deserialize made of it.
  if (has_empty_shortcuts_table(root)) {
    document->settings.shortcuts = domain::model::ShortcutSettings::defaults();
  }
  return document;
}

Result<void> Document::validate() const {
  if (schema_version != kConfigDocumentVersion) return fail_with(kConfigVersionError);
  if (auto problem = settings.validate()) return fail(std::move(*problem));
  if (std::ranges::count(sources, domain::model::SourceKindText(domain::model::SourceKind::sms), &Source::kind) > 1) {
    return fail_with(kOneSmsSourceError);
  }
  if (sources.size() > kMaxConfigSources) return fail_with(kTooManySourcesError);
  // Both sets live for this one call and span all sources, which is how check_source finds a
  // duplicate anywhere in the list.
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> owned;
  for (const Source& source : sources) {
    if (auto ok = check_source(source, ids, owned); !ok) return ok;
  }
  return {};
}

Result<std::string> Document::to_toml() const {
  if (auto ok = validate(); !ok) return std::unexpected(ok.error());
  namespace toml = domain::toml;
  // A document is written exactly or not at all.
  auto settings_table = toml::to_table(settings);
  if (!settings_table) return fail_with(kCannotEncodeError);
  toml::Array source_tables;
  source_tables.reserve(sources.size());
  for (const Source& source : sources) {
    auto table = source_file_table(source);
    if (!table) return fail_with(kCannotEncodeError);
    source_tables.emplace_back(std::move(*table));
  }
  // A field added to Record<Document> must be set here as well, or it is missing from the file and
  // takes its default at the next read.
  toml::Table root;
  root.set("schema_version", toml::Item(schema_version));
  root.set("client_theme_pending", toml::Item(client_theme_pending));
  root.set("settings", toml::Item(std::move(*settings_table)));
  root.set("mail_ai_default_migrated", toml::Item(mail_ai_default_migrated));
  root.set("sources", toml::Item(std::move(source_tables)));
  std::string text = toml::write(root);
  // A text holding bytes that are not UTF-8 could not be read back.
  if (!domain::text::is_valid_utf8(text)) return fail_with(kCannotEncodeError);
  if (text.size() > kMaxConfigTomlBytes) return fail_with(kTooLargeError);
  return text;
}

Result<::toml::table> parse_config_toml(std::string_view bytes) {
  // Tested before the parser sees the bytes, so that a wrong encoding is not reported as a syntax
  // error.
  if (!domain::text::is_valid_utf8(bytes)) return fail_with(kNotUtf8Error);
  try {
    return ::toml::parse(bytes);
  } catch (const ::toml::parse_error&) {
    // The parser's description may quote the file; it is not passed on.
    return fail_with(kSyntaxError);
  }
}

Result<Document> read_config_document(std::string_view bytes) {
  auto table = parse_config_toml(bytes);
  if (!table) return std::unexpected(table.error());
  auto document = Document::from_toml(*table);
  if (!document) return document;
  if (auto ok = document->validate(); !ok) return std::unexpected(ok.error());
  return document;
}

}  // namespace vurn::storage
