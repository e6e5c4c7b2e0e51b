// Rounds: cases that measure the same work run in alternation, round after
// round, so that a change in the machine's load falls on all of them alike.
// Each case does a fixed amount of work, checks its own results and answers
// how many operations it did; a failed check ends the program (a failure
// must not look fast). The median rate of each case is reported.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace vurn::bench {

// Operations done, or an error text.
struct Outcome {
  long operations = 0;
  std::string error;
};

struct Case {
  std::string name;
  std::function<Outcome()> run;
  std::vector<double> rates = {};  // operations per second, one per round

  double median() const {
    auto sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

// Runs every case once per round, in turn, and prints each round's rates.
inline void run_rounds(std::vector<Case>& cases, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      Outcome outcome = c.run();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (!outcome.error.empty() || outcome.operations <= 0) {
        std::fprintf(stderr, "%s failed: %s\n", c.name.c_str(), outcome.error.c_str());
        std::exit(1);
      }
      c.rates.push_back(static_cast<double>(outcome.operations) / took.count());
    }
  }
  for (const auto& c : cases) {
    std::printf("%-44s median %10.0f/s  rounds:", c.name.c_str(), c.median());
    for (double r : c.rates) std::printf(" %.0f", r);
    std::printf("\n");
  }
}

inline const Case& named(const std::vector<Case>& cases, const std::string& name) {
  for (const auto& c : cases) {
    if (c.name == name) return c;
  }
  std::fprintf(stderr, "no case %s\n", name.c_str());
  std::exit(1);
}

// "a / b" as a ratio of median rates, with a target when there is one.
inline void print_ratio(const std::vector<Case>& cases, const std::string& a, const std::string& b,
                        const char* target = nullptr) {
  const double ratio = named(cases, a).median() / named(cases, b).median();
  std::printf("ratio %-60s %.2fx%s%s\n", (a + " / " + b).c_str(), ratio, target ? "  target " : "",
              target ? target : "");
}

// The median time of `rounds` runs of `run`, in milliseconds.
template <class F>
double median_ms(int rounds, F&& run) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline double median_of(const std::vector<Case>& cases, const std::string& name) { return named(cases, name).median(); }

// A rate as a fraction of the ceiling that its anchors allow.
inline void print_fraction(const std::string& name, double rate, double ceiling, const char* target) {
  std::printf("fraction %-57s %.0f/s of ceiling %.0f/s = %.2f  target %s\n", name.c_str(), rate, ceiling,
              rate / ceiling, target);
}

}  // namespace vurn::bench
