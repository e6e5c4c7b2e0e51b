#pragma once
// Whether `meta` records a voice test with one of a key's signatures.

#include <string_view>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::db_credentials {

// The four signatures of one key under one set of speech settings.
struct VoiceTestSignatures {
  std::string_view a;
  std::string_view b;
  std::string_view c;
  std::string_view d;
};

// True when the row `site_key` holds A or C, or the row
// "voice_test_signature" or "candidate_voice_test" holds any of the four.
// One query; fails with the SQLite error text.
[[nodiscard]] Result<bool> voice_test_signature_matches(sqlite::Connection& connection, std::string_view site_key,
                                                        const VoiceTestSignatures& signatures);

}  // namespace vurn::storage::db_credentials
