/*
 * Checks when a key held in an older provider slot is copied to the variable bound to one
 * endpoint's origin. The proof is a signature recorded in the meta table by a voice test: the
 * "minimax" and "minimax_custom" slots need one that fits key, settings and endpoint, while the
 * fixed "minimax_cn" and "minimax_global" slots need none. The main test runs a table of cases,
 * each writing its proof, applying the credentials to a fresh environment and looking at four
 * possible targets. The remaining tests cover a value that is already there, a name set at launch
 * and a failing query.
 */
#include "storage/stores/credentials/apply_provider_credentials.h"

#include "support/db_tables_fixture.h"
#include "domain/minimax/minimax_origin_secret_name.h"
#include "domain/model/legacy_speech_settings_json.h"
#include "support/env_fixture.h"
#include "storage/stores/credentials/provider_credential_kind.h"
#include "storage/stores/credentials/voice_test_signature_matches.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vurn::storage::db_credentials {
namespace {

using domain::model::LegacySpeechForm;
using domain::model::SpeechSettings;

constexpr std::string_view kKey = "legacy-secret-key";
const std::string kOld = "https://old.example.com/v1/t2a_v2";
const std::string kCustom = "https://tts.example.com/v1/t2a_v2";

// Goes from endpoint to secret name to variable name. If either step fails it returns a
// placeholder that names no real variable, so the lookup finds nothing and a case that expects a
// move fails.
std::string origin_variable(std::string_view endpoint) {
  auto name = domain::minimax_origin_secret_name(endpoint);
  auto variable = name ? provider_credential_kind(*name) : Result<std::string>(fail("no name"));
  return variable ? *variable : std::string("<none>");
}

// The original endpoint comes first, then the current base URL; a case with nullopt stands for
// settings that record no earlier endpoint.
SpeechSettings speech(std::optional<std::string> original, std::string base) {
  SpeechSettings s;
  s.provider = "openai";  // the candidate settings force "minimax"
  s.original_endpoint = std::move(original);
  s.base_url = std::move(base);
  return s;
}

// The letters are the signature forms used in the case labels; signature() shows how each one is
// built.
enum class Sig { none, a, b, c, d, a_other_key };

// Builds the proof that a voice test against the given endpoint would have left: provider and base
// URL are replaced before signing, while original_endpoint stays as in the settings. Two forms are
// a signature and a digest, two are the settings JSON with and without the original endpoint.
std::string signature(Sig sig, const SpeechSettings& s, const std::string& endpoint) {
  SpeechSettings candidate = s;
  candidate.provider = "minimax";
  candidate.base_url = endpoint;
  switch (sig) {
    case Sig::a: return domain::model::speech_record_signature(candidate, kKey);
    case Sig::b: return domain::model::speech_signature_digest(candidate.serialize_for_signature(), kKey);
    case Sig::c:
      return domain::model::legacy_speech_settings_json(candidate, kKey, LegacySpeechForm::kWithoutOriginalEndpoint);
    case Sig::d:
      return domain::model::legacy_speech_settings_json(candidate, kKey, LegacySpeechForm::kWithOriginalEndpoint);
    // Same form as the first, signed with a different key, to show that a proof counts only for
    // the key being moved.
    case Sig::a_other_key: return domain::model::speech_record_signature(candidate, "other-key");
    case Sig::none: break;
  }
  return {};
}

class ApplyProviderCredentialsTest : public db_fixture::DbTablesTest {
 protected:
  // Used by the tests that open one environment. The table test creates its own for each case
  // instead.
  EnvFixture env_fx_;
};

TEST_F(ApplyProviderCredentialsTest, MovesOnlyWithTheProofItsSlotNeeds) {
  const std::string cn{domain::MINIMAX_CN_ENDPOINT};
  const std::string global{domain::MINIMAX_GLOBAL_ENDPOINT};
  struct Case {
    std::string label;
    SpeechSettings speech;
    std::string slot;
    std::string meta_key;  // where the signature is recorded
    Sig sig;
    std::optional<std::string> moved_to;  // endpoint whose origin receives the key
  };
  // Here the base URL has moved on to the fixed CN endpoint while the key was used with kOld, so
  // the "minimax" slot has to be bound to kOld and not to the current URL.
  const SpeechSettings switched = speech(kOld, cn);
  const SpeechSettings custom = speech(kOld, kCustom);
  const std::string site = "voice_site_test:minimax";
  // Where a proof is recorded decides which forms count. Under the slot's own site key the first
  // and third forms move the key and the second and fourth do not, yet those two are accepted
  // under "voice_test_signature" and "candidate_voice_test". For "minimax_custom" a valid
  // signature is not enough: the original endpoint must be set and differ from the base URL, and
  // the base URL must not be a fixed endpoint.
  const Case cases[] = {
      {"cn without proof", switched, "minimax_cn", "", Sig::none, cn},
      {"global without proof", speech(std::nullopt, cn), "minimax_global", "", Sig::none, global},
      {"minimax A under site key", switched, "minimax", site, Sig::a, kOld},
      {"minimax C under site key", switched, "minimax", site, Sig::c, kOld},
      {"minimax B under site key", switched, "minimax", site, Sig::b, std::nullopt},
      {"minimax D under site key", switched, "minimax", site, Sig::d, std::nullopt},
      {"minimax B as voice_test_signature", switched, "minimax", "voice_test_signature", Sig::b, kOld},
      {"minimax D as candidate_voice_test", switched, "minimax", "candidate_voice_test", Sig::d, kOld},
      {"minimax A under another slot's key", switched, "minimax", "voice_site_test:minimax_custom", Sig::a,
       std::nullopt},
      {"minimax signature of another key", switched, "minimax", site, Sig::a_other_key, std::nullopt},
      {"minimax without proof", switched, "minimax", "", Sig::none, std::nullopt},
      {"minimax without switch uses base_url", speech(std::nullopt, kCustom), "minimax", site, Sig::a, kCustom},
      {"custom A", custom, "minimax_custom", "voice_site_test:minimax_custom", Sig::a, kCustom},
      {"custom without proof", custom, "minimax_custom", "", Sig::none, std::nullopt},
      {"custom, original unset", speech(std::nullopt, kCustom), "minimax_custom", "voice_test_signature", Sig::a,
       std::nullopt},
      {"custom, original equal", speech(kCustom, kCustom), "minimax_custom", "voice_test_signature", Sig::a,
       std::nullopt},
      {"custom on a fixed endpoint", switched, "minimax_custom", "voice_test_signature", Sig::a, std::nullopt},
      {"invalid endpoint", speech("not a url", cn), "minimax", "voice_test_signature", Sig::a, std::nullopt},
      {"not a legacy slot", switched, "summary", "", Sig::none, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A proof left by the case before could let a case without proof move its key.
    exec("DELETE FROM meta");
    const auto endpoint = domain::model::resolve_minimax_site_url(c.speech, c.slot);
    if (c.sig != Sig::none) {
      // A slot without an endpoint gets a proof made for its base URL.
      ASSERT_TRUE(db().execute("INSERT INTO meta VALUES(?1,?2)", c.meta_key,
                               signature(c.sig, c.speech, endpoint.value_or(c.speech.base_url))));
    }
    // A new environment per case, because a key moved earlier would still be found under its
    // origin.
    EnvFixture env_fx;
    auto env = env_fx.open();
    ASSERT_TRUE(env) << env_fx.last_error();
    const auto applied = apply_provider_credentials(db(), *env, c.speech, c.slot, kKey);
    // A missing or unfit proof is not an error: the call succeeds and simply moves nothing.
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    // Looks at all four targets, so a key bound to the wrong origin is caught as well as one that
    // is missing.
    for (const std::string& target : {cn, global, kOld, kCustom}) {
      const auto value = env->get(origin_variable(target));
      // An empty moved_to equals none of the targets, so such a case takes the else branch four
      // times.
      if (c.moved_to == target) {
        EXPECT_EQ(value, std::string(kKey)) << target;
        // The variable must also appear in the written document, not only in the open environment.
        EXPECT_NE(env_fx.document().find(origin_variable(target)), std::string::npos);
      } else {
        EXPECT_FALSE(value.has_value()) << target;
      }
    }
  }
}

TEST_F(ApplyProviderCredentialsTest, NeverOverwritesAnOriginBoundValue) {
  const std::string variable = origin_variable(domain::MINIMAX_CN_ENDPOINT);
  env_fx_.write_document(variable + "=bound-key\n");
  auto env = env_fx_.open();
  ASSERT_TRUE(env) << env_fx_.last_error();
  const std::string before = env_fx_.document();
  // "minimax_cn" needs no proof, so the value already bound is the only thing that can hold the
  // move back. The call still counts as a success.
  ASSERT_TRUE(apply_provider_credentials(db(), *env, speech(std::nullopt, kCustom), "minimax_cn", kKey));
  EXPECT_EQ(env->get(variable), "bound-key");
  EXPECT_EQ(env_fx_.document(), before);
}

TEST_F(ApplyProviderCredentialsTest, LaunchControlledNameFailsWithoutTheKey) {
  const std::string variable = origin_variable(domain::MINIMAX_CN_ENDPOINT);
  auto env = env_fx_.open({{variable, "launch-key"}});
  ASSERT_TRUE(env) << env_fx_.last_error();
  // Unlike a value from the document, a name set at launch makes the call fail. The exact match on
  // the message below also shows that the key is not part of it.
  const auto applied = apply_provider_credentials(db(), *env, speech(std::nullopt, kCustom), "minimax_cn", kKey);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "Credential is controlled by the launch environment");
  EXPECT_EQ(env->get(variable), "launch-key");
}

TEST_F(ApplyProviderCredentialsTest, VoiceTestQueryFailureIsReturned) {
  // Removes the table that holds the proofs, so the lookup itself fails; that must not pass for
  // "no proof", which would be a success.
  exec("DROP TABLE meta");
  auto env = env_fx_.open();
  ASSERT_TRUE(env) << env_fx_.last_error();
  const auto applied = apply_provider_credentials(db(), *env, speech(kOld, kCustom), "minimax", kKey);
  ASSERT_FALSE(applied.has_value());
  EXPECT_NE(applied.error().message().find("meta"), std::string::npos) << applied.error().message();
  // The database error is handed on to the caller, so it must not carry the key.
  EXPECT_EQ(applied.error().message().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace vurn::storage::db_credentials
