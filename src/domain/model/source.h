#pragma once
// Source: one configured input (SMS, mail, local, webhook, notification). Kept
// as the JSON text of this record in the `data` column of `sources`, carried
// as a JSON value by control requests, and as a TOML table in config.toml
// (source_toml.h). The access token itself is never part of the record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.h"
#include "domain/model/job_kind.h"
#include "domain/model/source_kind.h"

namespace vurn::domain::model {

struct Source {
  std::uint64_t revision = 0;  // the revision a writer read; checked by the sources store
  std::string id;
  std::string name;
  SourceKindText kind;  // not checked here: an unknown text is kept
  bool enabled = false;
  std::string sensitivity;  // "normal"
  bool summary_enabled = false;
  std::optional<std::string> token_hint;  // last four characters of the access token
  json::Value config;                     // the kind's own settings; null is kept
  std::int64_t created_at = 0;

  // Whether an edit changes how the source's unfinished jobs are presented:
  // its summaries, its sender-only flag (notification sources), its name or
  // its "bundle_id".
  static bool presentation_changed(const Source& stored, const Source& edited);

  // Whether a job of this kind may be spoken for the source
  // (notification_policy::is_sender_only_notification_source).
  bool may_speak_kind(const JobKindText& job_kind) const;

  friend bool operator==(const Source&, const Source&) = default;
};

// Identifiers of the sources that the service itself keeps.
inline constexpr std::string_view kLocalUiSourceId = "local-ui";
inline constexpr std::string_view kLocalSmsSourceId = "local-sms";
inline constexpr std::string_view kMailEnvSourceId = "mail-env";
inline constexpr std::string_view kCodexHookSourceId = "codex-hook";
inline constexpr std::string_view kEnvClientSourceId = "env-client";

// The built-in source that owns every job no outside source produced.
Source local_ui_source(std::int64_t created_at);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Source> : RecordDefaults {
  using T = vurn::domain::model::Source;
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = std::tuple{
      field("revision", &T::revision, Presence::kDefaulted),
      field("id", &T::id),
      field("name", &T::name),
      field("kind", &T::kind),
      field("enabled", &T::enabled),
      field("sensitivity", &T::sensitivity),
      field("summary_enabled", &T::summary_enabled),
      field("token_hint", &T::token_hint, Presence::kOptional),
      field("config", &T::config),
      field("created_at", &T::created_at),
  };
};
