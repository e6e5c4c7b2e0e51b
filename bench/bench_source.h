// The local source the database benchmarks ingest through, and the varied
// words their texts are made of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/sqlite/connection.h"

namespace vurn::bench {

inline domain::model::Source bench_source() {
  domain::model::Source source;
  source.id = "bench";
  source.name = "Bench";
  source.kind = "local";
  source.enabled = true;
  source.sensitivity = "normal";
  source.summary_enabled = true;
  source.config = domain::json::Value(domain::json::Object{});
  return source;
}

// Stores bench_source() (a BenchDatabase set-up).
inline Result<void> add_source(storage::sqlite::Connection& c, const std::filesystem::path&) {
  auto done = c.execute("INSERT INTO sources(id,data) VALUES('bench',?1)", domain::json::to_text(bench_source()));
  if (!done) return std::unexpected(done.error());
  return {};
}

// A few words from a fixed syllable set, different for every n.
inline std::string words(std::uint64_t n) {
  static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "du"};
  std::string out;
  for (int w = 0; w < 8; ++w) {
    if (w) out += ' ';
    for (int s = 0; s < 3; ++s) {
      n = n * 6364136223846793005ULL + 1442695040888963407ULL;
      out += kSyllables[(n >> 33) % 10];
    }
  }
  return out;
}

}  // namespace vurn::bench
