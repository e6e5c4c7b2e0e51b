/*
 * Reads the security document into a Security record and writes it back as text. Reading goes from
 * the JSON parse through a check for both keys to the typed conversion, and each stage that fails
 * answers with its own fixed error. Writing builds the text piece by piece and gives up at the
 * first string that is not UTF-8.
 */
#include "storage/config/security_document.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"

namespace vurn::storage {

using domain::model::Security;

Result<Security> parse_security_document(std::string_view bytes) {
  auto value = domain::json::parse(bytes);
  if (!value) return fail(std::string(kSecurityInvalidError));
  // Presence is tested before the conversion, so a missing key gets its own error instead of
  // depending on how from_value treats it.
  if (!value->find("history_password_hash") || !value->find("source_token_hashes")) {
    return fail(std::string(kSecurityFieldsMissingError));
  }
  auto security = domain::json::from_value<Security>(*value);
  if (!security) return fail(std::string(kSecurityFieldTypesError));
  return security;
}

Result<std::string> security_to_json(const Security& security) {
  const auto writable = [](std::string_view text) {
    return domain::text::is_valid_utf8(text);
  };
  std::string out = "{\n  \"history_password_hash\": ";
  if (security.history_password_hash) {
    if (!writable(*security.history_password_hash)) return fail("invalid UTF-8 in hash");
    domain::json::write_string(out, *security.history_password_hash);
  } else {
    out += "null";
  }
  out += ",\n  \"source_token_hashes\": ";
  if (security.source_token_hashes.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [id, hash] : security.source_token_hashes) {
      if (!writable(id) || !writable(hash)) return fail("invalid UTF-8 in token hashes");
      // The separator goes in front of each entry, so no comma follows the last one.
      out += first ? "\n    " : ",\n    ";
      first = false;
      domain::json::write_string(out, id);
      out += ": ";
      domain::json::write_string(out, hash);
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

}  // namespace vurn::storage
