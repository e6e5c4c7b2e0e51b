#pragma once
// JobKind: what a job delivers, with one traits row per kind. Stored and sent
// as its text (the job record's "kind"); adding a kind is a row in
// job_kind.cc plus the switches that -Wswitch names.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class JobKind : std::uint8_t {
  event,          // a received message, summarised by AI
  speak,          // a text spoken as it is: typed text, announcements, replays
  reminder,       // a reminder occurrence
  briefing,       // sums up several earlier jobs
  webhook_batch,  // the merged job of a batch of outside messages
  mail_notice,    // the notice of a new mail
  mail_review,    // the summary of a mail review run
  caption_test,   // a test signal shown as a caption
  receipt,        // the placeholder of a removed job whose receipt remains
};

struct JobKindTraits {
  JobKind kind;
  std::string_view text;  // stored and sent
  // Its text is its maker's: without an output language it is spoken as it
  // is, whatever the language in force.
  bool own_text;
  // Its text never comes from a summary: a change of language is noted on
  // it instead of sending it back to be summarised.
  bool fixed_text;
  // Its text is the AI summary of its source's messages, so the source's
  // summary settings govern it.
  bool source_summary;
};

// One row per kind, in declaration order.
std::span<const JobKindTraits> job_kind_traits();
const JobKindTraits& traits_of(JobKind kind);

// The accepted texts, in declaration order.
std::span<const json::EnumName<JobKind>> job_kind_texts();

std::string_view job_kind_name(JobKind kind);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::JobKind> {
  static std::span<const EnumName<model::JobKind>> names() { return model::job_kind_texts(); }
};

namespace vurn::domain::model {

// A job's kind as stored: a text outside the table is kept as it was read.
using JobKindText = json::OpenEnum<JobKind>;

// The trait of a stored kind; false for a text outside the table.
bool has_own_text(const JobKindText& kind);
bool has_fixed_text(const JobKindText& kind);
bool has_source_summary(const JobKindText& kind);

}  // namespace vurn::domain::model
