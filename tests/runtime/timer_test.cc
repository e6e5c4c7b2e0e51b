/*
 * Pins down the arithmetic of next_beat and beat_by, which put wake-ups on whole multiples of a
 * period so that workers started at different moments wake together. Both take the current time as
 * an argument, so the cases are plain tables of milliseconds and need neither a runtime nor real
 * waiting.
 */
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
  // A beat less than half a period away is skipped. At 500 the beat at 1000 is exactly half a
  // period off and is kept; at 501 it is only 499 away, so 2000 is chosen.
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
  // Both give 11'000, which is 998 ms ahead of the first and 869 ms ahead of the second.
  EXPECT_EQ(next_beat(at(milliseconds(10'002)), period), next_beat(at(milliseconds(10'131)), period));
}

TEST(NextBeatTest, ANonPositivePeriodIsNow) {
  EXPECT_EQ(next_beat(at(milliseconds(42)), milliseconds(0)), at(milliseconds(42)));
}

TEST(BeatByTest, IsTheLastBeatOfItsGridByTheDeadlineButNotBeforeNow) {
  struct Case {
    milliseconds now, deadline, grid, beat;
  };
  // The deadline is rounded down to the grid, and now is returned if that lies in the past: 3'900
  // on a grid of 3000 gives 3'000, which is before 3'500. With a grid of 0 the deadline itself is
  // the answer.
  const Case cases[] = {
      {milliseconds(100), milliseconds(3'100), milliseconds(1000), milliseconds(3'000)},
      {milliseconds(100), milliseconds(3'100), milliseconds(3000), milliseconds(3'000)},
      {milliseconds(2'900), milliseconds(5'900), milliseconds(3000), milliseconds(3'000)},  // at most one period
      {milliseconds(3'000), milliseconds(6'000), milliseconds(3000), milliseconds(6'000)},  // on a beat: a whole one
      {milliseconds(3'500), milliseconds(3'900), milliseconds(3000), milliseconds(3'500)},  // none between: now
      {milliseconds(42), milliseconds(50), milliseconds(0), milliseconds(50)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(beat_by(at(c.now), at(c.deadline), c.grid), at(c.beat))
        << c.now.count() << " by " << c.deadline.count() << " on " << c.grid.count();
  }
  // Two workers of one period, started 2.5 s apart, wake on the same beats.
  const milliseconds period(3000);
  const TimePoint first = beat_by(at(milliseconds(10'002)), at(milliseconds(13'002)), period);
  const TimePoint second = beat_by(at(milliseconds(12'500)), at(milliseconds(15'500)), period);
  EXPECT_EQ(first, at(milliseconds(12'000)));
  // The second worker's deadline of 15'500 rounds down to 15'000, and the first, going on from its
  // beat at 12'000, also arrives at 15'000.
  EXPECT_EQ(beat_by(first, first + period, period), second);
}

}  // namespace
}  // namespace vurn::runtime
