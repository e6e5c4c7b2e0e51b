#pragma once
// SummaryFailureKind: why a job's last AI summary attempt or mail re-read
// failed, with one traits row per kind. Jobs keep it as read (OpenEnum), so a
// stored text is written back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class SummaryFailureKind : std::uint8_t {
  timeout,           // the provider did not answer in time
  connection,        // the provider could not be reached
  rate_limited,      // the provider asked to wait
  unavailable,       // the provider is down
  authentication,    // the key was refused
  configuration,     // the settings cannot make a request
  invalid_response,  // the answer failed its checks
  rejected,          // the provider refused the content
  mail_read,         // the original mail could not be read again
  legacy_failure,    // failed before attempts were counted
};

struct SummaryFailureKindTraits {
  SummaryFailureKind kind;
  std::string_view text;  // stored
  bool retryable;         // another attempt may succeed
  bool needs_attention;   // the user must change something first
};

// One row per kind, in declaration order.
const SummaryFailureKindTraits& traits_of(SummaryFailureKind kind);

// The accepted texts, in declaration order.
std::span<const json::EnumName<SummaryFailureKind>> summary_failure_kind_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::SummaryFailureKind> {
  static std::span<const EnumName<model::SummaryFailureKind>> names() { return model::summary_failure_kind_texts(); }
};

namespace vurn::domain::model {
using SummaryFailureKindText = json::OpenEnum<SummaryFailureKind>;
}  // namespace vurn::domain::model
