#include "domain/notification_policy/timeline_briefing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>

namespace vurn::domain::notification_policy {
namespace {

constexpr std::int64_t kDec18At0830 = 1734510600000;  // UTC
constexpr std::int64_t kMinute = 60000;

class FakeStore final : public TimelineStore {
 public:
  std::map<std::string, model::Source, std::less<>> sources;
  std::map<std::string, model::EventRecord> events;
  std::optional<std::string> source_error;
  std::optional<std::string> events_error;

  Result<std::optional<model::Source>> load_source(std::string_view id) override {
    if (source_error) return fail(*source_error);
    auto it = sources.find(id);
    if (it == sources.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<model::EventRecord>> load_job_events(const model::Job& job) override {
    if (events_error) return fail(*events_error);
    std::vector<model::EventRecord> out;
    for (const std::string& id : job.event_ids) {
      if (auto it = events.find(id); it != events.end()) out.push_back(it->second);
    }
    std::ranges::stable_sort(out, {}, &model::EventRecord::created_at);
    return out;
  }

  void add_source(std::string id, std::string name, std::string_view config = "{}") {
    model::Source s;
    s.id = id;
    s.name = std::move(name);
    s.kind = "notification";
    s.enabled = true;
    s.summary_enabled = true;
    s.config = *json::parse(config);
    sources[id] = std::move(s);
  }
  void add_event(std::string id, std::string source_id, std::int64_t at) {
    model::EventRecord e;
    e.id = id;
    e.source_id = std::move(source_id);
    e.created_at = at;
    events[id] = std::move(e);
  }
};

TimelineServices utc_services() {
  TimelineServices s;
  s.local_time = [](std::int64_t ms) -> std::optional<LocalDateTime> {
    if (ms < 0) return std::nullopt;  // stands for an unrepresentable time
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return LocalDateTime{tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  };
  s.sender_only_notice = [](const model::Source& source, const std::vector<model::EventRecord>&,
                            std::size_t count, std::string_view language) {
    return source.name + " notice " + std::to_string(count) + " " + std::string(language);
  };
  return s;
}

model::Job job(std::string id, std::string source_id, std::vector<std::string> event_ids,
               std::string text, std::string language = "zh") {
  model::Job j;
  j.id = std::move(id);
  j.source_id = std::move(source_id);
  j.event_ids = std::move(event_ids);
  j.text = std::move(text);
  j.output_language = std::move(language);
  j.summary_mode = "ai";
  return j;
}

class TimelineBriefingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.add_source("mail", "Mail");
    store_.add_event("e1", "mail", kDec18At0830);
    store_.add_event("e2", "mail", kDec18At0830 + kMinute);
  }

  Result<std::optional<std::string>> run(const std::vector<model::Job>& members,
                                         std::string_view language = "zh") {
    return timeline_briefing_text(store_, members, language, utc_services());
  }
  // The text of a run that must not fail.
  std::optional<std::string> text(const std::vector<model::Job>& members,
                                  std::string_view language = "zh") {
    auto r = run(members, language);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return std::nullopt;
    }
    return *r;
  }

  FakeStore store_;
};

TEST_F(TimelineBriefingTest, FormatsEntriesPerLanguage) {
  const std::vector<model::Job> zh = {job("j1", "mail", {"e1"}, " 两封新邮件 ")};
  EXPECT_EQ(text(zh), std::optional<std::string>("12月18日 08:30：Mail： 两封新邮件 "));
  const std::vector<model::Job> en = {job("j1", "mail", {"e1"}, "Two new mails", "en")};
  EXPECT_EQ(text(en, "en"), std::optional<std::string>("12/18 08:30: Mail: Two new mails"));
}

TEST_F(TimelineBriefingTest, SortsByFirstEventTimeThenJobId) {
  store_.add_event("e0", "mail", kDec18At0830 - kMinute);
  store_.add_event("e3", "mail", kDec18At0830);
  const std::vector<model::Job> members = {
      job("jb", "mail", {"e1"}, "B"),
      job("ja", "mail", {"e3", "e2"}, "A"),  // first event e3, same millisecond as e1
      job("jz", "mail", {"e0"}, "Z"),
  };
  EXPECT_EQ(text(members), std::optional<std::string>("12月18日 08:29：Mail：Z\n\n"
                                                     "12月18日 08:30：Mail：A\n\n"
                                                     "12月18日 08:30：Mail：B"));
}

TEST_F(TimelineBriefingTest, SenderOnlySourcesSpeakTheirNotice) {
  store_.add_source("chat", "Chat", R"({"sender_only":true})");
  store_.sources["chat"].summary_enabled = false;
  store_.add_event("c1", "chat", kDec18At0830);
  store_.add_event("c2", "chat", kDec18At0830);
  // Neither summary mode nor text matters for a sender-only job.
  model::Job j = job("j1", "chat", {"c1", "c2"}, "", "zh");
  j.summary_mode.reset();
  EXPECT_EQ(text({j}, "en"), std::optional<std::string>("12/18 08:30: Chat notice 2 en"));
}

TEST_F(TimelineBriefingTest, NoMembersGiveEmptyTextAndUnrepresentableTimesNoTimeText) {
  EXPECT_EQ(text({}), std::optional<std::string>(""));
  store_.add_event("old", "mail", -1);
  EXPECT_EQ(text({job("j1", "mail", {"old"}, "T")}), std::optional<std::string>("：Mail：T"));
}

TEST_F(TimelineBriefingTest, AnyUnfaithfulMemberGivesNothing) {
  using Change = void (*)(FakeStore&, model::Job&);
  struct Case {
    std::string_view name;
    Change change;
  };
  const Case cases[] = {
      {"source gone", [](FakeStore& s, model::Job&) { s.sources.clear(); }},
      {"source disabled", [](FakeStore& s, model::Job&) { s.sources["mail"].enabled = false; }},
      {"job archived", [](FakeStore&, model::Job& j) { j.archived = true; }},
      {"job deleted", [](FakeStore&, model::Job& j) { j.deleted = true; }},
      {"no events", [](FakeStore&, model::Job& j) { j.event_ids.clear(); }},
      {"an event missing", [](FakeStore&, model::Job& j) { j.event_ids.push_back("gone"); }},
      {"event of another source",
       [](FakeStore& s, model::Job&) { s.events["e2"].source_id = "other"; }},
      {"summaries off", [](FakeStore& s, model::Job&) { s.sources["mail"].summary_enabled = false; }},
      {"blank text", [](FakeStore&, model::Job& j) { j.text = " \n\u3000"; }},
      {"other language", [](FakeStore&, model::Job& j) { j.output_language = "en"; }},
      {"not an AI summary", [](FakeStore&, model::Job& j) { j.summary_mode = "notice"; }},
      {"no summary mode", [](FakeStore&, model::Job& j) { j.summary_mode.reset(); }},
  };
  for (const Case& c : cases) {
    FakeStore store = store_;
    model::Job bad = job("j2", "mail", {"e1", "e2"}, "text");
    c.change(store, bad);
    const std::vector<model::Job> members = {job("j1", "mail", {"e1"}, "fine"), bad};
    auto r = timeline_briefing_text(store, members, "zh", utc_services());
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, std::nullopt) << c.name;
  }
}

TEST_F(TimelineBriefingTest, StoreErrorsPassThrough) {
  const std::vector<model::Job> members = {job("j1", "mail", {"e1"}, "T")};
  store_.events_error = "disk I/O error";
  auto events = run(members);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message(), "disk I/O error");
  store_.source_error = "database is locked";
  auto source = run(members);
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message(), "database is locked");
}

}  // namespace
}  // namespace vurn::domain::notification_policy
