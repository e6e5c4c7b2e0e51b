/*
 * Looks up a key's voice test signatures in meta with a single query, matching the site's own row
 * against two of them and the two shared rows against all four.
 */
#include "storage/stores/credentials/voice_test_signature_matches.h"

#include <cstdint>

namespace vurn::storage::db_credentials {

Result<bool> voice_test_signature_matches(sqlite::Connection& connection, std::string_view site_key,
                                          const VoiceTestSignatures& signatures) {
  auto found = connection.query_row<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE (key=?1 AND value IN (?2,?4)) OR "
      "(key IN ('voice_test_signature','candidate_voice_test') AND value IN (?2,?3,?4,?5)))",
      site_key, signatures.a, signatures.b, signatures.c, signatures.d);
  if (!found) return std::unexpected(found.error());
  // EXISTS yields one row holding 0 or 1, even when meta is empty.
  return *found != 0;
}

}  // namespace vurn::storage::db_credentials
