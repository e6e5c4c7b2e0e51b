#pragma once
// BatchState: where an external batch stands, stored as its text in
// external_batches.state, with one traits row per state. A stored text
// outside the table is kept as read (OpenEnum) and counts as an open batch
// nowhere.

#include <cstdint>
#include <span>
#include <string_view>

#include "domain/json/open_enum.h"
#include "domain/json/record.h"
#include "domain/model/job_status.h"

namespace vurn::storage::db_external_batches {

enum class BatchState : std::uint8_t {
  collecting,  // gathering its source's messages until it is due
  ready,       // closed to new messages, due for its merge
  processing,  // claimed by a merge under a token
  recovering,  // its merge was cut short by a stop; due again
  done,        // merged into its job
  expired,     // its messages expired before the merge
  cancelled,   // by the user or its source's deletion
  filtered,    // its first message was filtered out by a source rule
};

struct BatchStateTraits {
  BatchState state;
  std::string_view text;  // stored
  bool open;              // may still be merged or cancelled
  // The status the batch's interim job shows; an open batch's is
  // "buffered", with its wait reason.
  domain::model::JobStatus job_status;
};

// One row per state, in declaration order.
const BatchStateTraits& traits_of(BatchState state);

// The accepted texts, in declaration order.
std::span<const domain::json::EnumName<BatchState>> batch_state_texts();

}  // namespace vurn::storage::db_external_batches

template <>
struct vurn::domain::json::Enum<vurn::storage::db_external_batches::BatchState> {
  static std::span<const EnumName<storage::db_external_batches::BatchState>> names() {
    return storage::db_external_batches::batch_state_texts();
  }
};

namespace vurn::storage::db_external_batches {
// A batch's state as stored: a text outside the table is kept as it was read.
using BatchStateText = domain::json::OpenEnum<BatchState>;
}  // namespace vurn::storage::db_external_batches
