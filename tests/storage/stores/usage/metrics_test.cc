#include "storage/stores/usage/metrics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "storage/stores/history/pruning.h"
#include "support/service_db_fixture.h"

namespace vurn::storage::db_usage {
namespace {

using domain::model::UsageReport;
using domain::model::UsageSummary;

// The local clock of these tests: Shanghai has no daylight saving time.
class UsageTest : public db_fixture::ServiceDbTest {
 protected:
  static void SetUpTestSuite() {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // 2026-12-17 12:00:00 in Shanghai.
  static constexpr std::int64_t kNoon = 1797480000000;

  void record(UsageReport report, std::int64_t now = kNoon) {
    auto done = run(record_usage(db(), std::move(report), now));
    ASSERT_TRUE(done) << done.error().message();
  }
  UsageSummary summary(std::int64_t now = kNoon) {
    auto read = run(usage_last_7_days(db(), now));
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : UsageSummary{};
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto body = [&out](sqlite::Connection& c) -> Result<void> {
      auto statement = c.prepare("SELECT day||'|'||provider||'|'||kind||'|'||requests||'|'||input_chars||'|'||"
                                 "output_chars||'|'||tokens_in||'|'||tokens_out FROM usage_metrics ORDER BY 1");
      if (!statement) return std::unexpected(statement.error());
      while (statement->step().value_or(false)) out.push_back(statement->get<std::string>(0).value_or("?"));
      return {};
    };
    EXPECT_TRUE(on_db(body));
    return out;
  }

  static inline std::string saved_tz_;
  static inline bool had_tz_ = false;
};

TEST_F(UsageTest, EmptyTableGivesSevenZeroDaysInItsKeyOrder) {
  EXPECT_EQ(domain::json::to_text(summary()),
            R"({"summary_requests":0,"summary_fallback_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,)"
            R"("tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0,"days":[)"
            R"({"day":"2026-12-11","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0},)"
            R"({"day":"2026-12-12","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0},)"
            R"({"day":"2026-12-13","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0},)"
            R"({"day":"2026-12-14","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0},)"
            R"({"day":"2026-12-15","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0},)"
            R"({"day":"2026-12-16","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0},)"
            R"({"day":"2026-12-17","summary_requests":0,"summary_tokens_in":0,"summary_tokens_out":0,"tts_requests":0,"tts_chars":0,"subtitle_only_deliveries":0}],)"
            R"("providers":[]})");
}

TEST_F(UsageTest, ReportsOfOneDayProviderAndKindAddUp) {
  record({"gpt-4.1", "summary", 10, 20, 3, 4});
  record({"gpt-4.1", "summary", 1, 2, 5, 6});
  record({"gpt-4.1", "summary", 0, 0, 0, 0});
  EXPECT_EQ(rows(), std::vector<std::string>{"2026-12-17|gpt-4.1|summary|3|11|22|8|10"});
}

TEST_F(UsageTest, ProviderNamesFollowTheBlankAndLengthRule) {
  const std::string eighty(80, 'a');
  const std::string han80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "模";
    return s;
  }();
  struct Case {
    std::string given;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"   ", "unknown"},
      {"", "unknown"},
      {"\u3000\t", "unknown"},
      {eighty + std::string(20, 'b'), eighty},
      {han80 + "型号", han80},
      {" lead", " lead"},
  };
  for (const Case& c : cases) record({c.given, "tts", 1, 0, 0, 0});
  std::vector<std::string> expected = {"2026-12-17| lead|tts|1|1|0|0|0", "2026-12-17|" + eighty + "|tts|1|1|0|0|0",
                                       "2026-12-17|unknown|tts|3|3|0|0|0", "2026-12-17|" + han80 + "|tts|1|1|0|0|0"};
  EXPECT_EQ(rows(), expected);
}

TEST_F(UsageTest, SummaryCountsByKindAndListsEveryProvider) {
  record({"main", "summary", 100, 10, 7, 8});
  record({"backup", "summary_fallback", 50, 5, 1, 2});
  record({"minimax", "tts", 40, 0, 0, 0});
  record({"caption", "subtitle_only", 9, 0, 0, 0});
  record({"odd", "classification", 30, 0, 9, 9}, kNoon - 2 * 86'400'000);
  exec("INSERT INTO usage_metrics VALUES('2026-12-19','main','summary',2,0,0,0,0),"
       "('2026-12-17','neg','tts',-4,-5,0,-1,-1),('2026-12-10','main','summary',9,0,0,0,0)");
  const UsageSummary s = summary();
  EXPECT_EQ(s.summary_requests, 4u);  // 1 + 1 fallback + 2 on a later day
  EXPECT_EQ(s.summary_fallback_requests, 1u);
  EXPECT_EQ(s.summary_tokens_in, 8u);
  EXPECT_EQ(s.summary_tokens_out, 10u);
  EXPECT_EQ(s.tts_requests, 1u);
  EXPECT_EQ(s.tts_chars, 40u);
  EXPECT_EQ(s.subtitle_only_deliveries, 1u);
  ASSERT_EQ(s.days.size(), 8u);
  EXPECT_EQ(s.days[4].day, "2026-12-15");
  EXPECT_EQ(s.days[4], domain::model::UsageDay{"2026-12-15"});  // only an unknown kind that day
  EXPECT_EQ(s.days[6], (domain::model::UsageDay{"2026-12-17", 2, 8, 10, 1, 40, 1}));
  EXPECT_EQ(s.days[7], (domain::model::UsageDay{"2026-12-19", 2, 0, 0, 0, 0, 0}));
  std::vector<std::string> providers;
  for (const auto& p : s.providers) providers.push_back(domain::json::to_text(p));
  EXPECT_EQ(providers, (std::vector<std::string>{
                           R"({"provider":"backup","kind":"summary_fallback","requests":1,"input_chars":50,"tokens_in":1,"tokens_out":2})",
                           R"({"provider":"caption","kind":"subtitle_only","requests":1,"input_chars":9,"tokens_in":0,"tokens_out":0})",
                           R"({"provider":"main","kind":"summary","requests":3,"input_chars":100,"tokens_in":7,"tokens_out":8})",
                           R"({"provider":"minimax","kind":"tts","requests":1,"input_chars":40,"tokens_in":0,"tokens_out":0})",
                           R"({"provider":"neg","kind":"tts","requests":0,"input_chars":0,"tokens_in":0,"tokens_out":0})",
                           R"({"provider":"odd","kind":"classification","requests":1,"input_chars":30,"tokens_in":9,"tokens_out":9})",
                       }));
}

TEST_F(UsageTest, LocalMidnightSeparatesTwoDays) {
  const std::int64_t midnight = kNoon + 12 * 3'600'000;  // 2026-12-18 00:00:00 local
  record({"p", "tts", 1, 0, 0, 0}, midnight - 1000);
  record({"p", "tts", 1, 0, 0, 0}, midnight);
  EXPECT_EQ(rows(), (std::vector<std::string>{"2026-12-17|p|tts|1|1|0|0|0", "2026-12-18|p|tts|1|1|0|0|0"}));
  EXPECT_EQ(summary(midnight).days.front().day, "2026-12-12");
}

TEST_F(UsageTest, PruningKeepsAtLeastAWeek) {
  struct Case {
    int days;
    const char* oldest_kept;
  };
  for (const Case c : {Case{0, "2026-12-10"}, Case{3, "2026-12-10"}, Case{7, "2026-12-10"}, Case{30, "2026-11-17"}}) {
    SCOPED_TRACE(c.days);
    exec("DELETE FROM usage_metrics;"
         "INSERT INTO usage_metrics(day,provider,kind) VALUES('2026-11-16','p','k'),('2026-11-17','p','k'),"
         "('2026-12-09','p','k'),('2026-12-10','p','k'),('2026-12-17','p','k')");
    auto pruned = on_db([&](sqlite::Connection& conn) { return prune_usage_metrics(conn, c.days, kNoon); });
    ASSERT_TRUE(pruned) << pruned.error().message();
    EXPECT_EQ(query<std::string>("SELECT MIN(day) FROM usage_metrics"), c.oldest_kept);
    EXPECT_EQ(query<std::string>("SELECT MAX(day) FROM usage_metrics"), "2026-12-17");
  }
}

}  // namespace
}  // namespace vurn::storage::db_usage
