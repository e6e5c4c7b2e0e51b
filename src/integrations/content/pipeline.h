#pragma once
// The content pipeline: turns the summary sources of one job in
// "pending_summary" into a spoken summary, the facts it rests on (each with
// the exact place of its quote in the source text), a coverage record per
// source and, for mail, a localized title and sender. Every AI call is a
// stored content step, so a run after a failure or restart repeats no
// finished call. One run is one task; it must not outlive its input.
//
//   auto outcome = co_await summarize_content(input);
//   if (!outcome) ... job error and retry from outcome.error() ...

#include "domain/model/content_state.h"
#include "domain/model/event_record.h"
#include "domain/model/mail_presentation.h"
#include "domain/model/summary_service.h"
#include "integrations/content/content_error.h"
#include "integrations/content/model_call.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vurn::storage {
class Database;
}

namespace vurn::integrations::content {

struct ContentInput {
  const storage::Database* db = nullptr;
  std::string job_id;
  std::string attempt_id;  // the job's summary attempt
  std::string source_id;
  std::string output_language;
  std::string style;
  std::size_t chunk_bytes = 512;  // 512..4000
  std::string input_key;
  std::vector<domain::model::EventRecord> sources;  // never empty
  // The service every model call of the run goes to, and the call itself.
  domain::model::SummaryServiceConfig service;
  ContentModelCall model_call;
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(30);
};

struct ContentOutcome {
  domain::model::ContentState content;
  std::vector<domain::model::MailPresentation> mail_presentations;
  std::string output_language;
  std::string summary;
  std::vector<std::string> summary_event_ids;
};

boost::asio::awaitable<ContentResult<ContentOutcome>> summarize_content(const ContentInput& input);

}  // namespace vurn::integrations::content
