/*
 * Lays environment values over settings and keeps the two from being mixed up when settings are
 * saved. One table names the variables and a parallel table of functions applies them; overlay
 * joins both and takes its values from a lookup, so the full environment and the document alone
 * share one path. The number parsers serve both the start-up check and the overlay, which skips
 * what does not parse while the check reports it. The remaining functions list and remove
 * overrides, tie saved keys to the origin of their endpoint, and decide where an old calendar link
 * goes.
 */
#include "storage/config/settings_overrides.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

#include "domain/model/calendar_ics_url.h"
#include "domain/url/url_origin.h"
#include "platform/utf8_scan.h"
#include "storage/config/secrets.h"

namespace vurn::storage {
namespace {

using domain::json::Object;
using domain::json::Value;
using domain::model::Settings;
using domain::url::url_origin;

constexpr const char* kNotInitialised = "环境配置尚未初始化";

// std::from_chars over the whole text; a value that does not fit fails.
template <class T>
std::optional<T> parse_whole(std::string_view text) {
  T out{};
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, out);
  // Both tests are needed: "1.5x" reads as 1.5 without an error but stops before the x, while
  // "70000" as a 16-bit port is read to its end and reports an overflow.
  if (ec != std::errc{} || stop != end) return std::nullopt;
  return out;
}

// Drops one leading '+' when a digit (or, for floats, a letter or '.')
// follows, so that "+-1" and "++1" stay refused.
std::string_view without_plus(std::string_view text) {
  // std::from_chars accepts no leading plus, so "+5" must become "5" here. A lone "+" is returned
  // as it is and then fails to parse.
  if (text.size() < 2 || text[0] != '+' || text[1] == '+' || text[1] == '-') return text;
  return text.substr(1);
}

bool starts_with_digit(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// Decimal float with optional sign, fraction and exponent; "inf" and "nan"
// words are read too (validation refuses them).
std::optional<float> parse_float(std::string_view text) {
  return parse_whole<float>(without_plus(text));
}

std::optional<std::int32_t> parse_signed(std::string_view text) {
  const std::string_view rest = without_plus(text);
  // The minus is set aside for the digit test only; the parse gets `rest` with its sign, so "-3"
  // gives -3.
  const std::string_view digits = rest.starts_with('-') ? rest.substr(1) : rest;
  if (!starts_with_digit(digits)) return std::nullopt;
  return parse_whole<std::int32_t>(rest);
}

// Zero parses here and is refused by validate_env_overrides. The type sets the upper bound: 65535
// fits, 65536 fails.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  const std::string_view rest = without_plus(text);
  if (!starts_with_digit(rest)) return std::nullopt;
  return parse_whole<std::uint16_t>(rest);
}

// Call this after the new voice, speed or pitch is in s.speech, because the profile is stored from
// there.
void store_profile(Settings& s) { domain::model::store_language_profile(s.speech, s.output_language); }

// How each row of kEnvOverrides lays its value over the settings, by index.
using Applier = void (*)(Settings&, const std::string&);
// Entry i must serve row i of kEnvOverrides. Only the length is tied to that table, so a row moved
// there and not here would write its value into the wrong setting, and a missing entry at the end
// would compile as a null pointer.
constexpr std::array<Applier, kEnvOverrides.size()> kAppliers = {{
    [](Settings& s, const std::string& v) { s.speech.base_url = v; },
    [](Settings& s, const std::string& v) { s.speech.model = v; },
    [](Settings& s, const std::string& v) {
      s.speech.voice_id = v;
      store_profile(s);
    },
    [](Settings& s, const std::string& v) {
      // Text that does not parse leaves both the speed and the stored profile as they were.
      if (auto speed = parse_float(v)) {
        s.speech.speed = *speed;
        store_profile(s);
      }
    },
    [](Settings& s, const std::string& v) {
      if (auto pitch = parse_signed(v)) {
        s.speech.pitch = *pitch;
        store_profile(s);
      }
    },
    [](Settings& s, const std::string& v) { s.summary.base_url = v; },
    [](Settings& s, const std::string& v) { s.summary.model = v; },
    [](Settings& s, const std::string& v) { s.server.host = v; },
    [](Settings& s, const std::string& v) {
      if (auto port = parse_port(v)) s.server.port = *port;
    },
    [](Settings& s, const std::string& v) { s.server.enabled = v == "1" || v == "true"; },
}};

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

void overlay(Settings& settings, const Lookup& lookup) {
  for (std::size_t i = 0; i < kEnvOverrides.size(); ++i) {
    const auto value = lookup(kEnvOverrides[i].variable);
    // A blank variable counts as unset, so an empty VURN_API_PORT leaves the stored port in place.
    if (!value || platform::is_blank(*value)) continue;
    kAppliers[i](settings, *value);
  }
}

std::string invalid_variable(std::string_view name) {
  return "环境变量 " + std::string(name) + " 的类型或范围无效；值未显示";
}

// A credential and the variable that records the origin its key was saved for.
struct KeyOrigin {
  std::string_view credential;
  std::string_view variable;
  // Gives a reference into the settings passed in, so assigning through it changes them.
  std::optional<std::string>& (*slot)(Settings&);
};

constexpr std::array<KeyOrigin, 3> kKeyOrigins = {{
    {"tts_openai", "VURN_OPENAI_TTS_API_KEY_ORIGIN",
     [](Settings& s) -> std::optional<std::string>& { return s.speech.openai.credential_origin; }},
    {"summary", "VURN_SUMMARY_API_KEY_ORIGIN",
     [](Settings& s) -> std::optional<std::string>& { return s.summary.credential_origin; }},
    {"summary_fallback", "VURN_SUMMARY_FALLBACK_API_KEY_ORIGIN",
     [](Settings& s) -> std::optional<std::string>& {
       return s.summary.fallback_credential_origin;
     }},
}};

}  // namespace

std::string EnvOverride::field() const {
  return std::string(section) + "." + std::string(key);
}

std::optional<std::string> env_value(const Environment* env, std::string_view name) {
  if (env == nullptr) return std::nullopt;
  return env->get(name);
}

void apply_env_overrides(Settings& settings, const Environment* env) {
  if (env == nullptr) return;
  overlay(settings, [env](std::string_view name) { return env->get(name); });
}

void apply_document_overrides(Settings& settings, const Environment& env) {
  overlay(settings, [&env](std::string_view name) { return env.document_value(name); });
}

Result<void> validate_env_overrides(const Environment* env) {
  if (auto speed = env_value_nonblank(env, "VURN_MINIMAX_SPEED")) {
    const auto parsed = parse_float(*speed);
    // The finite test is what stops "nan": comparisons with it are false, so it would slip through
    // both range checks. The bounds 0.5 and 2.0 themselves are accepted.
    if (!parsed || !std::isfinite(*parsed) || *parsed < 0.5F || *parsed > 2.0F) {
      return fail(invalid_variable("VURN_MINIMAX_SPEED"));
    }
  }
  if (auto pitch = env_value_nonblank(env, "VURN_MINIMAX_PITCH")) {
    const auto parsed = parse_signed(*pitch);
    // Both ends count as valid: -12 and 12 pass, 13 is refused.
    if (!parsed || *parsed < -12 || *parsed > 12) return fail(invalid_variable("VURN_MINIMAX_PITCH"));
  }
  if (auto port = env_value_nonblank(env, "VURN_API_PORT")) {
    const auto parsed = parse_port(*port);
    if (!parsed || *parsed == 0) return fail(invalid_variable("VURN_API_PORT"));
  }
  if (auto enabled = env_value_nonblank(env, "VURN_API_ENABLED")) {
    // The match is exact and in lower case. Without this check "TRUE" would quietly switch the
    // server off, since the overlay takes anything but "1" or "true" as off.
    if (*enabled != "true" && *enabled != "false" && *enabled != "1" && *enabled != "0") {
      return fail("VURN_API_ENABLED 必须为 true/false 或 1/0");
    }
  }
  return {};
}

// Works on its own copy of the patch, so a refusal at a later row discards the keys already
// removed.
Result<Value> strip_overridden_settings(Value patch, const Environment* env) {
  if (!patch.is_object()) return patch;
  // The reference is built from the defaults, so an active value that does
  // not parse leaves the default there: only the default then passes.
  Settings reference = Settings::defaults();
  apply_env_overrides(reference, env);
  const Value reference_json = reference.serialize();
  for (const EnvOverride& row : kEnvOverrides) {
    if (!env_value_nonblank(env, row.variable)) continue;
    const Value* section = patch.find(row.section);
    const Value* given = section != nullptr ? section->find(row.key) : nullptr;
    if (given == nullptr) continue;
    const Value* ref_section = reference_json.find(row.section);
    const Value* expected = ref_section != nullptr ? ref_section->find(row.key) : nullptr;
    // With VURN_API_PORT at 8080, a patch holding port 8080 loses that key and keeps its others,
    // while port 9000 is refused. The comparison is between JSON values, so the given value must
    // match the serialized form of the setting.
    if (expected == nullptr || *expected != *given) {
      return fail(row.field() + " 由环境变量 " + std::string(row.variable) +
                  " 覆盖；未写入 config.toml。请调整对应环境变量");
    }
    // Found above, so the section is an object holding the key; an emptied
    // section stays in the patch.
    Object& members = patch.as_object().find(row.section)->second.as_object();
    members.erase(members.find(row.key));
  }
  return patch;
}

std::optional<Value> describe_env_override(const EnvOverride& row, const Environment* env) {
  if (!env_value_nonblank(env, row.variable)) return std::nullopt;
  // Dereferencing `env` relies on the check above having returned for a null environment.
  const auto origin = env->origin(row.variable);
  Object description;
  description.emplace("field", row.field());
  description.emplace("origin", origin ? Value(*origin) : Value(nullptr));
  description.emplace("variable", row.variable);
  return Value(std::move(description));
}

domain::json::Array list_env_overrides(const Environment* env) {
  domain::json::Array out;
  for (const EnvOverride& row : kEnvOverrides) {
    if (auto description = describe_env_override(row, env)) out.push_back(std::move(*description));
  }
  return out;
}

Result<EnvChange> remove_env_override(Environment* env, std::string_view name) {
  // The table is checked first, so this path cannot remove any other variable, and an unknown name
  // gets the same answer with or without an environment.
  const bool known = std::ranges::any_of(
      kEnvOverrides, [name](const EnvOverride& row) { return row.variable == name; });
  if (!known) return fail("不支持移除此覆盖项");
  if (env == nullptr) return fail(kNotInitialised);
  // The launch snapshot wins over the document, so removing the document's line would not end this
  // override.
  if (env->origin(name) == kOriginProcessEnv) {
    return fail("此项由启动进程提供，不能通过修改 .env 覆盖");
  }
  return env->write_env_document(name, {}, std::nullopt);
}

Result<void> restore_env_change(Environment* env, const EnvChange& change) {
  if (env == nullptr) return fail(kNotInitialised);
  return env->restore_change(change);
}

std::optional<std::string_view> key_origin_variable(std::string_view credential) {
  for (const KeyOrigin& row : kKeyOrigins) {
    if (row.credential == credential) return row.variable;
  }
  return std::nullopt;
}

bool record_key_origins(Settings& settings, const Environment& env) {
  bool changed = false;
  for (const KeyOrigin& row : kKeyOrigins) {
    const std::string_view origin = secret_origin(&env, row.credential);
    if (origin == kOriginProcessEnv) continue;
    std::optional<std::string>& slot = row.slot(settings);
    // Starts from the present origin, so a key whose recorded origin is absent or blank keeps the
    // one in the settings.
    std::optional<std::string> next = slot;
    if (origin == kOriginMissing) {
      next.reset();
    } else if (auto recorded = env.document_value(row.variable)) {
      const std::string_view trimmed = platform::trim_whitespace(*recorded);
      if (!trimmed.empty()) next = std::string(trimmed);
    }
    // Assigns only on a real difference, so a second run over the same environment and settings
    // returns false.
    if (next != slot) {
      slot = std::move(next);
      changed = true;
    }
  }
  return changed;
}

void summary_base_url_override(Settings& settings, const Environment* env) {
  const auto value = env_value_nonblank(env, "VURN_SUMMARY_BASE_URL");
  if (!value) return;
  auto& summary = settings.summary;

  // Both origins are needed while summary.base_url still holds the stored address; once the
  // override is laid over it they would be equal and nothing would be pinned.
  const auto current = url_origin(summary.base_url);
  // If the stored address is on host A and the override on host B, a key held in the document is
  // pinned to A. A key that already has an origin, or comes from elsewhere, is left alone.
  if (current != url_origin(*value) && !summary.credential_origin &&
      secret_origin(env, "summary") == kOriginEnvFile) {
    summary.credential_origin = current;
  }

  // The fallback follows the primary endpoint only while it has none of its own.
  const std::string_view own = platform::trim_whitespace(summary.fallback_base_url);
  // With a fallback address of its own, both sides are computed from that address, come out equal
  // and pin nothing. Otherwise they follow the primary address before and after the override.
  const auto fallback_now =
      url_origin(own.empty() ? platform::trim_whitespace(summary.base_url) : own);
  const auto fallback_next = url_origin(own.empty() ? std::string_view(*value) : own);
  if (fallback_now != fallback_next && !summary.fallback_credential_origin &&
      secret_origin(env, "summary_fallback") == kOriginEnvFile) {
    summary.fallback_credential_origin = fallback_now;
  }
}

CalendarUrlMigration plan_calendar_url_migration(std::string_view setting_url,
                                                 bool provided_by_process,
                                                 const std::optional<std::string>& document_value) {
  using Kind = CalendarUrlMigration::Kind;
  // The order of these checks decides the result. A document value, even an empty one, already
  // takes the setting's place and is tested before the launch snapshot, so the setting is dropped
  // when both exist.
  if (platform::is_blank(setting_url)) return {Kind::keep, {}};
  if (document_value) return {Kind::drop_setting, {}};
  if (provided_by_process) return {Kind::keep, {}};
  auto cleaned = domain::model::validate_calendar_ics_url(platform::trim_whitespace(setting_url));
  // A link that fails validation stays in the settings rather than being lost.
  if (!cleaned) return {Kind::keep, {}};
  if (cleaned->empty()) return {Kind::drop_setting, {}};
  return {Kind::move, std::move(*cleaned)};
}

}  // namespace vurn::storage
