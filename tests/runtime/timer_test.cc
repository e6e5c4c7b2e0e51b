#include "runtime/timer.h"

#include <gtest/gtest.h>

namespace vurn::runtime {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

TimePoint at(milliseconds ms) { return TimePoint(ms); }

TEST(NextBeatTest, LiesOnTheGridBetweenHalfAndOneAndAHalfPeriodsAhead) {
  struct Case {
    milliseconds now, period, beat;
  };
  const Case cases[] = {
      {milliseconds(0), milliseconds(1000), milliseconds(1000)},
      {milliseconds(499), milliseconds(1000), milliseconds(1000)},
      {milliseconds(500), milliseconds(1000), milliseconds(1000)},
      {milliseconds(501), milliseconds(1000), milliseconds(2000)},
      {milliseconds(998), milliseconds(1000), milliseconds(2000)},  // a short step after a beat
      {milliseconds(12'345), milliseconds(1000), milliseconds(13'000)},
      {milliseconds(7), milliseconds(10), milliseconds(20)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_beat(at(c.now), c.period), at(c.beat)) << c.now.count() << " every " << c.period.count();
  }
}

TEST(NextBeatTest, WorkersOfOnePeriodMeetOnOneBeat) {
  // Two workers a few milliseconds apart wake on the same instant.
  const milliseconds period(1000);
  EXPECT_EQ(next_beat(at(milliseconds(10'002)), period), next_beat(at(milliseconds(10'131)), period));
}

TEST(NextBeatTest, ANonPositivePeriodIsNow) {
  EXPECT_EQ(next_beat(at(milliseconds(42)), milliseconds(0)), at(milliseconds(42)));
}

}  // namespace
}  // namespace vurn::runtime
