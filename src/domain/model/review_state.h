#pragma once
// ReviewState: where a mail review run is in its life, with one traits row
// per state. Runs keep it as read (OpenEnum), so a stored text is written
// back as it was.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"

namespace vurn::domain::model {

enum class ReviewState : std::uint8_t {
  ready,        // planned, not started
  queued,       // waiting for the worker
  running,      // the worker is on it
  interrupted,  // stopped with members unfinished; may resume
  cancelled,    // stopped by the user
  completed,    // every member analysed
  partial,      // ended with some members failed
  failed,       // ended without a result
};

struct ReviewStateTraits {
  ReviewState state;
  std::string_view text;  // stored and sent
  bool active;            // the worker holds or will take the run
  bool ended;             // the run has its final outcome
};

// One row per state, in declaration order.
const ReviewStateTraits& traits_of(ReviewState state);

// The accepted texts, in declaration order.
std::span<const json::EnumName<ReviewState>> review_state_texts();

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Enum<vurn::domain::model::ReviewState> {
  static std::span<const EnumName<model::ReviewState>> names() { return model::review_state_texts(); }
};

namespace vurn::domain::model {
using ReviewStateText = json::OpenEnum<ReviewState>;

// Whether a stored state is active or ended; a text outside the table is neither.
bool review_active(const ReviewStateText& state);
bool review_ended(const ReviewStateText& state);
}  // namespace vurn::domain::model
