// expand_calendar against the table of scripts/ics-table.py (icalendar and
// dateutil) on a feed of series across the 2026 daylight-saving changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "integrations/calendar_ics/expand_calendar.h"
#include "platform/clock/time_zone.h"
#include "support/sound_server.h"

namespace vurn::integrations::calendar_ics {
namespace {

using namespace std::chrono;
namespace json = domain::json;

// Binary mode keeps the feed's line breaks untouched. A file that can't be opened gives an empty
// string, which the test checks for first.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The zone's offset at local noon of the date.
std::int32_t noon_offset(const platform::TimeZone& zone, Date date) {
  // Noon is first treated as if it were UTC to get an approximate offset; taking that off gives
  // the real instant of local noon, whose offset is returned. For Berlin on 29 March, 12:00 less 2
  // hours is 10:00 UTC, well after the night's clock change.
  const std::int64_t noon = seconds_of(date) + 12 * 3600;
  return zone.offset_at(noon - zone.offset_at(noon));
}

// For each user zone our lists are collected under date keys while the same dates are appended to
// one script command, which is run after the loop. Both tables are then compared as JSON.
TEST(IndependentTableTest, EveryDateOf120DaysMatchesTheTableInBothUserZones) {
  const std::string feed = std::string(VURN_TEST_DATA) + "/calendar/series.ics";
  const std::string text = read_all(feed);
  ASSERT_FALSE(text.empty());
  const Date first{year{2026} / 3 / 1};
  for (const char* zone_name : {"Asia/Shanghai", "Europe/Berlin"}) {
    SCOPED_TRACE(zone_name);
    auto zone = platform::TimeZone::load(zone_name);
    ASSERT_TRUE(zone);
    std::string command = "/usr/bin/python3 " + std::string(VURN_SOURCE_DIR) + "/scripts/ics-table.py " + feed + " " +
                          zone_name;
    json::Object ours;
    std::size_t occurrences = 0;
    for (int i = 0; i < 120; ++i) {
      // The 120 dates run from 1 March to 28 June.
      const Date date = first + days{i};
      const year_month_day ymd{date};
      char key[16];
      std::snprintf(key, sizeof key, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
      command += std::string(" ") + key;
      json::Array list;
      // Now is 0 because in_progress is not among the compared fields.
      for (const CalendarOccurrence& o : expand_calendar(text, date, noon_offset(*zone, date), 0)) {
        json::Object item;
        item["id"] = o.id;
        item["start_ms"] = o.start_ms;
        item["end_ms"] = o.end_ms;
        item["all_day"] = o.all_day;
        list.emplace_back(std::move(item));
        ++occurrences;
      }
      // A date without occurrences is stored too, as an empty list, so that both tables can have
      // the same number of dates.
      ours[key] = json::Value(std::move(list));
    }
    auto theirs = json::parse(vurn::testing::TestEnvironment::output_of(command));
    ASSERT_TRUE(theirs) << "ics-table.py gave no table (python3-icalendar and python3-dateutil installed?)";
    ASSERT_TRUE(theirs->is_object());
    // Two empty tables would agree; this makes sure that there was something to compare.
    EXPECT_GT(occurrences, 80u);
    for (const auto& [date, list] : theirs->as_object()) {
      EXPECT_EQ(json::to_text(json::Value(ours[date])), json::to_text(list)) << date;
    }
    // The loop walks the script's dates, so a date found in ours alone shows up just here.
    EXPECT_EQ(theirs->as_object().size(), ours.size());
  }
}

}  // namespace
}  // namespace vurn::integrations::calendar_ics
