/*
 * Carries a new value of an environment variable over to the webhook sources that name it in
 * token_env. The value becomes a hash and a hint, each source's revision is settled, and then its
 * row is written. Clearing a token can update several rows one by one, so the caller needs a
 * transaction to undo the earlier ones if a later one fails.
 */
#include "storage/stores/sources/webhook_token.h"

#include "domain/json/record.h"
#include "domain/model/credential_mode.h"
#include "domain/model/source.h"
#include "platform/utf8_scan.h"
#include "storage/stores/sources/data_rows.h"
#include "storage/stores/sources/source_revision.h"
#include "storage/stores/sources/token_hash.h"

#include <vector>

namespace vurn::storage::db_sources {

namespace json = domain::json;
using domain::model::Source;

namespace {

// Both fields are none for a missing or blank token. A hash can stand without a hint when the
// token is too short for one.
struct TokenState {
  std::optional<std::string> hash;
  std::optional<std::string> hint;
};

TokenState token_state(const std::optional<std::string>& token) {
  if (!token) return {};
  auto hash = token_hash(*token);
  if (!hash) return {};
  return {std::move(hash), token_hint(*token)};
}

bool references_only_variable(const Source& source) {
  return domain::model::credential_mode_at(source.config, "token_mode") == domain::model::CredentialMode::reference;
}

Result<std::vector<std::string>> webhook_rows(sqlite::Connection& connection, std::string_view variable) {
  return data_rows(connection,
                   "SELECT data FROM sources WHERE json_extract(data,'$.kind')='webhook' "
                   "AND json_extract(data,'$.config.token_env')=?1",
                   variable);
}

}  // namespace

// The source's own row is left out, so saving the same token again for that source is no conflict.
Result<void> check_token_hash_free(sqlite::Connection& connection, std::string_view hash,
                                   std::string_view id) {
  auto taken = connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM sources WHERE token_hash=?1 AND id<>?2)",
                                          hash, id);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return fail(kTokenInUseText);
  return {};
}

// Counts characters rather than bytes, so the cut never splits a UTF-8 sequence. If 12 one-byte
// characters meet the minimum, the hint starts at starts[8] and holds the last four. The minimum
// must stay at 4 or more, or the index would wrap below zero.
std::optional<std::string> token_hint(std::string_view token) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < token.size(); pos += platform::next_utf8(token, pos).length) {
    starts.push_back(pos);
  }
  if (starts.size() < kTokenHintMinCharacters) return std::nullopt;
  return std::string(token.substr(starts[starts.size() - 4]));
}

Result<void> rehash_webhook_source_token(sqlite::Connection& connection, std::string_view variable,
                                         const std::optional<std::string>& token) {
  auto rows = webhook_rows(connection, variable);
  if (!rows) return std::unexpected(rows.error());
  const TokenState state = token_state(token);
  // A hash may belong to one source only, so two sources on the same variable are refused before
  // any row changes. Without a hash there is nothing to clash, and several rows may be cleared.
  if (state.hash && rows->size() > 1) return fail(kSharedTokenVariableText);
  for (const std::string& data : *rows) {
    auto source = json::from_text<Source>(data);
    if (!source) return std::unexpected(source.error());
    // An unset variable clears only sources in reference mode; the others keep their stored hash.
    // A blank value is still a value, so it clears both kinds.
    if (!token && !references_only_variable(*source)) continue;
    if (state.hash) {
      if (auto free = check_token_hash_free(connection, *state.hash, source->id); !free) return free;
    }
    source->token_hint = state.hint;
    // Must precede the UPDATE, because the revision it sets is part of the JSON written there. A
    // missing hash is passed as the empty text, meaning the source has no token, whereas none
    // would mean the token is not being changed.
    if (auto settled = load_source_for_update(connection, *source, state.hash.value_or(""), std::nullopt); !settled) {
      return std::unexpected(settled.error());
    }
    auto written = connection.execute("UPDATE sources SET data=?2,token_hash=?3 WHERE id=?1", source->id,
                                      json::to_text(*source), state.hash);
    if (!written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace vurn::storage::db_sources
