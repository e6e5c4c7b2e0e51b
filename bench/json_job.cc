// Reading and writing jobs as JSON text, against two reference libraries:
// nlohmann and simdjson parsing the same bytes into their own documents,
// simdjson also building the same Job records from its DOM, and nlohmann
// writing the same records back to text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_job.h"
#include "domain/json/open_enum.h"

namespace {

using vurn::domain::model::Job;
using vurn::bench::realistic_job;
namespace json = vurn::domain::json;

// Adds realistic_job(0), realistic_job(1) and so on until the serialised list is at least
// min_bytes long. The jobs depend only on their number, so the size goal alone decides how many
// there are.
std::string job_array_text(std::size_t min_bytes) {
  std::vector<Job> jobs;
  std::string text;
  for (int n = 0; text.size() < min_bytes; ++n) {
    jobs.push_back(realistic_job(n));
    // Measuring means serialising the whole list, so it is done only after 1, 65, 129 jobs and so
    // on. The loop can end only after such a measurement, so the text may pass min_bytes by up to
    // 64 jobs.
    if (n % 64 == 0) text = json::to_text(jobs);
  }
  return json::to_text(jobs);
}

const std::string& one_job() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and every benchmark of one job reads the same bytes.
  static const std::string text = json::to_text(realistic_job(1));
  return text;
}

const std::string& many_jobs() {
  // The minimum is 1 << 20, that is 1,048,576 bytes. Callers take the reference before their timed
  // loop, so building the text is not part of a figure.
  static const std::string text = job_array_text(1 << 20);
  return text;
}

void BM_WriteJobText(benchmark::State& state) {
  const Job j = realistic_job(1);
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the buffer, so iterations after the first measure the writing and not the
    // growth of the string. Without it write_text would append to the text of the round before.
    out.clear();
    json::write_text(out, j);
    benchmark::DoNotOptimize(out.data());
  }
  // Every iteration writes the same record, so the length of the last text stands for all of them.
  // The library turns this total into bytes_per_second, which RatioReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_ReadJobText(benchmark::State& state) {
  const std::string& text = one_job();
  for (auto _ : state) {
    auto j = json::from_text<Job>(text);
    if (!j) state.SkipWithError(j.error().message().c_str());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Times read() alone and counts text.size() bytes for each call. All whole-array readers go
// through here with the text of many_jobs(), which makes their rates comparable; what a reader
// should not be charged for has to be set up before the call.
template <class Read>
void read_many(benchmark::State& state, const std::string& text, Read read) {
  for (auto _ : state) read();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}

void BM_ReadJobArray(benchmark::State& state) {
  const std::string& text = many_jobs();
  read_many(state, text, [&] {
    // The vector lives inside the lambda, so freeing the records is timed along with building
    // them, as in BM_SimdjsonBuildJobArray.
    auto jobs = json::from_text<std::vector<Job>>(text);
    benchmark::DoNotOptimize(jobs);
  });
}

void BM_WriteJobArray(benchmark::State& state) {
  auto jobs = *json::from_text<std::vector<Job>>(many_jobs());
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_text(out, jobs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_ParseJobArrayAsValue(benchmark::State& state) {
  const std::string& text = many_jobs();
  read_many(state, text, [&] {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  });
}

void BM_NlohmannParseJobArray(benchmark::State& state) {
  const std::string& text = many_jobs();
  read_many(state, text, [&] {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  });
}

void BM_SimdjsonParseJobArray(benchmark::State& state) {
  const std::string& text = many_jobs();
  // The parser stays outside the loop so that its buffers are reused from one parse to the next.
  // simdjson needs spare bytes after the input, and making the padded copy here keeps that cost
  // out of the timing. A parsed document lives in the parser and is valid only until the next
  // parse.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  read_many(state, text, [&] {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc);
  });
}

// Builds a record from a simdjson DOM element through the record's own
// field table, so that the simdjson anchor yields the very same Jobs.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_open_enum : std::false_type {};
template <class E>
struct is_open_enum<json::OpenEnum<E>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Declared ahead because the two templates call each other: a record inside a record goes from
// build_record to build and back to build_record.
template <class T>
bool build(simdjson::dom::element element, T& out);

// Walks the field table of T and looks up each key in the object. A missing key is no failure and
// leaves the member as it was; a value of the wrong kind makes the result false. Keys of the
// object that the table does not name go unnoticed.
template <json::RecordType T>
bool build_record(simdjson::dom::element element, T& out) {
  simdjson::dom::object object;
  if (element.get(object)) return false;
  bool ok = true;
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& f) {
          if constexpr (!json::is_embed_v<std::decay_t<decltype(f)>>) {
            simdjson::dom::element value;
            // get returns an error code, where zero means success, so the negation reads as "the
            // key was found". Once ok is false, the later fields are no longer built.
            if (!object[f.key].get(value)) ok = ok && build(value, out.*(f.member));
          }
        };
        (one(fields), ...);
      },
      json::Record<T>::fields);
  return ok;
}

// Picks the one branch for T at compile time and returns false when the JSON value has another
// kind. After false, out may be partly filled and should not be used.
template <class T>
bool build(simdjson::dom::element element, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::string_view text;
    if (element.get(text)) return false;
    out.assign(text);
    return true;
  } else if constexpr (is_open_enum<T>::value) {
    std::string_view text;
    if (element.get(text)) return false;
    out = text;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    // bool counts as an unsigned integral type in C++, so this branch has to stand before the
    // integer ones; there a JSON true would be refused as not a number.
    return !element.get(out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t v = 0;
    if (element.get(v)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t v = 0;
    if (element.get(v)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double v = 0;
    // simdjson also hands out whole numbers as double, so a field written as 3 reads as well as
    // 3.5.
    if (element.get(v)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (is_optional<T>::value) {
    // An explicit null empties the optional. Any other value is built in place inside a fresh T,
    // so a failed build leaves the optional holding a partial value.
    if (element.is_null()) {
      out.reset();
      return true;
    }
    return build(element, out.emplace());
  } else if constexpr (is_vector<T>::value) {
    simdjson::dom::array array;
    if (element.get(array)) return false;
    out.clear();
    for (auto item : array) {
      // Each element is built directly in its slot at the end of the vector, which avoids a
      // temporary and a move for each record.
      if (!build(item, out.emplace_back())) return false;
    }
    return true;
  } else if constexpr (is_pair<T>::value) {
    simdjson::dom::array array;
    // A pair is stored as an array of exactly two values: ["a",1] fills first with "a" and second
    // with 1, while an array of one or three is refused.
    if (element.get(array) || array.size() != 2) return false;
    simdjson::dom::element first, second;
    if (array.at(0).get(first) || array.at(1).get(second)) return false;
    return build(first, out.first) && build(second, out.second);
  } else {
    // Whatever matched no branch above must satisfy json::RecordType, so a field of an unsupported
    // type stops the compilation instead of being skipped.
    return build_record(element, out);
  }
}

void BM_SimdjsonBuildJobArray(benchmark::State& state) {
  const std::string& text = many_jobs();
  const auto expected = *json::from_text<std::vector<Job>>(text);
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  read_many(state, text, [&] {
    std::vector<Job> jobs;
    simdjson::dom::element doc;
    // Only the count is compared here, since comparing whole records would be charged to
    // simdjson's time.
    if (parser.parse(padded).get(doc) || !build(doc, jobs) || jobs.size() != expected.size()) {
      state.SkipWithError("simdjson build failed");
    }
    benchmark::DoNotOptimize(jobs);
  });
  // Checked once outside the timing: the same records as our reader's.
  std::vector<Job> jobs;
  simdjson::dom::element doc;
  if (parser.parse(padded).get(doc) || !build(doc, jobs) || jobs != expected) {
    state.SkipWithError("simdjson built other records");
  }
}

void BM_NlohmannDumpJobArray(benchmark::State& state) {
  const auto document = nlohmann::json::parse(many_jobs());
  std::string out;
  for (auto _ : state) {
    out = document.dump();
    benchmark::DoNotOptimize(out.data());
  }
  // Documents are compared, not texts, because nlohmann::json keeps object keys sorted and its
  // output may order them differently from the input.
  if (nlohmann::json::parse(out) != document) state.SkipWithError("dump does not read back");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_NlohmannParseJob(benchmark::State& state) {
  const std::string& text = one_job();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// The function names registered here are the keys under which RatioReporter stores its rates, so
// renaming one means changing its string in Finalize too.
BENCHMARK(BM_WriteJobText);
BENCHMARK(BM_ReadJobText);
BENCHMARK(BM_NlohmannParseJob);
BENCHMARK(BM_ReadJobArray);
BENCHMARK(BM_WriteJobArray);
BENCHMARK(BM_ParseJobArrayAsValue);
BENCHMARK(BM_NlohmannParseJobArray);
BENCHMARK(BM_SimdjsonParseJobArray);
BENCHMARK(BM_SimdjsonBuildJobArray);
BENCHMARK(BM_NlohmannDumpJobArray);

namespace {

// The console output, then our paths as ratios of their anchors' median rates.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps one rate for each benchmark, the median over its repetitions. The library computes that
  // aggregate only when there is more than one repetition.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.aggregate_name == "median" && rate != run.counters.end()) rates_[run.run_name.function_name] = rate->second;
    }
  }
  // The ratios wait for the end because the runs are interleaved, and only then are both rates of
  // a pair sure to be in.
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("BM_ReadJobText", "BM_NlohmannParseJob");
    ratio("BM_ReadJobArray", "BM_SimdjsonBuildJobArray");
    ratio("BM_ReadJobArray", "BM_NlohmannParseJobArray");
    ratio("BM_WriteJobArray", "BM_NlohmannDumpJobArray");
  }

 private:
  void ratio(const std::string& ours, const std::string& anchor) {
    // Looking up an unknown name inserts 0, so a pair with a benchmark that was filtered out or
    // failed prints nothing and never divides by zero. Rates of 600 and 400 print 1.50x.
    if (rates_[ours] > 0 && rates_[anchor] > 0) {
      std::printf("ratio %s / %s: %.2fx\n", ours.c_str(), anchor.c_str(), rates_[ours] / rates_[anchor]);
    }
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in random interleaving: the anchors and our paths alternate.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  // The defaults go right after the program name and before the user's own flags. Flags are read
  // in order and the last one wins, so a --benchmark_repetitions given by the user still counts.
  // The three strings are named variables because args holds only pointers to them.
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
