// Reading and writing jobs as JSON text, against two reference parsers that
// parse the same bytes into their own documents.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "domain/model/job.h"

namespace {

using vurn::domain::model::Job;
namespace json = vurn::domain::json;

Job realistic_job(int n) {
  Job j;
  j.id = "0b6f1f2e-6c1a-4c38-9d53-" + std::to_string(100000000000 + n);
  j.source_id = "5f0c8a52-1d2e-4f7a-b0b1-3f5f8f9c2a11";
  j.source_name = "工作邮箱";
  j.kind = "event";
  j.title = "季度预算评审会议纪要与后续安排";
  j.original_text =
      "各位好，附件是本季度预算评审会议的纪要。请在周五之前确认各自负责的事项，"
      "如有疑问请直接回复本邮件。\n\nBest regards,\nFinance team";
  j.text = "财务组发来预算评审纪要，请在周五前确认你负责的事项。";
  j.event_ids = {"e-" + std::to_string(n), "e-" + std::to_string(n + 1)};
  j.summary_event_ids = j.event_ids;
  j.status = "completed";
  j.priority = "normal";
  j.sensitivity = "normal";
  j.output_language = "zh";
  j.summary_mode = "ai";
  j.delivery_mode = "audio";
  j.delivered_at = 1766300000000 + n;
  j.created_at = 1766290000000 + n;
  j.updated_at = 1766300000000 + n;
  j.ready_at = j.created_at;
  j.merge_until = j.created_at + 30000;
  j.mail_presentations.push_back({j.event_ids[0], j.title, "财务组 <finance@example.com>", ""});
  j.content.input_key = "input-" + std::to_string(n);
  j.content.chunk_bytes = 12000;
  j.content.stage = "ready";
  j.content.completed_steps = 3;
  j.content.coverage.push_back({j.event_ids[0], 412, {{0, 412}}, true, {"附件和远程图片未读取"}});
  j.content.facts.push_back({j.event_ids[0], 40, 90, "请在周五之前确认各自负责的事项", "周五前确认负责事项", "deadline"});
  j.content.translation_state = "not_needed";
  j.speech.key = "speech-" + std::to_string(n);
  j.speech.parts.push_back({j.text, "part-0", true});
  j.speech.next = 1;
  j.playback_history.successes = 1;
  j.playback_history.last_success = j.delivered_at;
  j.playback_history.completed_times = {*j.delivered_at};
  return j;
}

std::string job_array_text(std::size_t min_bytes) {
  std::vector<Job> jobs;
  std::string text;
  for (int n = 0; text.size() < min_bytes; ++n) {
    jobs.push_back(realistic_job(n));
    if (n % 64 == 0) text = json::to_text(jobs);
  }
  return json::to_text(jobs);
}

const std::string& one_job() {
  static const std::string text = json::to_text(realistic_job(1));
  return text;
}

const std::string& many_jobs() {
  static const std::string text = job_array_text(1 << 20);
  return text;
}

void BM_WriteJobText(benchmark::State& state) {
  const Job j = realistic_job(1);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_text(out, j);
    benchmark::DoNotOptimize(out.data());
  }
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

template <class Read>
void read_many(benchmark::State& state, const std::string& text, Read read) {
  for (auto _ : state) read();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}

void BM_ReadJobArray(benchmark::State& state) {
  const std::string& text = many_jobs();
  read_many(state, text, [&] {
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
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  read_many(state, text, [&] {
    auto doc = parser.parse(padded);
    benchmark::DoNotOptimize(doc);
  });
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

BENCHMARK(BM_WriteJobText);
BENCHMARK(BM_ReadJobText);
BENCHMARK(BM_NlohmannParseJob);
BENCHMARK(BM_ReadJobArray);
BENCHMARK(BM_WriteJobArray);
BENCHMARK(BM_ParseJobArrayAsValue);
BENCHMARK(BM_NlohmannParseJobArray);
BENCHMARK(BM_SimdjsonParseJobArray);
BENCHMARK_MAIN();
