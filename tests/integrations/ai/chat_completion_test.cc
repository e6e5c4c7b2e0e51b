/*
 * Checks how a chat request is built, how its answer is judged and when a second service is asked.
 * The first tests call the pure helpers for the token limit key, the body, the code fence and the
 * budget. The fixture's tests send real HTTP requests to two loopback servers, whose scripted
 * answers are queued before the call that consumes them. The captured log and the usage observer
 * outlive a single call, so tests empty or remove them. The last test holds answers at the server
 * to make the limits on simultaneous requests visible.
 */
#include "integrations/ai/chat_completion.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "runtime/runtime.h"
#include "runtime/task_set.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/loopback_http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace vurn::integrations {
namespace {

using domain::json::Object;
using domain::json::Value;
using domain::model::SummaryService;
using domain::model::SummaryServiceConfig;
using test::CapturedLog;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using ::testing::HasSubstr;

// Dereferences the result unchecked, so it is only for literals known to be valid JSON.
Value parse(std::string_view text) { return *domain::json::parse(text); }

// A chat answer whose message content is `content`.
std::string chat_answer(std::string_view content, std::string_view finish = "stop",
                        std::string_view extra_message = "") {
  Object message;
  message["content"] = std::string(content);
  // The refusal key is left out entirely when no text is given, so an ordinary answer has the
  // shape of one that was not refused.
  if (!extra_message.empty()) message["refusal"] = std::string(extra_message);
  Object choice;
  choice["finish_reason"] = std::string(finish);
  choice["message"] = Value(std::move(message));
  Object answer;
  answer["choices"] = domain::json::Array{Value(std::move(choice))};
  answer["usage"] = parse(R"({"completion_tokens":5,"prompt_tokens":9})");
  return domain::json::to_text(Value(std::move(answer)));
}

// A gpt name needs a whole major number of 5 or more: gpt-10 qualifies, while gpt-4.1 and
// gpt-4o-mini do not. A vendor prefix is skipped and case is ignored. o1preview lacks the dash
// that o3-mini has, and 99999999999 is beyond 32 bits; both keep the older key.
TEST(ChatRequestTest, TokenLimitKeyFollowsTheModelFamily) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gpt-5", "max_completion_tokens"},      {"GPT-5.1-mini", "max_completion_tokens"},
      {"gpt-10", "max_completion_tokens"},     {"o3-mini", "max_completion_tokens"},
      {"vendor/o4-mini", "max_completion_tokens"}, {"gpt-5-mini", "max_completion_tokens"},
      {"vendor/o3", "max_completion_tokens"},  {"gpt-+7", "max_completion_tokens"},
      {"gpt-4.1", "max_tokens"},               {"gpt-4o-mini", "max_tokens"},
      {"gpt-4", "max_tokens"},                 {"o1preview", "max_tokens"},
      {"gpt-", "max_tokens"},                  {"gpt-x", "max_tokens"},
      {"gpt-99999999999", "max_tokens"},       {"qwen-max", "max_tokens"},
  };
  for (const auto& [model, key] : cases) EXPECT_EQ(token_limit_key(model), key) << model;
}

// The user message holds the payload as a JSON string inside the JSON body, hence the escaped
// quotes. Its keys are sorted too: z was given first, but a is written first.
TEST(ChatRequestTest, BodyIsKeySortedWithThePayloadAsCompactJson) {
  SummaryService endpoint;
  endpoint.model = "qwen3.8-flash-2026";
  const Value body = chat_request_body(endpoint, "sys", parse(R"({"z":1,"a":[true]})"), 1024);
  EXPECT_EQ(domain::json::to_text(body),
            R"({"enable_thinking":false,"max_tokens":1024,"messages":[{"content":"sys","role":"system"},)"
            R"({"content":"{\"a\":[true],\"z\":1}","role":"user"}],"model":"qwen3.8-flash-2026","stream":false})");
  // With a vendor prefix the same model family no longer gets the enable_thinking key, unlike the
  // token limit key, which looks past such a prefix.
  endpoint.model = "vendor/qwen3.8-flash";
  EXPECT_EQ(chat_request_body(endpoint, "s", Value(Object{}), 1).find("enable_thinking"), nullptr);
}

// The opening line must be bare or tagged with lower-case json and end in a newline. Blanks around
// the whole fence are tolerated. A text that does not match is returned unchanged, so the JSON
// parser gets to refuse it later, and a fence with nothing inside gives an empty string.
TEST(ChatRequestTest, CodeFenceIsRemovedOnlyInItsExactForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"  ```  \n[1]\n```  ", "[1]"},
      {"```JSON\n{\"a\":1}\n```", "```JSON\n{\"a\":1}\n```"},
      {"```json\n```", ""},
      {"{\"a\":1}", "{\"a\":1}"},
      {"```json {\"a\":1}```", "```json {\"a\":1}```"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_code_fence(in), out) << in;
}

// The payload's keys choose the budget and a small context shrinks it. At a context of 1000 half
// is 500: reading_points gets exactly that, while core and x get 512, and reminder_description
// still gets 1024. When core and reading_points are both present, reading_points decides, giving
// 2048 and not 8192. A payload that is not an object gets the default 1024.
TEST(ChatRequestTest, OutputBudgetByPayloadKind) {
  struct Case {
    std::string payload;
    std::uint32_t context;
    std::uint32_t budget;
  };
  const std::vector<Case> cases = {
      {R"({"reminder_description":1})", 16384, 8192}, {R"({"reading_points":1})", 16384, 2048},
      {R"({"draft":1})", 16384, 1024},                {R"({"core":1})", 16384, 8192},
      {R"({"body":1})", 16384, 1536},                 {R"({"x":1})", 16384, 1024},
      {R"({"core":1})", 1000, 512},                   {R"({"reading_points":1})", 1000, 500},
      {R"({"x":1})", 1000, 512},                      {R"({"reminder_description":1})", 1000, 1024},
      {R"({"core":1,"reading_points":1})", 16384, 2048}, {"[]", 16384, 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(output_token_budget(parse(c.payload), c.context), c.budget) << c.payload;
}

// Members are destroyed in reverse order, so both servers go before the runtime. Each test gets
// fresh servers with empty queues and request lists.
class ChatCompletionTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process; taking its lines here discards what earlier tests
  // wrote.
  void SetUp() override { CapturedLog::get().take(); }

  SummaryService endpoint(const LoopbackHttpServer& server, std::string model = "gpt-4.1") {
    SummaryService s;
    s.base_url = server.base_url() + "/v1";
    s.model = std::move(model);
    s.api_key = "sk-primary";
    s.context_tokens = 16384;
    return s;
  }

  // The resolved service over the two loopback servers, as the settings give it.
  SummaryServiceConfig service(bool fallback) {
    SummaryServiceConfig config;
    // The blanks around the address are deliberate: requests reach the server only if they are
    // trimmed before use.
    config.summary.base_url = " " + primary_.base_url() + "/v1 ";
    config.summary.model = "gpt-4.1";
    config.summary.context_tokens = 16384;
    config.api_key = "sk-primary";
    if (fallback) {
      // Starts as a copy of the primary's settings, so the context size stays equal; the address,
      // model and key differ, which lets a test tell from a request which service was asked.
      domain::model::FallbackService f{config.summary, "sk-fallback"};
      f.summary.base_url = fallback_.base_url() + "/v1";
      f.summary.model = "backup-model";
      config.fallback = std::move(f);
    }
    return config;
  }

  // Calls the primary alone and blocks until it is done, so an error seen here is the one
  // chat_completion itself produced.
  ChatResult complete(std::string payload = R"({"x":1})") {
    return runtime_->block_on(chat_completion(endpoint(primary_), "summary", "sys", parse(payload), 1024));
  }

  // Goes through the choice between services, with the fallback configured only on request. The
  // default payload has a core key, which decides the stage named in the log.
  ChatResult with_fallback(bool fallback, std::string payload = R"({"core":"text"})") {
    SummaryServiceConfig config = service(fallback);
    return runtime_->block_on(chat_with_fallback(config, "sys", parse(payload)));
  }

  std::unique_ptr<runtime::Runtime> runtime_ = std::move(*runtime::Runtime::start(2));
  LoopbackHttpServer primary_;
  LoopbackHttpServer fallback_;
};

// The rows show which check wins. A refusal text is rejected even with finish reason stop, and a
// length finish is refused although its content is valid JSON. Null content has its own message,
// apart from text that is not JSON. Rejected is kept for refusals; the other rows are
// InvalidResponse.
TEST_F(ChatCompletionTest, AnswerChecksInTheirOrder) {
  struct Case {
    std::string answer;
    std::string message;
    ProviderErrorKind kind;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[]})", "AI 未返回完整结果", ProviderErrorKind::InvalidResponse},
      {chat_answer("{}", "content_filter"), "内容服务拒绝处理，原文与成功步骤已保留", ProviderErrorKind::Rejected},
      {chat_answer("{}", "stop", "I cannot"), "内容服务拒绝处理，原文与成功步骤已保留", ProviderErrorKind::Rejected},
      {chat_answer("{\"a\":1}", "length"), "AI 响应未完整结束，已保留已完成步骤", ProviderErrorKind::InvalidResponse},
      {chat_answer("{}", "tool_calls"), "AI 响应未完整结束，已保留已完成步骤", ProviderErrorKind::InvalidResponse},
      {R"({"choices":[{"finish_reason":"stop","message":{"content":null}}]})", "AI 未返回文本",
       ProviderErrorKind::InvalidResponse},
      {chat_answer("not json"), "AI 返回的步骤格式无效，已保留已完成步骤", ProviderErrorKind::InvalidResponse},
      {chat_answer("```JSON\n{}\n```"), "AI 返回的步骤格式无效，已保留已完成步骤", ProviderErrorKind::InvalidResponse},
  };
  for (const auto& c : cases) {
    primary_.add(ScriptedAnswer::of(200, c.answer));
    auto result = complete();
    ASSERT_FALSE(result.has_value()) << c.answer;
    EXPECT_EQ(result.error().message, c.message) << c.answer;
    EXPECT_EQ(result.error().kind, c.kind) << c.answer;
  }
  // A refusal text of only spaces is no refusal; no usage object means 0 tokens.
  primary_.add(ScriptedAnswer::of(200, R"({"choices":[{"finish_reason":"stop","message":{"content":"```json\n{\"ok\":1}\n```","refusal":"  "}}]})"));
  std::vector<UsageEvent> usage;
  // The observer writes to a local vector by reference, so it is removed right after the call,
  // before an ASSERT could leave the function with it still installed.
  install_usage_observer(std::make_shared<const std::function<void(UsageEvent)>>(
      [&usage](UsageEvent e) { usage.push_back(std::move(e)); }));
  auto ok = complete();
  install_usage_observer(nullptr);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(domain::json::to_text(*ok), R"({"ok":1})");
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].provider, "gpt-4.1");
  EXPECT_EQ(usage[0].kind, "summary");
  // The system text sys has 3 characters and the payload {"x":1} has 7.
  EXPECT_EQ(usage[0].input_chars, 3u + 7u);
  // Counted before the fence is stripped: 8 for the opening line with its newline, 8 for {"ok":1},
  // 1 for the next newline and 3 for the closing fence.
  EXPECT_EQ(usage[0].output_chars, 20u);
  EXPECT_EQ(usage[0].tokens_in, 0u);
}

TEST_F(ChatCompletionTest, AnswersAreBoundedAtTheChatLimit) {
  const std::string answer = chat_answer(R"({"ok":true})");
  // Blanks after a JSON value are legal, so padding reaches the limit to the byte while the answer
  // still parses.
  const std::string exact = answer + std::string(kChatAnswerLimit - answer.size(), ' ');
  ASSERT_EQ(exact.size(), 262144u);
  primary_.add(ScriptedAnswer::of(200, exact));
  auto read = complete();
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(domain::json::to_text(*read), R"({"ok":true})");

  // One byte more is refused, declared or streamed.
  primary_.add(ScriptedAnswer::of(200, exact + " "));
  // Sent in pieces, the excess shows only while reading, so the limit has to hold on the bytes
  // received as well as on a declared length.
  primary_.add(ScriptedAnswer::streamed({exact, " "}));
  for (int i = 0; i < 2; ++i) {
    auto refused = complete();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Provider response exceeded the size limit");
    EXPECT_EQ(refused.error().kind, ProviderErrorKind::InvalidResponse);
  }
}

// The server waits 600 ms before the head, twice the client's total of 300 ms. The error carries
// no HTTP status, since none had arrived.
TEST_F(ChatCompletionTest, AnAnswerSlowerThanTheTimeLimitIsATimeout) {
  HttpClientLimits limits;
  limits.total = std::chrono::milliseconds(300);
  auto client = HttpClient::create(limits);
  ASSERT_TRUE(client.has_value());
  ScriptedAnswer late = ScriptedAnswer::of(200, chat_answer("{}"));
  late.delay_before_head = std::chrono::milliseconds(600);
  primary_.add(late);
  auto result = runtime_->block_on(
      chat_completion(endpoint(primary_), "summary", "sys", parse("{}"), 1024, {}, *client));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (ProviderError{std::nullopt, "Provider request timed out", ProviderErrorKind::Timeout}));
}

// The failing primary and the answering fallback put both provider texts and both keys in play in
// one call; the prefix sk- covers either key.
TEST_F(ChatCompletionTest, NoProviderTextOrKeyIsLogged) {
  primary_.add(ScriptedAnswer::of(503, R"({"error":{"message":"secret provider detail"}})"));
  fallback_.add(ScriptedAnswer::of(200, chat_answer(R"({"said":"private answer"})")));
  ASSERT_TRUE(with_fallback(true).has_value());
  for (const auto& line : CapturedLog::get().take()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("secret provider detail")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("private answer")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("sk-")));
  }
}

// Compares the whole body, so an added, missing or reordered key fails. The endpoint path is
// appended to the base address, which already ends in /v1.
TEST_F(ChatCompletionTest, RequestCarriesTheModelAndKey) {
  primary_.add(ScriptedAnswer::of(200, chat_answer(R"({"facts":[]})")));
  auto result = complete();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  auto requests = primary_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-primary");
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":1024,"messages":[{"content":"sys","role":"system"},{"content":"{\"x\":1}","role":"user"}],)"
            R"("model":"gpt-4.1","stream":false})");
}

TEST_F(ChatCompletionTest, TransientPrimaryFailuresGoToTheFallbackOnce) {
  ScriptedAnswer limited = ScriptedAnswer::of(429);
  limited.headers.emplace_back("Retry-After", "7");
  primary_.add(limited);
  fallback_.add(ScriptedAnswer::of(200, chat_answer(R"({"from":"fallback"})")));
  auto result = with_fallback(true);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(domain::json::to_text(*result), R"({"from":"fallback"})");
  ASSERT_EQ(fallback_.requests().size(), 1u);
  EXPECT_EQ(fallback_.requests()[0].headers["authorization"], "Bearer sk-fallback");
  EXPECT_THAT(fallback_.requests()[0].body, HasSubstr(R"("model":"backup-model")"));
  // Taking the lines also empties the log, so they are kept in a variable for both checks.
  const auto lines = CapturedLog::get().take();
  EXPECT_THAT(lines, ::testing::Contains(std::string(kServicesTarget) +
                                         " CONTENT_FALLBACK_TRIGGERED primary_kind=RateLimited"));
  // The queue time varies from run to run, so only its digits are matched.
  EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex(
                         ".* CONTENT_ADMITTED stage=translation queue_ms=[0-9]+ attempt=translation")));

  // The fallback's own failure is final: no third attempt.
  primary_.add(ScriptedAnswer::of(503));
  fallback_.add(ScriptedAnswer::of(502));
  auto both = with_fallback(true);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().message, "Provider returned HTTP 502");
  // Two calls in this test, two requests at each server: neither service is asked twice within one
  // call.
  EXPECT_EQ(primary_.requests().size(), 2u);
  EXPECT_EQ(fallback_.requests().size(), 2u);
}

// A wrong key or a bad request would not be cured by another service, so these errors are returned
// as they are. The content filter case arrives with HTTP 200, so the answer's error kind matters
// as well as the status. A 503 is final too when no fallback is configured.
TEST_F(ChatCompletionTest, KeyAndConfigurationFailuresStayWithThePrimary) {
  for (unsigned status : {401u, 403u, 400u}) {
    primary_.add(ScriptedAnswer::of(status));
    auto result = with_fallback(true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Provider returned HTTP " + std::to_string(status));
  }
  primary_.add(ScriptedAnswer::of(200, chat_answer("{}", "content_filter")));
  EXPECT_EQ(with_fallback(true).error().kind, ProviderErrorKind::Rejected);
  primary_.add(ScriptedAnswer::of(503));
  EXPECT_EQ(with_fallback(false).error().message, "Provider returned HTTP 503");
  // One check after five calls is enough, because the fallback server keeps its requests for the
  // whole test.
  EXPECT_TRUE(fallback_.requests().empty());
}

// Answers held at the server until the test lets them go, in the order the
// requests came; each arrival notes how many answers had been let go.
class HeldAnswers {
 public:
  // The place is the request's index in order of arrival. It may leave once more answers were
  // released than that index, so the third request, at place 2, needs three. Waiting gives up the
  // mutex, which lets further requests arrive and be recorded meanwhile.
  ScriptedAnswer answer() {
    std::unique_lock lock(mutex_);
    const std::size_t place = arrivals_.size();
    arrivals_.push_back(released_);
    changed_.wait(lock, [&] { return released_ > place; });
    return ScriptedAnswer::of(200, chat_answer("{}"));
  }
  // The count only grows, and releasing more than have arrived is harmless: later arrivals then
  // pass without waiting.
  void release(std::size_t more) {
    std::lock_guard lock(mutex_);
    released_ += more;
    changed_.notify_all();
  }
  std::vector<std::size_t> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t released_ = 0;
  std::vector<std::size_t> arrivals_;
};

TEST_F(ChatCompletionTest, GatesAdmitTwoRequestsAndOneCoreRequest) {
  // The answers are held and let go one by one once the admitted requests
  // are all at the server: a request that had to wait for a permit arrives
  // only after an answer was let go.
  auto run_together = [&](std::vector<std::string> payloads, std::size_t admitted) {
    auto held = std::make_shared<HeldAnswers>();
    primary_.respond_with([held](const test::RecordedRequest&) { return held->answer(); });
    std::vector<std::future<ChatResult>> runs;
    for (const auto& p : payloads) {
      // Without a fallback each payload makes exactly one request, so arrivals can be counted
      // against payloads.
      SummaryServiceConfig config = service(false);
      runs.push_back(boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                                           chat_with_fallback(config, "sys", parse(p)), boost::asio::use_future));
    }
    EXPECT_TRUE(vurn::testing::eventually([&] { return held->arrivals().size() == admitted; }));
    // Each release frees one permit and must bring exactly one more request. For three plain
    // payloads with two admitted, the first two note 0; after one release the third arrives and
    // notes 1, giving {0, 0, 1}.
    for (std::size_t arrived = admitted; arrived < payloads.size(); ++arrived) {
      held->release(1);
      EXPECT_TRUE(vurn::testing::eventually([&] { return held->arrivals().size() == arrived + 1; })) << arrived;
    }
    // Lets the remaining answers go; the futures below would otherwise block forever.
    held->release(payloads.size());
    for (auto& r : runs) EXPECT_TRUE(r.get().has_value());
    // Removes the handler so that the next round starts with its own HeldAnswers and a count of
    // zero.
    primary_.respond_with(nullptr);
    return held->arrivals();
  };
  // Three plain requests: two at once, the third after one of them.
  EXPECT_EQ(run_together({R"({"x":1})", R"({"x":2})", R"({"x":3})"}, 2), (std::vector<std::size_t>{0, 0, 1}));
  // Two core requests never run at once, though gate B has room.
  EXPECT_EQ(run_together({R"({"core":1})", R"({"reading_points":2})"}, 1), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace vurn::integrations
