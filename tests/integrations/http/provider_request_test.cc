/*
 * Tests a provider request from the bytes sent to the error reported, together with the code
 * around it: building the URL, mapping error texts and reporting usage. Requests go to a loopback
 * server whose scripted answers are queued before the call and used up in order. A test then
 * compares the result, the recorded requests and the captured log; taking the log empties it, so
 * each look sees the lines written since the last one. The URL, error text and usage tests need
 * neither the server nor the runtime.
 */
#include "integrations/http/provider_request.h"
#include "integrations/http/provider_url.h"

#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "platform/log/log.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "support/free_port.h"
#include "support/loopback_http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace vurn::integrations {
namespace {

using domain::json::Object;
using domain::json::Value;
using test::LoopbackHttpServer;
using test::ScriptedAnswer;
using ::testing::HasSubstr;

using test::CapturedLog;

class ProviderRequestTest : public ::testing::Test {
 protected:
  // Lines left over from an earlier test would upset the checks on the number of lines and on the
  // last line.
  void SetUp() override { CapturedLog::get().take(); }

  std::expected<Value, ProviderError> request(const HttpClient& client, std::string url, std::size_t max_bytes,
                                              RequestLabels labels = {}, std::string key = "sk-test-key") {
    Object body;
    // The model is set first here, but the text sent has messages first;
    // {"messages":[],"model":"m"} is 27 bytes long, which is the request_bytes expected in the log
    // lines.
    body["model"] = "m";
    body["messages"] = domain::json::Array{};
    return runtime_->block_on(
        provider_request(client, std::move(url), std::move(key), Value(std::move(body)), max_bytes, labels));
  }

  std::expected<Value, ProviderError> request(std::size_t max_bytes = 1024, RequestLabels labels = {}) {
    return request(*provider_http_client(), server_.base_url() + "/v1/chat/completions", max_bytes, labels);
  }

  std::unique_ptr<runtime::Runtime> runtime_ = std::move(*runtime::Runtime::start(2));
  LoopbackHttpServer server_;
};

TEST_F(ProviderRequestTest, PostsCompactJsonWithBearerKeyAndReadsTheAnswer) {
  server_.add(ScriptedAnswer::of(200, R"({"ok":true})"));
  auto answer = request(1024, RequestLabels{"a1", "core"});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(domain::json::to_text(*answer), R"({"ok":true})");
  auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].target, "/v1/chat/completions");
  EXPECT_EQ(recorded[0].headers["authorization"], "Bearer sk-test-key");
  EXPECT_EQ(recorded[0].headers["content-type"], "application/json");
  EXPECT_EQ(recorded[0].body, R"({"messages":[],"model":"m"})");

  auto lines = CapturedLog::get().take();
  // A successful request writes five lines in a fixed order: start, headers, completion, timing
  // and parsing. The 11 response bytes are the length of {"ok":true}.
  ASSERT_EQ(lines.size(), 5u);
  const std::string target(kProviderHttpTarget);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(target + " PROVIDER_REQUEST_STARTED attempt=a1 request=[0-9]+ "
                                                         "stage=core request_bytes=27"));
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(target + " PROVIDER_HEADERS_RECEIVED attempt=a1 request=[0-9]+ "
                                                         "stage=core elapsed_ms=[0-9]+"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex(target + " PROVIDER_REQUEST_COMPLETED attempt=a1 elapsed_ms=[0-9]+ "
                                                         "request_bytes=27 response_bytes=11"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex(target + " PROVIDER_PHASE_TIMING attempt=a1 request=[0-9]+ "
                                                         "stage=core wait_headers_ms=[0-9]+ read_body_ms=[0-9]+ "
                                                         "response_bytes=11"));
  EXPECT_THAT(lines[4], ::testing::MatchesRegex(target + " PROVIDER_JSON_PARSED attempt=a1 request=[0-9]+ "
                                                         "stage=core elapsed_ms=[0-9]+ valid=true"));
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("sk-test-key")));
}

TEST_F(ProviderRequestTest, StatusFailuresAreClassifiedWithoutReadingTheBody) {
  struct Case {
    unsigned status;
    std::optional<std::string> retry_after;
    ProviderErrorKind kind;
    std::optional<std::uint64_t> seconds;
  };
  // A redirect counts as a configuration error, 401 and 403 as authentication, and 408, 425 and
  // 503 as unavailable. The wait is read as whole seconds with an optional plus sign; a date, a
  // negative number, a bare sign, an empty value and a number too large for 64 bits give no wait
  // but leave the kind unchanged.
  const std::vector<Case> cases = {
      {301, std::nullopt, ProviderErrorKind::Configuration, std::nullopt},
      {400, std::nullopt, ProviderErrorKind::Configuration, std::nullopt},
      {401, std::nullopt, ProviderErrorKind::Authentication, std::nullopt},
      {402, std::nullopt, ProviderErrorKind::Configuration, std::nullopt},
      {403, std::nullopt, ProviderErrorKind::Authentication, std::nullopt},
      {404, std::nullopt, ProviderErrorKind::Configuration, std::nullopt},
      {408, std::nullopt, ProviderErrorKind::Unavailable, std::nullopt},
      {425, std::nullopt, ProviderErrorKind::Unavailable, std::nullopt},
      {429, "7", ProviderErrorKind::RateLimited, 7},
      {503, "120", ProviderErrorKind::Unavailable, 120},
      {503, "+30", ProviderErrorKind::Unavailable, 30},
      {503, "Wed, 21 Oct 2026 07:28:00 GMT", ProviderErrorKind::Unavailable, std::nullopt},
      {503, "-5", ProviderErrorKind::Unavailable, std::nullopt},
      {503, "+", ProviderErrorKind::Unavailable, std::nullopt},
      {503, "", ProviderErrorKind::Unavailable, std::nullopt},
      {503, "99999999999999999999999", ProviderErrorKind::Unavailable, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedAnswer answer = ScriptedAnswer::of(c.status, "secret provider text");
    // The target is on the same server, so a client that followed the redirect would leave a
    // request for /elsewhere in the record checked at the end.
    if (c.status == 301) answer.headers.emplace_back("Location", server_.base_url() + "/elsewhere");
    if (c.retry_after) answer.headers.emplace_back("Retry-After", *c.retry_after);
    server_.add(answer);
    auto result = request();
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error().message, "Provider returned HTTP " + std::to_string(c.status));
    EXPECT_EQ(result.error().kind, c.kind) << c.status;
    EXPECT_EQ(result.error().retry_after, c.seconds) << c.status << " " << c.retry_after.value_or("-");
    auto lines = CapturedLog::get().take();
    ASSERT_GE(lines.size(), 2u);
    // No labels were passed, so the attempt reads unscoped; the line also carries the status and
    // the category name that belongs to the kind.
    EXPECT_THAT(lines.back(), ::testing::MatchesRegex(
                                  ".* PROVIDER_REQUEST_FAILED attempt=unscoped phase=http_status category=" +
                                  std::string(text_name(c.kind)) + " status=" + std::to_string(c.status) +
                                  " elapsed_ms=[0-9]+ request_bytes=27"));
    for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("secret provider text")));
  }
  // The redirect was not followed.
  for (const auto& r : server_.requests()) EXPECT_EQ(r.target, "/v1/chat/completions");
}

TEST_F(ProviderRequestTest, AnswerBodyIsBoundedDeclaredOrStreamed) {
  const std::string exact = "\"" + std::string(98, 'x') + "\"";  // 100 bytes of JSON
  server_.add(ScriptedAnswer::of(200, exact));
  server_.add(ScriptedAnswer::streamed({exact.substr(0, 50), exact.substr(50)}));
  // The extra space keeps the JSON valid, so the 101st byte alone causes the refusal; at exactly
  // 100 bytes the answer is still admitted.
  server_.add(ScriptedAnswer::of(200, exact + " "));
  // A streamed answer comes in pieces, so the limit has to hold for their sum: neither 50 nor 51
  // bytes is too much, but together they pass 100.
  server_.add(ScriptedAnswer::streamed({exact.substr(0, 50), exact.substr(50) + " "}));
  EXPECT_TRUE(request(100).has_value());
  EXPECT_TRUE(request(100).has_value());
  for (int i = 0; i < 2; ++i) {
    auto result = request(100);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (ProviderError{std::nullopt, "Provider response exceeded the size limit",
                                             ProviderErrorKind::InvalidResponse}));
  }
}

TEST_F(ProviderRequestTest, InvalidJsonIsAnInvalidResponse) {
  server_.add(ScriptedAnswer::of(200, "not json"));
  auto result = request();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (ProviderError{std::nullopt, "Provider returned invalid JSON", ProviderErrorKind::InvalidResponse}));
  // The answer arrived whole, so the parsing line is the last one; it is written on failure as on
  // success, here with valid=false.
  auto lines = CapturedLog::get().take();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("PROVIDER_JSON_PARSED attempt=unscoped request="));
  EXPECT_THAT(lines.back(), HasSubstr("stage=other"));
  EXPECT_THAT(lines.back(), HasSubstr("valid=false"));
}

TEST_F(ProviderRequestTest, TransportFailuresNameTheirPhase) {
  // A port held without a listener refuses the connection.
  const testing::RefusingLoopbackPort closed;
  ASSERT_NE(closed.port(), 0);
  auto refused = request(*provider_http_client(), "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1/x", 1024);
  ASSERT_FALSE(refused.has_value());
  // There is no response at this point, so the log line names the connect phase and carries no
  // status.
  EXPECT_EQ(refused.error().kind, ProviderErrorKind::Connection);
  EXPECT_EQ(refused.error().message, "Could not connect to provider; check its URL and network connection");
  EXPECT_THAT(CapturedLog::get().take().back(),
              ::testing::MatchesRegex(".* PROVIDER_REQUEST_FAILED attempt=unscoped request=[0-9]+ stage=other "
                                      "phase=connect category=connection elapsed_ms=[0-9]+ request_bytes=27"));

  HttpClientLimits limits;
  // The total covers head and body together. Both timeouts below run into its 300 ms and not into
  // the connect limit, since the loopback server does accept the connection.
  limits.connect = std::chrono::milliseconds(200);
  limits.total = std::chrono::milliseconds(300);
  auto client = HttpClient::create(limits);
  ASSERT_TRUE(client.has_value());
  // Two pauses of 250 ms put the last piece at 500 ms or later, beyond the total of 300. The head
  // came in time, so the phase is the body.
  server_.add(ScriptedAnswer::streamed({"[1,", "2,", "3]"}, std::chrono::milliseconds(250)));
  auto slow_body = request(*client, server_.base_url() + "/v1/x", 1024);
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_EQ(slow_body.error(),
            (ProviderError{std::nullopt, "Provider request timed out", ProviderErrorKind::Timeout}));
  EXPECT_THAT(CapturedLog::get().take().back(), HasSubstr("phase=response_body category=timeout"));

  ScriptedAnswer late = ScriptedAnswer::of(200, "{}");
  // Here the head itself is held back for 500 ms, which gives the same kind of error but the
  // header phase.
  late.delay_before_head = std::chrono::milliseconds(500);
  server_.add(late);
  auto slow_head = request(*client, server_.base_url() + "/v1/x", 1024);
  ASSERT_FALSE(slow_head.has_value());
  EXPECT_EQ(slow_head.error().kind, ProviderErrorKind::Timeout);
  EXPECT_THAT(CapturedLog::get().take().back(), HasSubstr("phase=response_headers category=timeout"));

  ScriptedAnswer cut_short = ScriptedAnswer::of(200, "{\"a\":1}");
  // The connection closes after three bytes of a body that has seven. The default client is used,
  // so the short limits above play no part in the failure.
  cut_short.close_after_bytes = 3;
  server_.add(cut_short);
  auto cut = request(*provider_http_client(), server_.base_url() + "/v1/x", 1024);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ProviderErrorKind::Connection);
  EXPECT_THAT(CapturedLog::get().take().back(), HasSubstr("phase=response_body category=connection"));
}

TEST_F(ProviderRequestTest, KeyWithALineBreakIsNeverSent) {
  // A line break inside the key would end the Authorization header and let the rest stand as a
  // header of its own; CR and LF are also tried alone. The request fails before anything reaches
  // the server and is reported as a connection error.
  for (std::string key : {"sk\r\nX-Injected: 1", "sk\n", "sk\r"}) {
    auto result = request(*provider_http_client(), server_.base_url() + "/v1/x", 1024, {}, key);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ProviderErrorKind::Connection);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(ProviderUrlTest, ChecksTheBaseAndAppendsTheEndpoint) {
  struct Case {
    std::string base;
    std::string expected;  // the URL, or the failure text
  };
  const std::vector<Case> cases = {
      {"https://api.example.com", "https://api.example.com/v1/chat/completions"},
      {"  https://api.example.com/v1/ \n", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/api/", "https://api.example.com/api/chat/completions"},
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions/"},
      {"https://api.example.com/v1?x=1", "https://api.example.com/v1/chat/completions?x=1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions"},
      {"http://localhost/v1", "http://localhost/v1/chat/completions"},
      {"http://[::1]:9/", "http://[::1]:9/v1/chat/completions"},
      {"http://api.example.com", "Provider URL requires HTTPS, except for a local development server"},
      {"ftp://api.example.com", "Provider URL requires HTTPS, except for a local development server"},
      {"https://user@api.example.com", "Provider URL cannot contain credentials or a fragment"},
      {"https://:pw@api.example.com", "Provider URL cannot contain credentials or a fragment"},
      {"https://api.example.com/#top", "Provider URL cannot contain credentials or a fragment"},
      {"not a url", "Provider URL is invalid"},
      {"", "Provider URL is invalid"},
  };
  for (const auto& c : cases) {
    auto url = validate_provider_url(c.base, "chat/completions");
    EXPECT_EQ(url ? *url : url.error().message(), c.expected) << c.base;
  }
}

TEST(ProviderErrorTest, PlainTextsAndUserTexts) {
  // The kind has to be found from the text alone. Texts about the URL, the model or the key mean
  // configuration; the last two, one of which speaks of a connection, are classed as invalid
  // responses.
  EXPECT_EQ(provider_error_from_text("Provider URL is invalid").kind, ProviderErrorKind::Configuration);
  EXPECT_EQ(provider_error_from_text("Summary model is required").kind, ProviderErrorKind::Configuration);
  EXPECT_EQ(provider_error_from_text("Summary API key is not configured").kind, ProviderErrorKind::Configuration);
  EXPECT_EQ(provider_error_from_text("摘要密钥缺失").kind, ProviderErrorKind::Configuration);
  EXPECT_EQ(provider_error_from_text("Could not create provider connection").kind,
            ProviderErrorKind::InvalidResponse);
  EXPECT_EQ(provider_error_from_text("AI 未返回文本").kind, ProviderErrorKind::InvalidResponse);

  struct Case {
    std::string message;
    std::string text;
    ProviderErrorKind kind;
  };
  // For HTTP 404 the message itself is the user's text, while the other messages here are replaced
  // by advice in Chinese. The wait stays empty even for 429, because the text carries no
  // Retry-After value.
  const std::vector<Case> cases = {
      {"Provider returned HTTP 401", "AI服务认证失败，请检查密钥或权限", ProviderErrorKind::Authentication},
      {"Provider returned HTTP 403", "AI服务认证失败，请检查密钥或权限", ProviderErrorKind::Authentication},
      {"Provider returned HTTP 429", "AI服务额度不足或请求过频，请检查额度后重试", ProviderErrorKind::RateLimited},
      {"Provider returned HTTP 502", "AI服务暂时不可用，请稍后重试", ProviderErrorKind::Unavailable},
      {"Provider request timed out", "AI服务请求超时，原文已保留", ProviderErrorKind::Timeout},
      {"Could not connect to provider; check its URL and network connection", "无法连接AI服务，请检查地址和网络",
       ProviderErrorKind::Connection},
      {"Provider returned HTTP 404", "Provider returned HTTP 404", ProviderErrorKind::Configuration},
  };
  for (const auto& c : cases) {
    const ProviderFailure failure = provider_error_user_text(c.message);
    // The user's text is expected twice, once as the message of the error and once beside it.
    EXPECT_EQ(failure, (ProviderFailure{ProviderError{std::nullopt, c.text, c.kind}, c.text, false})) << c.message;
  }
}

TEST(UsageHookTest, ReportsReachTheInstalledObserverOnly) {
  auto event = [](std::string provider, std::string kind) {
    UsageEvent e;
    e.provider = std::move(provider);
    e.kind = std::move(kind);
    return e;
  };
  // The event is not kept for later: the observer installed next sees gpt alone.
  report_usage(event("m", ""));  // no observer: dropped
  std::vector<std::string> seen;
  install_usage_observer(std::make_shared<const std::function<void(UsageEvent)>>(
      [&seen](UsageEvent e) { seen.push_back(e.provider + "/" + e.kind.text()); }));
  report_usage(event("gpt", "summary"));
  // The observer refers to the local list and the hook outlives this test, so it is removed before
  // the list goes; the report that follows shows that the removal took effect.
  install_usage_observer(nullptr);
  report_usage(event("late", ""));
  EXPECT_EQ(seen, std::vector<std::string>{"gpt/summary"});
}

}  // namespace
}  // namespace vurn::integrations
