#pragma once
// Which speech provider, endpoint and key a speech request uses, the speech
// fingerprint that tells a delivery attempt whether any of them changed, and
// the voice-test record: the meta key a passed test is kept under, its
// signature and the check whether the settings still match a passed test.
// No key or key digest reaches a failure text.
//
//   auto config = resolve_speech_credential(settings, read_key);
//   if (!config) ... config.error().message ...

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/settings.h"
#include "integrations/http/provider_error.h"
#include "integrations/speech/provider.h"
#include "storage/database/database.h"

namespace vurn::integrations::speech {

inline constexpr const char* kMiniMaxKeyMissingText = "请先为当前 MiniMax 服务地址保存 API Key";

// The stored key a speech request with these settings takes for `slot`:
// none when absent or blank, or the store's error text. For MiniMax the key
// follows the configured endpoint and the slot is not used.
using SpeechKeyLookup =
    std::function<Result<std::optional<std::string>>(const domain::model::Settings& settings, std::string_view slot)>;

// The slot the speech settings need: none for the system voice.
std::optional<std::string_view> required_speech_credential_slot(const domain::model::Settings& settings);

// Lower-case hex SHA-256 of "provider:endpoint:" and the hex digest of the
// key (nothing for no key or a blank one).
std::string speech_fingerprint(std::string_view provider, std::string_view endpoint,
                               const std::optional<std::string>& key);

// The endpoint the fingerprint names: the trimmed speech address, or for
// OpenAI the summary address when its key is reused.
std::string speech_fingerprint_endpoint(const domain::model::Settings& settings);

// Never fails: a key that cannot be read counts as none.
std::string speech_fingerprint_for_settings(const domain::model::Settings& settings, const SpeechKeyLookup& keys);

// "Unsupported speech provider: <id>", the OpenAI address and origin texts,
// the texts of a missing key, or the store's error; kind Configuration.
std::expected<SpeechProviderConfig, ProviderError> resolve_speech_credential(const domain::model::Settings& settings,
                                                                             const SpeechKeyLookup& keys);

// The meta key of the current voice-test record: "voice_site_test:" and
// "system", the MiniMax endpoint's origin secret name, or the OpenAI slot.
// Fails with "无效的 MiniMax 服务地址" for an address without origin.
Result<std::string> voice_test_key(const domain::model::Settings& settings);

// Digest of the speech settings without `original_endpoint`, ":" and the
// key; the system voice signs with the empty key.
std::string sign_voice_test(const domain::model::SpeechSettings& speech, std::string_view key);

// What tells whether settings still match a passed voice test: the record
// under `key` holds `signature`; while it is absent, the older records (the
// site's `site_key` among them) hold one of `older`, when there are older
// forms to look for (none for the system voice).
struct VoiceTestCheck {
  std::string key;
  std::string signature;
  std::optional<std::string> site_key;
  std::array<std::string, 4> older;
};

// The check for these settings, made without the database; none when no
// key can be read for them (no test can have passed). Fails with the error
// of voice_test_key.
Result<std::optional<VoiceTestCheck>> voice_test_check(const domain::model::Settings& settings,
                                                       const SpeechKeyLookup& keys);
// Runs a check inside a database job; fails only when the rows cannot be read.
Result<bool> voice_test_record_matches(storage::sqlite::Connection& connection, const VoiceTestCheck& check);

// Whether the current settings still match a passed voice test; older
// record keys are read only while the current one is absent. Fails only
// when the database cannot be read.
boost::asio::awaitable<Result<bool>> voice_test_passed(storage::Database db, domain::model::Settings settings,
                                                       SpeechKeyLookup keys);

}  // namespace vurn::integrations::speech
