#pragma once
// ReviewRun: one review of a mailbox's past mail over a date range, with its
// state and counts. Stored as JSON text (the store reads `output_language`
// directly) and handed to clients as a JSON value, alone or with its keys
// inserted into a larger answer object (json::insert_members).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.h"
#include "domain/model/review_state.h"

namespace vurn::domain::model {

struct ReviewRun {
  std::string output_language = "zh";  // "zh" or "en"; fixed at planning
  std::string attempt;  // a new UUID at every start or resume; empty before
  std::string model;    // the AI model, recorded when the worker starts
  std::string id;
  std::string source_id;
  std::string source_name;
  std::string account_label;  // "user · host:port"
  std::string from;           // first day, YYYY-MM-DD
  std::string through;        // last day, YYYY-MM-DD
  std::string account;        // mail_account_identity of the source
  std::string mailbox;
  std::uint32_t uid_validity = 0;
  ReviewStateText state;
  std::uint64_t total = 0;
  std::uint64_t completed = 0;  // done or expired
  std::uint64_t failed = 0;
  std::optional<std::string> error;  // for the user, why it stopped or is incomplete
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const ReviewRun&, const ReviewRun&) = default;
};

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::ReviewRun> : RecordDefaults {
  using T = vurn::domain::model::ReviewRun;
  static constexpr std::string_view name = "ReviewRun";
  static constexpr auto fields = std::tuple{
      field("output_language", &T::output_language, Presence::kDefaulted),
      field("attempt", &T::attempt, Presence::kDefaulted),
      field("model", &T::model, Presence::kDefaulted),
      field("id", &T::id),
      field("source_id", &T::source_id),
      field("source_name", &T::source_name),
      field("account_label", &T::account_label, Presence::kDefaulted),
      field("from", &T::from),
      field("through", &T::through),
      field("account", &T::account),
      field("mailbox", &T::mailbox),
      field("uid_validity", &T::uid_validity),
      field("state", &T::state),
      field<SizeCodec>("total", &T::total),
      field<SizeCodec>("completed", &T::completed),
      field<SizeCodec>("failed", &T::failed),
      field("error", &T::error, Presence::kOptional),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
  };
};
