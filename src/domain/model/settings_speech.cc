/*
 * Manages the voice settings per language and derives the credential slot, endpoints,
 * pronunciation rules and signatures from the speech settings. The top-level voice_id, speed and
 * pitch form one working set, while profiles holds such a set per language. store_language_profile
 * copies the working set into a profile and profile_voice_for_language copies a profile back. When
 * switching language, store the old one before loading the new one, or edits to the working set
 * are lost.
 */
#include "domain/model/settings_speech.h"

#include <algorithm>

#include "domain/content/utf8_text.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {

SpeechSettings SpeechSettings::defaults() {
  SpeechSettings s;
  // With both profiles present from the start, ensure_language_profile has no need to fill one
  // from the working set.
  for (std::string_view language : {"en", "zh"}) {
    s.profiles.emplace(std::string(language), builtin_speech_profile(language));
  }
  return s;
}

std::size_t speech_settings_field_index(std::string_view key) {
  return settings_key_index<SpeechSettings>(key);
}

// Only fills gaps. With no profiles and "zh", zh takes the working set and en the built-in voice.
void ensure_language_profile(SpeechSettings& speech, std::string_view language) {
  const std::string_view own = normalized_language(language);
  const std::string_view other = own == "en" ? "zh" : "en";
  if (!speech.profiles.contains(own)) {
    speech.profiles.emplace(std::string(own),
                            SpeechProfile{speech.voice_id, speech.speed, speech.pitch});
  }
  if (!speech.profiles.contains(other)) {
    speech.profiles.emplace(std::string(other), builtin_speech_profile(other));
  }
  ensure_openai_voice_profiles(speech.openai);
}

void store_language_profile(SpeechSettings& speech, std::string_view language) {
  const std::string_view own = normalized_language(language);
  ensure_language_profile(speech, own);
  // Overwrites on purpose, since ensure_language_profile leaves a profile that is already there
  // unchanged.
  speech.profiles.insert_or_assign(std::string(own),
                                   SpeechProfile{speech.voice_id, speech.speed, speech.pitch});
}

// Looks the language up as given; profile_voice_for_language normalizes it before calling.
SpeechProfile default_voice_for_language(const SpeechSettings& speech, std::string_view language) {
  if (auto it = speech.profiles.find(language); it != speech.profiles.end()) return it->second;
  return builtin_speech_profile(language);
}

void profile_voice_for_language(SpeechSettings& speech, std::string_view language) {
  SpeechProfile p = default_voice_for_language(speech, normalized_language(language));
  speech.voice_id = std::move(p.voice_id);
  speech.speed = p.speed;
  speech.pitch = p.pitch;
}

MinimaxEndpoints minimax_endpoints(const SpeechSettings& speech) {
  MinimaxEndpoints endpoints{std::nullopt, speech.base_url};
  if (speech.original_endpoint) endpoints.original_endpoint = *speech.original_endpoint;
  return endpoints;
}

std::string_view speech_credential_slot(const SpeechSettings& speech) {
  if (speech.provider == "openai") {
    return speech.openai.reuse_summary_credentials ? "summary" : "tts_openai";
  }
  // Any provider text other than "openai" ends up here.
  return minimax_site(minimax_endpoints(speech));
}

std::optional<std::string> resolve_minimax_site_url(const SpeechSettings& speech,
                                                    std::string_view site) {
  return domain::resolve_minimax_site_url(minimax_endpoints(speech), site);
}

std::vector<std::string> effective_pronunciation_rules(const PronunciationDictionary& dict,
                                                       std::string_view language) {
  std::vector<PronunciationRule> rules = dict.rules;
  // The tone entries count only when there are no rules. Each splits at its first slash, so
  // "a/b/c" gives the word "a" read as "b/c"; an entry without a slash is skipped.
  if (rules.empty()) {
    for (const std::string& entry : dict.tone) {
      const std::size_t slash = entry.find('/');
      if (slash == std::string::npos) continue;
      rules.push_back({entry.substr(0, slash), entry.substr(slash + 1), "all"});
    }
  }
  // Collected in a pass of its own so that a language's rule beats an "all" rule for the same
  // trimmed word, whichever comes first. For "zh", the rules AI/x (all) and AI/y (zh) yield just
  // "AI/y".
  std::vector<std::string_view> own_words;
  for (const PronunciationRule& rule : rules) {
    if (rule.scope == language) own_words.push_back(content::trim(rule.word));
  }
  std::vector<std::string> out;
  for (const PronunciationRule& rule : rules) {
    const bool own = rule.scope == language;
    const bool shared = rule.scope == "all" &&
                        std::ranges::find(own_words, content::trim(rule.word)) == own_words.end();
    if (own || shared) out.push_back(rule.word + "/" + rule.pronunciation);
  }
  return out;
}

std::string SpeechSettings::serialize_for_signature() const { return json::to_text(*this); }

std::string speech_signature_digest(std::string_view settings_text, std::string_view credential) {
  std::string text(settings_text);
  text += ':';
  text += credential;
  std::string digest = operation::sha256_hex(text);
  // The buffer held the credential.
  std::fill(text.begin(), text.end(), '\0');
  return digest;
}

std::string speech_record_signature(const SpeechSettings& speech, std::string_view credential) {
  SpeechSettings copy = speech;
  // Cleared on the copy, so settings that differ in original_endpoint alone share a signature.
  copy.original_endpoint.reset();
  return speech_signature_digest(copy.serialize_for_signature(), credential);
}

}  // namespace vurn::domain::model
