/*
 * Posts messages to a live server over HTTP and compares the reply with what the database then
 * holds. The fixture starts the server before a test body runs; `accepted` checks a 202 reply and
 * hands on its job id, and `job` reads the record stored under that id. Refusals are checked by
 * status and text, with a count of job rows to show that nothing was stored. Some tests first
 * block the database or make writes fail, so their order of set-up, request and release matters.
 */
#include "integrations/api/message_endpoints.h"

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "integrations/api/api_fixture.h"
#include "platform/clock/wall_clock.h"
#include "storage/database/database.h"
#include "storage/sqlite/connection.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace vurn::integrations::api {
namespace {

using testing::ApiTest;
using testing::error_body;
using testing::Header;
using testing::json_request;
namespace json = domain::json;

class MessageEndpointsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    start_server();
  }
  // The job id of a 202 reply, after checking the reply's form.
  std::string accepted(const testing::Reply& reply, const std::string& status, bool receipt_only = false) {
    EXPECT_EQ(reply.status, 202) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.content_type, "application/json");
    // The whole body must match, so the set of keys, their order and the absence of white space
    // are fixed too. The id has the form of a version 4 UUID: its third group starts with 4, its
    // fourth with 8, 9, a or b.
    static const std::regex form(
        R"re(\{"job_id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})","receipt_only":(true|false),"status":"([a-z_]+)"\})re");
    std::smatch parts;
    if (!std::regex_match(reply.body, parts, form)) {
      ADD_FAILURE() << reply.body.substr(0, 200);
      return "";
    }
    EXPECT_EQ(parts[2], receipt_only ? "true" : "false");
    // An empty `status` leaves the status open, for a caller that needs just the form and the id.
    if (!status.empty()) {
      EXPECT_EQ(parts[3], status);
    }
    return parts[1];
  }
  std::vector<Header> with_key(const std::string& key) {
    auto headers = json_request();
    headers.push_back({"Idempotency-Key", key});
    return headers;
  }
  domain::model::Job job(const std::string& id) {
    auto job = json::from_text<domain::model::Job>(query<std::string>("SELECT data FROM jobs WHERE id='" + id + "'"));
    EXPECT_TRUE(job) << job.error().message();
    // A record that fails to decode is reported above and replaced by an empty job, so callers can
    // compare fields without testing for an error.
    return job.value_or(domain::model::Job{});
  }
  std::int64_t jobs() { return query<std::int64_t>("SELECT COUNT(*) FROM jobs"); }
};

TEST_F(MessageEndpointsTest, SpeakQueuesAJobThatLivesADay) {
  const std::int64_t before = platform::unix_now_ms();
  const std::string id = accepted(post("/v1/speak", R"({"text":"测试"})"), "queued");
  const domain::model::Job stored = job(id);
  EXPECT_EQ(stored.kind, "speak");
  EXPECT_EQ(stored.source_id, "hook");
  EXPECT_EQ(stored.text, "测试");
  ASSERT_TRUE(stored.expires_at);
  // With no `ttl_seconds` in the request the lifetime is one day: 24 x 3,600 x 1,000 = 86,400,000
  // ms.
  EXPECT_EQ(*stored.expires_at - stored.created_at, 86'400'000);
  // The source's last delivery is noted after the reply's job was stored.
  const std::string noted = query<std::string>("SELECT value FROM meta WHERE key='source_last_received:hook'");
  EXPECT_GE(std::stoll(noted), before);
  EXPECT_GE(core_->changes(), 1);
}

TEST_F(MessageEndpointsTest, TheLastReceivedTimeIsCommittedWithTheJobBeforeTheReply) {
  // The database thread is kept busy after the message's job: what the reply
  // promises is already in the file, for any other connection to read.
  const std::int64_t before = platform::unix_now_ms();
  core_->hold_database_after_ingest();
  const std::string id = accepted(post("/v1/events", R"({"text":"held"})"), "pending_summary");
  // A connection of its own reads the file, without the database thread that is being held. It
  // sees committed data, which is what the test is about.
  auto reader = storage::sqlite::Connection::open(dir_.path() / storage::kDatabaseFileName);
  ASSERT_TRUE(reader) << reader.error().message();
  auto jobs_read = reader->query_row<std::int64_t>("SELECT COUNT(*) FROM jobs WHERE id=?1", id);
  auto noted = reader->query_optional<std::string>("SELECT value FROM meta WHERE key='source_last_received:hook'");
  // Reading ends and the thread is released before the results are asserted, because a failing
  // ASSERT leaves the test at once.
  reader->close();
  core_->release_database();
  ASSERT_TRUE(jobs_read) << jobs_read.error().message();
  EXPECT_EQ(*jobs_read, 1);
  ASSERT_TRUE(noted) << noted.error().message();
  ASSERT_TRUE(*noted) << "no last-received record beside the job";
  EXPECT_GE(std::stoll(**noted), before);
  EXPECT_LE(std::stoll(**noted), platform::unix_now_ms());
}

TEST_F(MessageEndpointsTest, AFailedLastReceivedWriteLeavesTheMessageStored) {
  // Both statements are blocked, since the record may be written by an insert or an update. ABORT
  // undoes the refused statement alone and leaves the surrounding transaction open, so the job,
  // event and receipt can still be committed.
  exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON meta WHEN NEW.key LIKE 'source_last_received:%' "
       "BEGIN SELECT RAISE(ABORT,'refused'); END;"
       "CREATE TRIGGER refuse_update BEFORE UPDATE ON meta WHEN NEW.key LIKE 'source_last_received:%' "
       "BEGIN SELECT RAISE(ABORT,'refused'); END;");
  const std::string id = accepted(post("/v1/speak", R"({"text":"kept"})", with_key("k")), "queued");
  EXPECT_EQ(job(id).text, "kept");
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM events WHERE source_id='hook'"), 1);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM receipts WHERE source_id='hook' AND key='k'"), 1);
  // A repeat answers the same job, and the record stays unwritten.
  EXPECT_EQ(accepted(post("/v1/speak", R"({"text":"kept"})", with_key("k")), "queued"), id);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM meta WHERE key LIKE 'source_last_received:%'"), 0);
  EXPECT_EQ(jobs(), 1);
}

TEST_F(MessageEndpointsTest, IdempotencyKeyGivesTheFirstJobAndRefusesOtherContent) {
  const std::string first = accepted(post("/v1/speak", R"({"text":"测试"})", with_key("k1")), "queued");
  EXPECT_EQ(accepted(post("/v1/speak", R"({"text":"测试"})", with_key("k1")), "queued"), first);
  auto conflict = post("/v1/speak", R"({"text":"别的"})", with_key("k1"));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, R"({"error":"IDEMPOTENCY_CONFLICT: 相同幂等键对应不同内容"})");
  // Without the header the event_id is the key; with it, the event_id is not.
  const std::string by_event = accepted(post("/v1/speak", R"({"text":"a","event_id":"e1"})"), "queued");
  EXPECT_EQ(accepted(post("/v1/speak", R"({"text":"a","event_id":"e1"})"), "queued"), by_event);
  EXPECT_NE(accepted(post("/v1/speak", R"({"text":"a","event_id":"e1"})", with_key("k2")), "queued"), by_event);
  // Six posts have made three jobs: one for k1, one for e1 and one for k2.
  EXPECT_EQ(jobs(), 3);

  // One byte over the limit. The refusal comes before anything is stored, so the count stays at 3.
  auto too_long = post("/v1/speak", R"({"text":"x"})", with_key(std::string(201, 'k')));
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body, error_body("Idempotency-Key must contain 1 to 200 bytes"));
  EXPECT_EQ(jobs(), 3);
}

TEST_F(MessageEndpointsTest, TextChoiceAndLength) {
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::optional<std::string> spoken;  // none: refused with the validation text
  };
  const std::string limit(10000, 'a');
  std::string wide;
  // Each of these is three bytes in UTF-8, so `wide` has 30,000 bytes but 10,000 characters: it
  // passes only if the limit counts characters.
  for (int i = 0; i < 10000; ++i) wide += "字";
  // For events the body comes before the text, and the title steps in when both are blank; white
  // space alone counts as blank. The rows with 10,000 and 10,001 characters mark the upper edge.
  const Case cases[] = {
      {"10000 characters", "/v1/speak", R"({"text":")" + limit + R"("})", limit},
      {"10001 characters", "/v1/speak", R"({"text":")" + limit + R"(a"})", std::nullopt},
      {"10000 wide characters", "/v1/events", R"({"text":")" + wide + R"("})", wide},
      {"speak never uses the body", "/v1/speak", R"({"body":"words"})", std::nullopt},
      {"event title when body and text are blank", "/v1/events", R"({"body":"  ","text":"","title":"Title"})",
       "Title"},
      {"event body first", "/v1/events", R"({"body":"Body","text":"Text"})", "Body"},
      {"blank", "/v1/events", R"({"text":" "})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = post(c.path, c.body);
    if (!c.spoken) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, error_body("VALIDATION: 文本须为 1 至 10000 字符"));
      continue;
    }
    const std::string id = accepted(reply, std::string(c.path) == "/v1/speak" ? "queued" : "");
    const domain::model::Job stored = job(id);
    // Compared inside EXPECT_TRUE so that a mismatch prints 40 bytes and not two texts of up to
    // 30,000.
    EXPECT_TRUE(stored.original_text == *c.spoken) << stored.original_text.substr(0, 40);
  }
}

TEST_F(MessageEndpointsTest, TimeToLive) {
  struct Case {
    const char* ttl;
    std::optional<std::int64_t> lifetime_ms;
  };
  // 1,000,000 s is more than eleven days and is cut to seven: 7 x 86,400,000 = 604,800,000 ms.
  // Zero expires at the moment of creation. Null means no expiry, unlike a missing key, which
  // gives one day. Within the range seconds become milliseconds: 60 gives 60,000.
  const Case cases[] = {{"1000000", 604'800'000}, {"0", 0}, {"null", std::nullopt}, {"60", 60'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ttl);
    const std::string id =
        accepted(post("/v1/speak", std::string(R"({"text":"t )") + c.ttl + R"(","ttl_seconds":)" + c.ttl + "}"),
                 "queued");
    const domain::model::Job stored = job(id);
    if (c.lifetime_ms) {
      ASSERT_TRUE(stored.expires_at);
      EXPECT_EQ(*stored.expires_at - stored.created_at, *c.lifetime_ms);
    } else {
      EXPECT_EQ(stored.expires_at, std::nullopt);
    }
  }
}

TEST_F(MessageEndpointsTest, BodyReaderRefusals) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::string body;
    int status;
    // The whole reply for 415 and 413; for the other statuses a prefix, as details of the error
    // follow it.
    std::string text_start;
  };
  // Null sends no Content-Type at all. The bearer token is there in either case, so that the
  // request gets past the gate and reaches the body reader.
  auto typed = [](const char* type) {
    auto headers = testing::bearer();
    if (type) headers.push_back({"Content-Type", type});
    return headers;
  };
  // The statuses separate the stages: 415 for the media type, 413 for the size, 400 for text that
  // is not JSON, 422 for JSON that does not fit the target, such as a null title or a repeated
  // key. 262,145 is one byte over the limit.
  const Case cases[] = {
      {"no content type", typed(nullptr), R"({"text":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/json", typed("text/json"), R"({"text":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"json suffix missing", typed("application/jsonx"), R"({"text":"a"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"too long", json_request(), std::string(262145, ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"not JSON", json_request(), "{text", 400, "Failed to parse the request body as JSON: "},
      {"trailing bytes", json_request(), R"({"text":"a"} x)", 400, "Failed to parse the request body as JSON: "},
      {"null title", json_request(), R"({"text":"a","title":null})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"negative ttl", json_request(), R"({"text":"a","ttl_seconds":-1})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"ttl as text", json_request(), R"({"text":"a","ttl_seconds":"abc"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"key twice", json_request(), R"({"text":"a","text":"b"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = post("/v1/events", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(reply.body.starts_with(c.text_start)) << reply.body;
    if (c.status == 415 || c.status == 413) {
      EXPECT_EQ(reply.body, c.text_start);
    }
  }
  EXPECT_EQ(jobs(), 0);
  // Media types of the JSON family pass; unknown keys are ignored.
  for (const char* type : {"application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json"}) {
    SCOPED_TRACE(type);
    accepted(post("/v1/speak", R"({"text":"a","extra":[1,{"x":null}],"mail_identity":"m"})", typed(type)),
             "queued");
  }
  // A body of exactly the limit is read.
  std::string padded = R"({"text":"a"})";
  // The JSON itself is 12 bytes, so 262,132 spaces bring the body to the limit. White space after
  // the value does not count as trailing bytes.
  padded.append(262144 - padded.size(), ' ');
  EXPECT_EQ(post("/v1/speak", padded).status, 202);
}

TEST_F(MessageEndpointsTest, ChunkedBodyBeyondTheLimitAndBodiesThatNoHandlerReads) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_));
  http::request<http::string_body> request(http::verb::post, "/v1/speak", 11);
  for (const Header& header : json_request()) request.insert(header.name, header.value);
  // Chunked, so no Content-Length announces the size: the limit has to take effect while the body
  // is read, 300,000 bytes against 262,144.
  request.body() = std::string(300000, ' ');
  request.chunked(true);
  boost::beast::error_code ec;
  // The outcome of the write is not checked, as the server may answer and close before it has
  // taken the whole body. The read below sets `ec` again, and that result counts.
  http::write(stream, request, ec);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(response.result_int(), 413u);
  EXPECT_EQ(response.body(), "Failed to buffer the request body: length limit exceeded");

  // A handler that reads no body answers whatever came with the request.
  auto health = testing::http_request(port_, http::verb::get, "/v1/health", testing::bearer(), std::string(300000, 'x'));
  EXPECT_EQ(health.status, 200);
  auto head = testing::http_request(port_, http::verb::head, "/v1/health", testing::bearer());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(jobs(), 0);
}

TEST_F(MessageEndpointsTest, AFullDiskIsTheServicesFailureForTheClientToRepeat) {
  auto& log = vurn::test::CapturedLog::get();
  // Takes the log lines gathered so far and keeps those that report a failed request, so each call
  // covers the time since the last. The first call below just clears what came earlier.
  auto failure_lines = [&log] {
    std::vector<std::string> found;
    for (std::string& line : log.take()) {
      if (line.find("API_REQUEST_FAILED") != std::string::npos) found.push_back(std::move(line));
    }
    return found;
  };
  failure_lines();
  // A refusal of the client's own input is not the service's failure.
  auto invalid = post("/v1/speak", R"({"text":""})");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.retry_after, "");
  EXPECT_EQ(failure_lines(), std::vector<std::string>{});

  // The database file may grow no further: the job's text needs new pages.
  exec("PRAGMA max_page_count=" + std::to_string(query<std::int64_t>("PRAGMA page_count")));
  std::string text;
  // 3,000 characters are within the limit of 10,000, so validation lets the text through; its
  // 9,000 bytes are what the file has no room for.
  for (int i = 0; i < 3000; ++i) text += "满";
  for (const char* route : {"/v1/events", "/v1/speak"}) {
    SCOPED_TRACE(route);
    auto refused = post(route, R"({"text":")" + text + R"("})");
    EXPECT_EQ(refused.status, 503);
    // The 503 tells the client when to try again, while the 400 above carried no such header.
    EXPECT_EQ(refused.retry_after, std::to_string(kRetryAfterSeconds));
    EXPECT_EQ(refused.body, error_body("database or disk is full"));
    EXPECT_EQ(failure_lines(), std::vector<std::string>{"vurn_desktop_lib::integrations::api API_REQUEST_FAILED; "
                                                        "route=" + std::string(route) + " category=storage"});
  }
  EXPECT_EQ(jobs(), 0);
}

}  // namespace
}  // namespace vurn::integrations::api
