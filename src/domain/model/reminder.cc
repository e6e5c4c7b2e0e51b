/*
 * Hashes a batch's rewritten JSON text, so equal batches give equal fingerprints.
 */
#include "domain/model/reminder.h"

#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {

std::string batch_fingerprint(const Batch& batch) {
  return operation::sha256_hex(json::to_text(batch));
}

}  // namespace vurn::domain::model
