/*
 * Checks how single lines are judged and how a footer block is gathered from a whole text. The
 * first table runs each line through three separate judgements: substantive, boilerplate
 * categories and background. The second gives whole texts and the lines that should be returned,
 * which depend on how such lines follow one another from the bottom up.
 */
#include "domain/content/footer_lines.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vurn::domain::content {
namespace {

using Categories = std::vector<BoilerplateCategory>;
using Lines = std::set<std::string>;
constexpr auto kCopyright = BoilerplateCategory::copyright;
constexpr auto kPrivacy = BoilerplateCategory::privacy_policy;
constexpr auto kTerms = BoilerplateCategory::terms;
constexpr auto kUnsubscribe = BoilerplateCategory::unsubscribe;
constexpr auto kAppStore = BoilerplateCategory::app_store_badge;

// The three results are not simply opposites. The padded payment link is both substantive and
// background, while "Thanks for reading" is neither. A substantive word clears the categories, as
// in "Payment due; unsubscribe anytime", and also stops a street address from counting as
// background.
TEST(FooterLineRulesTest, ClassifiesLines) {
  struct Case {
    std::string line;
    bool substantive;
    // Compared as a vector, so order matters: privacy comes before terms when a line names both.
    Categories categories;
    bool background;
  };
  // Key words match as whole words in any letter case: "PAYMENT received" is substantive, but "A
  // notable event" is not, although it contains "not". A hyphen separates words, so
  // "Pay-as-you-go" counts through "Pay".
  const std::vector<Case> cases = {
      {"© 2024 Example Inc.", false, {kCopyright}, true},
      {"COPYRIGHT 2024 Example", false, {kCopyright}, true},
      {"版权所有 © 2024", false, {kCopyright}, true},
      {"Privacy Policy | Terms of Service", false, {kPrivacy, kTerms}, true},
      {"[Privacy](https://x.example) · [Terms](https://y.example)", false, {kPrivacy, kTerms},
       true},
      {"Unsubscribe from these emails", false, {kUnsubscribe}, true},
      {"点击退订", false, {kUnsubscribe}, true},
      {"Get it on the App Store or Google Play", false, {kAppStore}, true},
      {"Payment due; unsubscribe anytime", true, {}, false},
      {"123 Main Street", false, {}, true},
      {"500 Howard St.", false, {}, true},
      {"Payment due 123 Main Street", true, {}, false},
      {"Suite 400, San Francisco, CA 94105", false, {}, true},
      {"https://example.com/track?id=1", false, {}, true},
      {"  https://pay.example.com/due  ", true, {}, true},
      {"Visit https://example.com today", false, {}, false},
      {"", false, {}, true},
      {" \t\u3000", false, {}, true},
      {"Thanks for reading", false, {}, false},
      {"Do not reply", true, {}, false},
      {"PAYMENT received", true, {}, false},
      {"A notable event", false, {}, false},
      {"Pay-as-you-go plans", true, {}, false},
      {"您的付款已确认", true, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_substantive_line(c.line), c.substantive) << c.line;
    EXPECT_EQ(boilerplate_categories(c.line), c.categories) << c.line;
    EXPECT_EQ(is_background_line(c.line), c.background) << c.line;
  }
}

TEST(FooterLinesTest, ReturnsTheFooterBlockWhenItNamesTwoCategories) {
  struct Case {
    const char* name;
    std::string text;
    // A set, so neither the order of the lines nor a repeated line affects the comparison.
    Lines expected;
  };
  // Two categories are enough even on a single line. Background lines without a category, such as
  // the street address and the bare link, are returned with the block around them.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"blank lines only", "\n\n  \n", {}},
      {"policy and copyright",
       "Hello,\nYour order shipped.\n\n  Privacy Policy | Terms of Service  \n© 2024 Example Inc.\n",
       {"Privacy Policy | Terms of Service", "© 2024 Example Inc."}},
      {"one category only", "Hi\nNews of the week\nUnsubscribe here\n", {}},
      {"one line with two categories", "Body\nPrivacy Policy · Terms of Use", {"Privacy Policy · Terms of Use"}},
      {"crlf", "Body\r\nUnsubscribe\r\n© 2024 X\r\n", {"Unsubscribe", "© 2024 X"}},
      {"address and bare link",
       "Hi\n© 2024 Example\n500 Howard Street\nhttps://example.com/u\nUnsubscribe · Privacy policy",
       {"© 2024 Example", "500 Howard Street", "https://example.com/u",
        "Unsubscribe · Privacy policy"}},
      {"substantive line below the block is passed",
       "Body text\n© 2024 X\nUnsubscribe\nPayment due Friday", {"Unsubscribe", "© 2024 X"}},
      {"substantive line above the block stops it",
       "Intro\n© 2023 Old\nYou must pay by Friday\nUnsubscribe\n© 2024 X",
       {"Unsubscribe", "© 2024 X"}},
      {"repeated lines once", "Body\nUnsubscribe\n© 2024 X\n© 2024 X", {"Unsubscribe", "© 2024 X"}},
      {"plain text stops the walk", "© 2024 X\nThanks for reading\nUnsubscribe", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(footer_lines(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vurn::domain::content
