/*
 * Table tests for the text wrappers around two mail enums, analysis state and body state. Each row
 * builds the wrapper from a stored text, then checks whether it is known, what the matching
 * predicate says, and that the text comes back unchanged, even an unknown one such as "Done".
 */
#include "domain/model/mail_analysis_state.h"
#include "domain/model/mail_body_state.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vurn::domain::model {
namespace {

// Every stored text reads to its value and back; one outside the table (a
// different case too) names none and counts as neither settled nor read.
TEST(MailStatesTest, StoredTextsReadByValueAndUnknownOnesCountAsNeither) {
  // Known does not imply settled: "failed" is in the table yet stays unsettled, while "expired"
  // settles like "done".
  const struct {
    std::string_view text;
    bool known;
    bool settled;
  } analysis[] = {
      {"pending", true, false}, {"working", true, false}, {"done", true, true}, {"failed", true, false},
      {"expired", true, true},  {"Done", false, false},   {"", false, false},
  };
  for (const auto& c : analysis) {
    const MailAnalysisStateText state(c.text);
    EXPECT_EQ(state.known(), c.known) << c.text;
    EXPECT_EQ(analysis_settled(state), c.settled) << c.text;
    EXPECT_EQ(state.text(), c.text);
  }
  // Here "expired" counts as not read, unlike its settled namesake above. "unreadable" and
  // "no_text" count as read although they carry no usable text.
  const struct {
    std::string_view text;
    bool known;
    bool read;
  } body[] = {
      {"not_loaded", true, false}, {"loaded", true, true},  {"unreadable", true, true},  {"no_text", true, true},
      {"missing", true, false},    {"failed", true, false}, {"expired", true, false},    {"Loaded", false, false},
  };
  for (const auto& c : body) {
    const MailBodyStateText state(c.text);
    EXPECT_EQ(state.known(), c.known) << c.text;
    EXPECT_EQ(body_was_read(state), c.read) << c.text;
    EXPECT_EQ(state.text(), c.text);
  }
  // A wrapper compares directly with the enum and can also be built from it.
  EXPECT_EQ(MailAnalysisStateText("done"), MailAnalysisState::done);
  EXPECT_EQ(MailBodyStateText(MailBodyState::no_text).text(), "no_text");
}

}  // namespace
}  // namespace vurn::domain::model
