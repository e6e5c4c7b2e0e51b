#pragma once
// Reminder records: when reminders fall (Schedule, End), a plan as a client
// gives it (PlanInput), a request that creates plans (Batch) and a plan as
// the reminders store keeps it (Plan).
//
// The store's queries read `source_id`, `next_at`, `paused` and `cancelled`
// straight out of a stored Plan's text and rewrite `cancelled` and `next_at`
// in place, so those keys stay top-level with their JSON types. A Plan is read
// from its stored text only; it has no array form.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/json/record.h"

namespace vurn::domain::model {

// A single reminder at an RFC 3339 date-time with offset.
struct ScheduleOnce {
  std::string at;

  friend bool operator==(const ScheduleOnce&, const ScheduleOnce&) = default;
};

// Reminders every day at local times of day, from a first day on.
struct ScheduleDaily {
  std::string timezone;   // IANA name
  std::string starts_on;  // %Y-%m-%d
  // "HH:mm"; in a Batch also "@" and the name of one of its anchors.
  std::vector<std::string> times;

  friend bool operator==(const ScheduleDaily&, const ScheduleDaily&) = default;
};

// Reminders at start_at plus whole multiples of a period.
struct ScheduleInterval {
  std::string start_at;  // RFC 3339 date-time with offset
  std::uint32_t every_minutes = 0;

  friend bool operator==(const ScheduleInterval&, const ScheduleInterval&) = default;
};

// Tagged by `kind`: "once", "daily", "interval".
using Schedule = std::variant<ScheduleOnce, ScheduleDaily, ScheduleInterval>;

// When a repeating plan stops; both unset means never.
struct End {
  std::optional<std::uint32_t> count;  // after this many reminders
  std::optional<std::string> until;    // after this RFC 3339 moment

  friend bool operator==(const End&, const End&) = default;
};

struct PlanInput {
  std::string key;  // the client's name for the plan, unique in its batch
  std::string title;
  std::string text;  // what is spoken
  Schedule schedule;
  End end;  // null or missing reads as never

  friend bool operator==(const PlanInput&, const PlanInput&) = default;
};

struct Batch {
  std::uint32_t version = 0;  // the store accepts 1
  std::string batch_id;       // the client's idempotency key
  std::map<std::string, std::string> anchors;  // named times of day ("HH:mm")
  std::vector<PlanInput> plans;

  friend bool operator==(const Batch&, const Batch&) = default;
};

struct Plan {
  std::uint64_t revision = 0;  // 1 when new; each pause, resume, cancel or edit adds 1
  std::string id;
  std::string source_id;  // only this source may act on the plan
  PlanInput input;        // its keys stand at the top level
  std::uint32_t emitted = 0;
  std::optional<std::int64_t> next_at;  // Unix ms; unset when no reminder is left
  bool paused = false;
  bool cancelled = false;
  std::int64_t created_at = 0;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// The lower-case hex SHA-256 of the batch's JSON text. Whitespace, key order
// and anchor order of the received text do not change it; any value does.
std::string batch_fingerprint(const Batch& batch);

}  // namespace vurn::domain::model

namespace vurn::domain::json {

template <>
struct Record<model::ScheduleOnce> : RecordDefaults {
  using T = model::ScheduleOnce;
  static constexpr std::string_view name = "variant Schedule::Once";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{field("at", &T::at)};
};

template <>
struct Record<model::ScheduleDaily> : RecordDefaults {
  using T = model::ScheduleDaily;
  static constexpr std::string_view name = "variant Schedule::Daily";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("timezone", &T::timezone),
      field("starts_on", &T::starts_on),
      field("times", &T::times),
  };
};

template <>
struct Record<model::ScheduleInterval> : RecordDefaults {
  using T = model::ScheduleInterval;
  static constexpr std::string_view name = "variant Schedule::Interval";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("start_at", &T::start_at),
      field("every_minutes", &T::every_minutes),
  };
};

template <>
struct Union<model::Schedule> {
  static constexpr std::string_view name = "Schedule";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives =
      std::tuple{Alternative<model::ScheduleOnce>{"once"}, Alternative<model::ScheduleDaily>{"daily"},
                 Alternative<model::ScheduleInterval>{"interval"}};
};

template <>
struct Record<model::End> : RecordDefaults {
  using T = model::End;
  static constexpr std::string_view name = "End";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("count", &T::count, Presence::kOptional),
      field("until", &T::until, Presence::kOptional),
  };
};

template <>
struct Record<model::PlanInput> : RecordDefaults {
  using T = model::PlanInput;
  static constexpr std::string_view name = "PlanInput";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("key", &T::key),
      field("title", &T::title),
      field("text", &T::text),
      field("schedule", &T::schedule),
      field<NullAsDefaultCodec<Codec<model::End>>>("end", &T::end, Presence::kDefaulted),
  };
};

template <>
struct Record<model::Batch> : RecordDefaults {
  using T = model::Batch;
  static constexpr std::string_view name = "Batch";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("version", &T::version),
      field("batch_id", &T::batch_id),
      field("anchors", &T::anchors, Presence::kDefaulted),
      field("plans", &T::plans),
  };
};

template <>
struct Record<model::Plan> : RecordDefaults {
  using T = model::Plan;
  static constexpr std::string_view name = "Plan";
  static constexpr auto fields = std::tuple{
      field("revision", &T::revision, Presence::kDefaulted),
      field("id", &T::id),
      field("source_id", &T::source_id),
      embed(&T::input),
      field("emitted", &T::emitted),
      field("next_at", &T::next_at, Presence::kOptional),
      field("paused", &T::paused),
      field("cancelled", &T::cancelled),
      field("created_at", &T::created_at),
  };
};

}  // namespace vurn::domain::json
