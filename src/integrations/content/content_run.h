#pragma once
// The working state of one content run, shared by its stages: reading the
// sources, merging the gists and compressing the draft. Owned by the run's
// task; the chunk steps of a pair touch only the budget, through its lock.

#include "domain/model/content_state.h"
#include "domain/model/mail_presentation.h"
#include "integrations/content/call_budget.h"
#include "integrations/content/content_error.h"
#include "integrations/content/pipeline.h"
#include "integrations/content/step_runner.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vurn::integrations::content {

using FactKey = std::tuple<std::string, std::uint64_t, std::string>;  // event id, start, quote

struct ContentRun {
  explicit ContentRun(const ContentInput& input);

  const ContentInput& input;
  ContentCallBudget budget;
  ContentStepContext context;
  std::string style_line;
  std::size_t chunks_per_source = 1;
  domain::model::ContentState state;
  std::vector<std::string> gists;
  std::vector<domain::model::MailPresentation> mail_presentations;
  std::set<FactKey> fact_keys;
  unsigned level = 0;
};

// Each source's chunks, facts, gists, coverage and mail presentation.
boost::asio::awaitable<ContentResult<void>> read_source(ContentRun& run, const domain::model::EventRecord& source);
// The gists merged level by level into one draft.
boost::asio::awaitable<ContentResult<std::string>> merge_gists(ContentRun& run);
// The draft, or its compression when it is longer than the spoken target.
boost::asio::awaitable<ContentResult<std::string>> compress_draft(ContentRun& run, std::string draft);

}  // namespace vurn::integrations::content
