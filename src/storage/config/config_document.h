#pragma once
// Document: the root record of config.toml, the user's settings and the
// configured sources, with its reader, its checks and its writer. Every
// function here is pure (no file access); the configuration store reads and
// writes the file. Plain value; copies are deep; any thread.
//
//   auto table = parse_config_toml(bytes);           // UTF-8 and TOML syntax
//   auto doc = Document::from_toml(*table);          // the record
//   if (auto ok = doc->validate(); !ok) refuse(ok.error());
//   auto text = doc->to_toml();                      // validates again
//
// read_config_document(bytes) runs the three reading steps at once. Every
// failure is one of the messages below (or the settings' or a notification
// source's own check text); none quotes the file or names a secret.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/settings.h"
#include "domain/model/source.h"

namespace vurn::storage {

inline constexpr std::uint32_t kConfigDocumentVersion = 1;
// A text of exactly this many bytes is accepted.
inline constexpr std::size_t kMaxConfigTomlBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxConfigSources = 1000;
inline constexpr std::size_t kMaxSourceIdBytes = 128;

inline constexpr std::string_view kConfigVersionError = "config.toml 版本不受支持；未修改文件";
inline constexpr std::string_view kOneSmsSourceError = "只能配置一个本机短信来源";
inline constexpr std::string_view kTooManySourcesError = "来源数量超出限制";
inline constexpr std::string_view kBadSourceError =
    "config.toml 来源标识、类型或配置无效；未修改文件";
inline constexpr std::string_view kBadReferenceError = "来源变量引用无效或重复；未保存";
inline constexpr std::string_view kSecretInFileError =
    "来源秘密不能直接写入 config.toml，请使用 .env 变量引用";
inline constexpr std::string_view kCannotEncodeError =
    "无法编码 config.toml；配置包含不支持的类型";
inline constexpr std::string_view kTooLargeError = "config.toml 超出大小限制；未保存";
inline constexpr std::string_view kNotUtf8Error = "config.toml 必须为 UTF-8";
inline constexpr std::string_view kSyntaxError = "config.toml 语法无效；未修改文件，内容已隐藏";
inline constexpr std::string_view kFieldTypesError = "config.toml 字段类型无效；未修改文件";

struct Document {
  std::uint32_t schema_version = kConfigDocumentVersion;
  // The theme taken over when the file was first written still waits for
  // the desktop client.
  bool client_theme_pending = false;
  domain::model::Settings settings;
  // The one-time switch of every mail source to AI summaries has run.
  bool mail_ai_default_migrated = false;
  std::vector<domain::model::Source> sources;  // ascending byte order of id, kept by the store

  // The record read from the parsed root table: absent keys take the values
  // above, unknown keys are skipped, a wrong kind anywhere fails. The error
  // text describes the failure for diagnosis only and may name keys; callers
  // show kFieldTypesError instead.
  static Result<Document> deserialize(const ::toml::table& root);

  // deserialize with its failure as kFieldTypesError; a `shortcuts` table in
  // `settings` that holds no key at all becomes ShortcutSettings::defaults().
  static Result<Document> from_toml(const ::toml::table& root);

  // The document's checks, first failure first: version, settings, one SMS
  // source, number of sources, then each source (notification options, id,
  // kind, config object, variable references, secrets in config).
  Result<void> validate() const;

  // validate, then the TOML text (keys in field order, sources without their
  // revision), at most kMaxConfigTomlBytes.
  Result<std::string> to_toml() const;

  friend bool operator==(const Document&, const Document&) = default;
};

// The bytes of config.toml as a TOML table: kNotUtf8Error or kSyntaxError.
Result<::toml::table> parse_config_toml(std::string_view bytes);

// parse_config_toml, Document::from_toml and Document::validate.
Result<Document> read_config_document(std::string_view bytes);

}  // namespace vurn::storage

template <>
struct vurn::domain::json::Record<vurn::storage::Document> : RecordDefaults {
  using T = vurn::storage::Document;
  static constexpr std::string_view name = "Document";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("schema_version", &T::schema_version),
      field("client_theme_pending", &T::client_theme_pending),
      field("settings", &T::settings),
      field("mail_ai_default_migrated", &T::mail_ai_default_migrated),
      field("sources", &T::sources),
  };
};
