/*
 * Defines the progress record of a job's content work and the JSON mapping that stores it.
 * ContentState is the root: it holds one Reading with its points, the coverage and facts gathered
 * from events, and flat groups of members for the current stage and for the translation. The
 * Record specialisations below pair each member with its key, so a change to a struct has to be
 * matched there.
 */
#pragma once
// ContentState: what a job's AI content pipeline, reading points and
// full-body translation have produced or are doing, with its parts Reading,
// ReadingPoint, Coverage and Fact. Stored inside the job's JSON; the database
// reads `reading.state` and `translation_state` by key.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/content_stage.h"
#include "domain/model/reading_state.h"
#include "domain/model/translation_state.h"

namespace vurn::domain::model {

struct ReadingPoint {
  std::string topic;
  std::string summary;
  // Numbers here, unlike the quoted text that a verdict's evidence holds.
  std::vector<std::uint64_t> evidence;

  friend bool operator==(const ReadingPoint&, const ReadingPoint&) = default;
};

struct Reading {
  std::string version;  // "reading-v1" for every reading started
  std::string key;
  std::string language;
  ReadingStateText state;
  std::optional<std::string> token;
  // Unset is distinct from a start time of 0.
  std::optional<std::int64_t> started_at;
  std::optional<std::string> error;
  std::vector<ReadingPoint> points;

  friend bool operator==(const Reading&, const Reading&) = default;
};

struct Coverage {
  std::string event_id;
  // Shares its unit with the ranges, so the two can be compared directly.
  std::uint64_t total_bytes = 0;
  // Byte ranges read, start then end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  bool complete = false;
  std::vector<std::string> notes;

  friend bool operator==(const Coverage&, const Coverage&) = default;
};

struct Fact {
  // The offsets mean something only together with this id, since facts of different events can sit
  // in one list.
  std::string event_id;
  // Bytes, not characters: a quote that follows the two characters "正文" in UTF-8 starts at 6, not
  // 2.
  std::uint64_t start = 0;  // byte offsets of the quote in the event's text
  std::uint64_t end = 0;
  std::string quote;
  std::string text;
  std::string kind;  // "fact" when the AI service gave none

  friend bool operator==(const Fact&, const Fact&) = default;
};

struct ContentState {
  Reading reading;
  std::string input_key;
  // A size in bytes, so a chunk holds fewer characters when the text isn't ASCII.
  std::uint64_t chunk_bytes = 0;
  ContentStageText stage;
  std::uint64_t completed_steps = 0;
  std::optional<std::int64_t> stage_started_at;
  std::string stage_attempt_id;
  std::string translation_key;
  std::vector<Coverage> coverage;
  std::vector<Fact> facts;
  bool extended = false;
  TranslationStateText translation_state;
  bool translation_scope_complete = false;
  // Done and total both start at 0, so a percentage needs a check for a zero total first.
  std::uint64_t translation_done = 0;
  std::uint64_t translation_total = 0;
  std::uint32_t translation_attempts = 0;
  // A plain number that starts at 0, whereas the start times in this struct are optional and can
  // be unset.
  std::int64_t translation_ready_at = 0;
  std::optional<std::string> translation_error;
  std::optional<std::string> translation_claim;
  std::optional<std::int64_t> translation_started_at;

  // Compares every member, timestamps and claim included: two states that differ only in
  // translation_started_at are unequal.
  friend bool operator==(const ContentState&, const ContentState&) = default;
};

}  // namespace vurn::domain::model

namespace vurn::domain::json {

// The records of the parts come before those that contain them, because a specialisation must be
// declared before a use that would instantiate it.
template <>
struct Record<model::ReadingPoint> : RecordDefaults {
  using T = model::ReadingPoint;
  static constexpr std::string_view name = "ReadingPoint";
  static constexpr auto fields = std::tuple{
      field("topic", &T::topic),
      field("summary", &T::summary),
      field("evidence", &T::evidence),
  };
};

template <>
struct Record<model::Reading> : RecordDefaults {
  using T = model::Reading;
  static constexpr std::string_view name = "Reading";
  // Lets stored text that lacks some of these keys still be read, with the members left at their
  // defaults. The records of ReadingPoint, Coverage and Fact don't set this.
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("version", &T::version),       field("key", &T::key),
      field("language", &T::language),     field("state", &T::state),
      field("token", &T::token),           field("started_at", &T::started_at),
      field("error", &T::error),           field("points", &T::points),
  };
};

template <>
struct Record<model::Coverage> : RecordDefaults {
  using T = model::Coverage;
  static constexpr std::string_view name = "Coverage";
  static constexpr auto fields = std::tuple{
      field("event_id", &T::event_id),
      field<SizeCodec>("total_bytes", &T::total_bytes),
      field("ranges", &T::ranges),
      field("complete", &T::complete),
      field("notes", &T::notes),
  };
};

template <>
struct Record<model::Fact> : RecordDefaults {
  using T = model::Fact;
  static constexpr std::string_view name = "Fact";
  // The two offsets go through SizeCodec, as do the other byte counts and step counts in this
  // file; timestamps and translation_attempts use the plain field form.
  static constexpr auto fields = std::tuple{
      field("event_id", &T::event_id),
      field<SizeCodec>("start", &T::start),
      field<SizeCodec>("end", &T::end),
      field("quote", &T::quote),
      field("text", &T::text),
      field("kind", &T::kind),
  };
};

template <>
struct Record<model::ContentState> : RecordDefaults {
  using T = model::ContentState;
  static constexpr std::string_view name = "ContentState";
  static constexpr bool all_defaulted = true;
  // The key strings are the stored format: renaming one cuts off text already saved and, for the
  // two states, the database's lookups. A member added to the struct without an entry here would
  // be lost when the state is written and read back.
  static constexpr auto fields = std::tuple{
      field("reading", &T::reading),
      field("input_key", &T::input_key),
      field<SizeCodec>("chunk_bytes", &T::chunk_bytes),
      field("stage", &T::stage),
      field<SizeCodec>("completed_steps", &T::completed_steps),
      field("stage_started_at", &T::stage_started_at),
      field("stage_attempt_id", &T::stage_attempt_id),
      field("translation_key", &T::translation_key),
      field("coverage", &T::coverage),
      field("facts", &T::facts),
      field("extended", &T::extended),
      field("translation_state", &T::translation_state),
      field("translation_scope_complete", &T::translation_scope_complete),
      field<SizeCodec>("translation_done", &T::translation_done),
      field<SizeCodec>("translation_total", &T::translation_total),
      field("translation_attempts", &T::translation_attempts),
      field("translation_ready_at", &T::translation_ready_at),
      field("translation_error", &T::translation_error),
      field("translation_claim", &T::translation_claim),
      field("translation_started_at", &T::translation_started_at),
  };
};

}  // namespace vurn::domain::json
