// The keyword adjacency test over every token of one mail: one index per mail
// against a fresh pass over the text per token.
#include <benchmark/benchmark.h>

#include <string>

#include "domain/mail_policy/code_context.h"
#include "domain/mail_policy/code_token.h"

namespace {

namespace mp = vurn::domain::mail_policy;

// Appends whole five-byte groups until the size is reached, so the sizes used here can run up to
// four bytes over: 10,240 gives the 12-byte keyword and 2,046 groups, 10,242 bytes.
std::string mail_of(std::size_t bytes) {
  std::string mail = "验证码：";
  while (mail.size() < bytes) mail += "1234 ";
  return mail;
}

void BM_IndexPerMail(benchmark::State& state) {
  const std::string mail = mail_of(static_cast<std::size_t>(state.range(0)));
  const std::vector<mp::Token> tokens = mp::code_token_scan(mail);
  for (auto _ : state) {
    // Built inside the timed loop so that its cost counts along with the lookups it serves; the
    // token scan above runs once, untimed.
    const mp::CodeKeywordIndex index(mail);
    std::size_t adjacent = 0;
    for (const mp::Token& t : tokens) adjacent += index.adjacent(t.start, t.text.size()) ? 1 : 0;
    benchmark::DoNotOptimize(adjacent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_IndexPerMail)->Arg(10 * 1024)->Arg(1024 * 1024);

void BM_PassPerToken(benchmark::State& state) {
  const std::string mail = mail_of(static_cast<std::size_t>(state.range(0)));
  const std::vector<mp::Token> tokens = mp::code_token_scan(mail);
  for (auto _ : state) {
    std::size_t adjacent = 0;
    for (const mp::Token& t : tokens) {
      adjacent += mp::has_adjacent_code_keyword(mail, t.start, t.text.size()) ? 1 : 0;
    }
    benchmark::DoNotOptimize(adjacent);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mail.size()));
}
// Only the small size: with a pass over the text per token, about 100 times the text and 100 times
// the tokens would cost about 10,000 times as much.
BENCHMARK(BM_PassPerToken)->Arg(10 * 1024);

}  // namespace

BENCHMARK_MAIN();
