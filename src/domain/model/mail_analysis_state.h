#pragma once
// MailAnalysisState: where the analysis of one mail of the ledger is, as a
// review run's items and members show it. Kept as read (OpenEnum), so a
// stored text is handed on as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class MailAnalysisState : std::uint8_t {
  pending,  // not analysed yet
  working,  // a run has claimed it
  done,     // analysed
  failed,   // the last analysis failed
  expired,  // too old to analyse
};

struct MailAnalysisStateTraits {
  MailAnalysisState state;
  std::string_view text;   // stored and sent
  bool analysis_settled;   // no analysis is due any more
};

// One row per state, in declaration order.
const MailAnalysisStateTraits& traits_of(MailAnalysisState state);

// The accepted texts, in declaration order.
std::span<const json::EnumName<MailAnalysisState>> mail_analysis_state_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::MailAnalysisState> {
  static std::span<const EnumName<model::MailAnalysisState>> names() { return model::mail_analysis_state_texts(); }
};

namespace vurn::domain::model {
using MailAnalysisStateText = json::OpenEnum<MailAnalysisState>;

// Whether a stored state is analysis_settled; a text outside the table is not.
bool analysis_settled(const MailAnalysisStateText& state);
}  // namespace vurn::domain::model
