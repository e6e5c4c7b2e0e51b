#pragma once
// The rules a source's `config` carries for notification sources: whether a
// stored config is acceptable, sender-only mode, the merge wait, and whether
// a source's events are spoken at all. Pure functions; any thread.

#include <cstdint>

#include "domain/error.h"
#include "domain/model/source.h"

namespace vurn::domain::notification_policy {

// The merge wait of a notification source whose config names none.
inline constexpr std::uint64_t kDefaultDebounceSeconds = 30;

inline constexpr std::string_view kSwitchValueError = "通知播报选项须为开关值";

// The check of a source's stored config whenever a source is saved. Sources of
// other kinds and configs that are not objects pass; absent keys pass.
Result<void> validate_notification_source_config(const model::Source& source);

// A notification source that speaks only who sent a notification.
bool notification_sender_only(const model::Source& source);

// How long a notification source's messages wait to be merged: 0 when merging
// is off, else the configured seconds clamped to 1..60, else 30.
std::uint64_t notification_debounce_seconds(const model::Source& source);

// An enabled source that summarises, or speaks senders only.
bool source_summarises_events(const model::Source& source);

// Whether an AI summary may still become the text of the source's job: the
// source is enabled, summarises, and does not speak senders only.
bool source_accepts_ai_summary(const model::Source& source);

// Whether a job of this kind from this source may be spoken: never for a
// disabled source; always for kinds other than "event" and "webhook_batch"
// and for a source that summarises; otherwise only for a sender-only
// notification source.
bool is_sender_only_notification_source(const model::Source& source, const model::JobKindText& job_kind);

// A change of the source that alters how its notifications are spoken: its
// summaries switch, name, sender-only mode or application.
bool notification_settings_changed(const model::Source& stored, const model::Source& next);

}  // namespace vurn::domain::notification_policy
