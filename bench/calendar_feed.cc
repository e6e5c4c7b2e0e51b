// The day's occurrences of a 4 MiB calendar feed (about 8,000 events, a
// third of them weekly or monthly series) beside unfolding the same text's
// lines alone: the calendar step expands the feed every 30 s. The counter
// "x_unfold" is the expansion's time over the unfolding's, both measured in
// the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "integrations/calendar_ics/expand_calendar.h"

namespace {

namespace ics = vurn::integrations::calendar_ics;
using namespace std::chrono;

// Appends whole events until the text reaches `bytes`, so the result runs past it by at most part
// of one event plus the closing line.
std::string feed_of(std::size_t bytes) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Bench\r\n";
  // Picked by i % 6: four empty entries leave single events, and the last two make one event in
  // six weekly and one in six monthly.
  static const char* kRules[] = {"", "", "", "", "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\n",
                                 "RRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=24\r\n"};
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // Staying within 1 to 28 keeps the date valid; event 29 starts on day 2 at hour 17, giving
    // 20260302T170000.
    const int day = 1 + static_cast<int>(i % 28);
    const int hour = 8 + static_cast<int>(i % 10);
    char start[40];
    std::snprintf(start, sizeof start, "202603%02dT%02d0000", day, hour);
    text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench\r\nSUMMARY:Meeting " + std::to_string(i) +
            " about the quarterly planning\\, budget and the roadmap of the team\r\n"
            "DESCRIPTION:A long description that is folded over several lines so that unfolding has work to do and\r\n"
            " the reader must join every continuation line before it reads the properties of the\r\n"
            " event; it carries nothing the day's occurrences need.\r\n"
            "DTSTART;TZID=Europe/Berlin:" + start + "\r\nDURATION:PT45M\r\n" + kRules[i % 6] +
            "LOCATION:Room " + std::to_string(i % 40) + "\r\nEND:VEVENT\r\n";
  }
  return text + "END:VCALENDAR\r\n";
}

// Built on the first call and then shared, so both benchmarks read the same bytes.
const std::string& feed() {
  static const std::string text = feed_of(4 * 1024 * 1024);
  return text;
}

// A Wednesday after all the March starts: the weekly series fall on it, while the single events
// and the last-Friday series do not.
const ics::Date kDay{year{2026} / 4 / 15};

// Mean wall time over `calls` runs, which must not be zero; `f` has to keep its own result from
// being optimised away.
template <class F>
double seconds_per_call(F f, int calls) {
  const auto start = steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  return duration<double>(steady_clock::now() - start).count() / calls;
}

void BM_ExpandCalendar(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = ics::expand_calendar(feed(), kDay, 28800, 0);
    n = list.size();
    benchmark::DoNotOptimize(list);
  }
  // Timed again by hand after the state loop, so these runs add nothing to the reported time; 60
  // ms against 20 ms would give x_unfold 3.
  const double expand = seconds_per_call([] { benchmark::DoNotOptimize(ics::expand_calendar(feed(), kDay, 28800, 0)); }, 3);
  const double unfold = seconds_per_call([] { benchmark::DoNotOptimize(ics::unfold_ics_lines(feed())); }, 3);
  state.counters["occurrences"] = static_cast<double>(n);
  state.counters["x_unfold"] = expand / unfold;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
}
BENCHMARK(BM_ExpandCalendar)->Unit(benchmark::kMillisecond);

void BM_UnfoldLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ics::unfold_ics_lines(feed()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
}
BENCHMARK(BM_UnfoldLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
