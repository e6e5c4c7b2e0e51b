/*
 * Fills in, for each webhook and mail source, the name of the variable that holds its secret. A
 * webhook gets a name only when it has none; a mail source has its name and mode settled on each
 * run, from its credential id or else its own id. Only names and modes are written into the
 * config.
 */
#include "storage/config/source_credentials.h"

#include "domain/model/credential_mode.h"
#include "storage/config/secrets.h"
#include "storage/config/variable_name_segment.h"

namespace vurn::storage {
namespace {

using domain::model::CredentialMode;
using domain::model::SourceKind;
using domain::model::credential_mode_value;

using domain::json::Value;
using domain::model::Source;

// A member that is not text reads as absent. The pointer refers into `config`, so use it before
// the config is changed.
const std::string* text_member(const Value& config, std::string_view key) {
  const Value* v = config.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

void normalize_webhook(Source& source) {
  if (!source.config.is_null() && !source.config.is_object()) return;
  if (source.config.find("token_env")) return;
  // This source uses one fixed variable and is marked as a reference; other webhooks derive the
  // name from their id.
  if (source.id == domain::model::kCodexHookSourceId) {
    source.config.set("token_env", Value(kCodexHookTokenVariable));
    source.config.set("token_mode", credential_mode_value(CredentialMode::reference));
  } else {
    source.config.set("token_env", Value(source_token_variable(source.id)));
  }
}

void normalize_mail(Source& source) {
  if (!source.config.is_null() && !source.config.is_object()) return;
  const std::string* credential_id = text_member(source.config, "credential_id");
  const std::string credential =
      credential_id && !credential_id->empty() ? *credential_id : source.id;
  // A mail credential always has a variable once its name is not empty;
  // an empty id leaves nothing to fill in (validation refuses that source).
  const auto managed = secret_env_key("mail:" + credential);
  if (!managed) return;
  const std::string* current = text_member(source.config, "secret_env");
  const auto mode = domain::model::credential_mode_at(source.config, "credential_mode");
  // In managed mode the name follows the credential, so a changed credential_id replaces the old
  // name. A different name outside managed mode is kept and marked as a reference.
  if (!current || *current == *managed || mode == CredentialMode::managed) {
    source.config.set("secret_env", Value(*managed));
    source.config.set("credential_mode", credential_mode_value(CredentialMode::managed));
  } else {
    source.config.set("credential_mode", credential_mode_value(CredentialMode::reference));
  }
}

}  // namespace

std::string source_token_variable(std::string_view source_id) {
  return "VURN_SOURCE_" + variable_name_segment(source_id) + "_TOKEN";
}

void normalize_source_credentials(std::vector<Source>& sources) {
  for (Source& source : sources) {
    if (source.kind == SourceKind::webhook) normalize_webhook(source);
    else if (source.kind == SourceKind::mail) normalize_mail(source);
  }
}

}  // namespace vurn::storage
