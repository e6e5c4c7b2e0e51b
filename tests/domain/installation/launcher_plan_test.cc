/*
 * Checks a launcher plan against the binding of the installation that claims it, first as a value
 * and then as JSON. The tests start from one production binding and a plan built out of it, so the
 * two agree until a test changes one side. The plan check is called directly and also reached
 * through the validation of a journal that carries the plan. Failures are compared by message,
 * which tells the ownership, slot and Start menu rules apart.
 */
#include "domain/installation/launcher_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domain/installation/install_journal.h"
#include "domain/installation/record_text.h"
#include "domain/json/text_writer.h"
#include "support/production_binding.h"

namespace vurn::domain::installation::launcher {
namespace {

// Turns a result into one string, so that a case can expect success as "ok" in the same way as it
// expects a failure message.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

Binding owner() { return testing::production_binding("S-1-22-1-1000", "/home/u/data", "/home/u/vurn"); }

// The claim is dereferenced without a check, so the binding must be one that check_launcher_claim
// accepts. The identity fields are copied from the binding, which is what makes the plan belong to
// it.
Plan plan_of(const Binding& b) {
  return Plan{1, b.user_sid, b.installation_id, b.database_id, b.manifest_sha256, *check_launcher_claim(b),
              {Link{"programs", std::nullopt, {1, 2, 3}}}};
}

TEST(LauncherPlanTest, ThePlanCheckKeepsTheOwnerAndTheSlotRules) {
  const Binding b = owner();
  EXPECT_EQ(error_of(launcher_plan(plan_of(b), b)), "ok");
  const Link desktop{"desktop", std::vector<std::uint8_t>{9}, {1}};
  // Each row alters a fresh plan while the binding stays as it was. The length row uses 65537
  // bytes, one more than 64 KiB. The last row has a well-formed desktop link and fails only
  // because no Start menu slot is present.
  const struct {
    const char* name;
    std::function<void(Plan&)> change;
    std::string error;
  } cases[] = {
      {"schema", [](Plan& p) { p.schema = 2; }, "Launcher plan differs from installed ownership"},
      {"user", [](Plan& p) { p.user_sid = "S-1-22-1-1001"; }, "Launcher plan differs from installed ownership"},
      {"spec", [](Plan& p) { p.spec.arguments = "--x"; }, "Launcher plan differs from installed ownership"},
      {"one slot twice", [](Plan& p) { p.links.push_back(p.links[0]); }, "Invalid bounded launcher link slot/bytes"},
      {"four links",
       [&](Plan& p) {
         p.links = {Link{"programs", std::nullopt, {1}}, Link{"programs-folder", std::nullopt, {1}}, desktop,
                    Link{"startup", std::nullopt, {1}}};
       },
       "Invalid bounded launcher link slot/bytes"},
      {"unknown slot", [](Plan& p) { p.links[0].slot = "startup"; }, "Invalid bounded launcher link slot/bytes"},
      {"no links", [](Plan& p) { p.links.clear(); }, "Invalid bounded launcher link slot/bytes"},
      {"empty next", [](Plan& p) { p.links[0].next.clear(); }, "Invalid bounded launcher link slot/bytes"},
      {"empty before", [](Plan& p) { p.links[0].before.emplace(); }, "Invalid bounded launcher link slot/bytes"},
      {"next too long", [](Plan& p) { p.links[0].next.assign(65537, 1); }, "Invalid bounded launcher link slot/bytes"},
      {"only the desktop", [&](Plan& p) { p.links = {desktop}; },
       "Installed launcher requires an owned Start menu entry"},
  };
  for (const auto& c : cases) {
    Plan p = plan_of(b);
    c.change(p);
    EXPECT_EQ(error_of(launcher_plan(p, b)), c.error) << c.name;
  }
  // The folder slot meets the Start menu rule by itself, without a "programs" link beside it.
  Plan folder_only = plan_of(b);
  folder_only.links[0].slot = "programs-folder";
  EXPECT_EQ(error_of(launcher_plan(folder_only, b)), "ok");

  // The plan is still built from the production binding, so the refusal comes from the development
  // flag of the binding passed to the check.
  Binding dev = b;
  dev.development = true;
  EXPECT_EQ(error_of(launcher_plan(plan_of(b), dev)), "Developer fixtures cannot claim user launcher links");
}

TEST(LauncherPlanTest, TheRecordsReadTheirObjectAndArrayFormsAndRefuseUnknownMembers) {
  const Plan p = plan_of(owner());
  const std::string text = json::to_text(p);
  EXPECT_NE(text.find(R"("before":null,"next":[1,2,3])"), std::string::npos) << text;
  EXPECT_EQ(*json::from_text<Plan>(text), p);

  auto missing_before = json::from_text<Link>(R"({"slot":"desktop","next":[7]})");
  ASSERT_TRUE(missing_before);
  EXPECT_FALSE(missing_before->before);
  // Array positions follow slot, before, next. The value 255 is the largest a byte holds, and 256
  // is refused below.
  auto array_form = json::from_text<Link>(R"(["desktop",[1,255],[7]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form->before, (std::vector<std::uint8_t>{1, 255}));
  EXPECT_TRUE(json::from_text<Spec>(R"(["/a","","/b","d"])"));
  EXPECT_FALSE(json::from_text<Link>(R"({"slot":"desktop","next":[7],"icon":1})"));
  EXPECT_FALSE(json::from_text<Link>(R"({"slot":"desktop","next":[256]})"));
}

TEST(LauncherPlanTest, AJournalKeepsItsPlanByteForByteAndRefusesOneOfAnotherOwner) {
  const Binding b = owner();
  Journal j{1, "staged", std::nullopt, b, "/home/u/data/backups/before-service-x", std::nullopt, plan_of(b)};
  const std::string text = json::pretty_text(json::to_text(j));
  auto read = parse_record<Journal>(text, kInvalidJournal);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, j);
  EXPECT_EQ(json::pretty_text(json::to_text(*read)), text);
  EXPECT_EQ(error_of(validate_journal(*read, "/home/u/data")), "ok");

  // Only the plan inside the journal changes owner; the journal's own binding stays. The journal
  // check therefore has to compare the two, and it passes on the plan check's message.
  j.shortcuts->installation_id = "11111111-2222-4333-8444-555555555555";
  EXPECT_EQ(error_of(validate_journal(j, "/home/u/data")), "Launcher plan differs from installed ownership");
  // Without a plan the key is left out of the text, not written as null.
  j.shortcuts.reset();
  EXPECT_EQ(json::to_text(j).find("shortcuts"), std::string::npos);
}

}  // namespace
}  // namespace vurn::domain::installation::launcher
