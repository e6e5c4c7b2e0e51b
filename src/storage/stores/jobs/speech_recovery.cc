/*
 * Fits a newly prepared set of speech parts to the progress stored with a job, so speaking goes on
 * after the last spoken text. The body loads the job, lets rekey rebuild the part list when the
 * rendering key differs or no parts exist, then lets place_welcome work on that result, and saves.
 * Throughout, parts before `next` count as spoken and keep their place.
 */
#include "storage/stores/jobs/speech_recovery.h"

#include "storage/config/sha256_hex.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"

#include <algorithm>
#include <utility>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::SpeechPart;
using domain::model::SpeechProgress;

// With skip_welcome the result is the job's own text, so two different splits of the same text
// compare equal.
std::string joined_text(const std::vector<SpeechPart>& parts, bool skip_welcome) {
  std::string text;
  for (const SpeechPart& part : parts) {
    if (!(skip_welcome && part.welcome)) text += part.text;
  }
  return text;
}

// A new rendering: keeps the spoken parts when the text is the same, and
// takes the offered parts from where speaking got to.
Result<void> rekey(SpeechProgress& progress, const SpeechOffer& offer, const std::string& text_key) {
  std::vector<SpeechPart> parts;
  std::size_t completed = 0;
  // Damaged data may claim more spoken parts than exist.
  const std::size_t spoken = std::min<std::size_t>(progress.next, progress.parts.size());
  // The joined texts must match too, because `completed` is a byte offset that is only meaningful
  // in the identical text. Otherwise nothing is kept and speaking starts at 0.
  if (progress.text_key == text_key && joined_text(progress.parts, true) == joined_text(offer.parts, false)) {
    parts.assign(progress.parts.begin(), progress.parts.begin() + static_cast<std::ptrdiff_t>(spoken));
    for (SpeechPart& part : parts) {
      // A spoken welcome stays in the list but is not part of the job's text, so it adds no bytes
      // and keeps its old key.
      if (part.welcome) continue;
      completed += part.text.size();
      part.key = speech_part_key(offer.speech_key, part.text);
    }
  }
  const std::size_t kept = parts.size();
  std::size_t start = 0;
  for (const SpeechPart& part : offer.parts) {
    const std::size_t end = start + part.text.size();
    if (end <= completed) {
      // already spoken
    } else if (start < completed) {
      // The old split ended inside this part. With "abc" spoken and "ab", "cdef" offered,
      // completed is 3: "ab" is dropped and "cdef", starting at 2, is cut to "def", which needs a
      // key of its own.
      std::string rest = part.text.substr(completed - start);
      std::string key = speech_part_key(offer.speech_key, rest);
      parts.push_back(SpeechPart{std::move(rest), std::move(key), false});
    } else {
      parts.push_back(part);
    }
    start = end;
  }
  // Checked before progress is touched, so on failure the caller's progress is unchanged and the
  // body returns without saving.
  if (parts.size() > kMaxSpeechParts) return fail(kSpeechBudgetText);
  progress.key = offer.speech_key;
  progress.text_key = text_key;
  progress.parts = std::move(parts);
  progress.next = kept;
  // Unspoken welcomes were not carried over; a token left here would make place_welcome take the
  // welcome as already placed.
  progress.welcome_token.reset();
  return {};
}

void place_welcome(SpeechProgress& progress, const SpeechOffer& offer) {
  if (!offer.welcome_text && !progress.welcome_token) return;
  // The same token means this welcome was placed before, spoken or not, so it is not repeated. An
  // empty stored token equals no offered one, not even 0.
  if (offer.welcome_text && progress.welcome_token == offer.welcome_token) return;
  const std::size_t next = std::min<std::size_t>(progress.next, progress.parts.size());
  auto first_unspoken = progress.parts.begin() + static_cast<std::ptrdiff_t>(next);
  // Only parts from `next` on are erased, so `next` stays a valid insert position and the new
  // welcome is spoken first.
  progress.parts.erase(std::remove_if(first_unspoken, progress.parts.end(),
                                      [](const SpeechPart& part) { return part.welcome; }),
                       progress.parts.end());
  if (!offer.welcome_text) return;
  progress.parts.insert(progress.parts.begin() + static_cast<std::ptrdiff_t>(next),
                        SpeechPart{*offer.welcome_text, speech_part_key(offer.speech_key, *offer.welcome_text), true});
  progress.welcome_token = offer.welcome_token;
}

}  // namespace

std::string speech_part_key(std::string_view speech_key, std::string_view text) {
  std::string bytes(speech_key);
  bytes += ':';
  bytes += text;
  return sha256_hex(bytes);
}

Result<SpeechProgress> recover_speech_progress_body(sqlite::Connection& connection, std::string_view job_id,
                                                    const SpeechOffer& offer) {
  auto job = load_job(connection, job_id);
  if (!job) return std::unexpected(job.error());
  // The language is hashed as well, so a change of output language discards the spoken position
  // even if the text is equal.
  const std::string text_key = sha256_hex(job->output_language + ":" + job->text);
  // A progress without parts under the same key (a new replay keeps the
  // original's key) has nothing to keep: it takes the offered parts, or it
  // would end as spoken without a sound.
  if (job->speech.key != offer.speech_key || job->speech.parts.empty()) {
    if (auto rekeyed = rekey(job->speech, offer, text_key); !rekeyed) return std::unexpected(rekeyed.error());
  }
  place_welcome(job->speech, offer);
  if (auto saved = save_job(connection, *job); !saved) return std::unexpected(saved.error());
  return job->speech;
}

boost::asio::awaitable<Result<SpeechProgress>> recover_speech_progress(const Database& db, std::string job_id,
                                                                       SpeechOffer offer) {
  // The closure owns the id and the offer; `db` is only referenced and must outlive the awaitable.
  auto body = [job_id = std::move(job_id), offer = std::move(offer)](sqlite::Connection& connection) {
    return recover_speech_progress_body(connection, job_id, offer);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
