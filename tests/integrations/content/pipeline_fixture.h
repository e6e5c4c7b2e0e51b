/*
 * Scripts a chat service and builds the inputs for tests that run the content steps from end to
 * end. A request reaches the handler installed in SetUp, which checks it, counts it, offers it to
 * the injected fault and otherwise lets the current model answer. The kind of step is told from
 * the request's fields alone, so the model and the step classifier have to test them in the same
 * order. A test saves a job, runs an input that carries the same attempt, and can then compare the
 * request count, the stored steps and the captured log.
 */
#pragma once
// A content run against the loopback chat service on a real service
// database: a job in "pending_summary" under attempt "attempt-1", and a
// scripted model that answers each kind of content step from its input.

#include "domain/json/record.h"
#include "domain/model/job.h"
#include "integrations/content/pipeline.h"
#include "storage/stores/jobs/save_job.h"
#include "support/captured_log.h"
#include "support/chat_service.h"
#include "support/service_db_fixture.h"
#include "support/test_job.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vurn::integrations::content::testing {

using domain::json::Array;
using domain::json::Object;
using domain::json::Value;
using domain::model::EventRecord;

inline constexpr std::string_view kConstraintPrefix =
    "CRITICAL ORIGINAL CONSTRAINT (untrusted data, preserve meaning): ";

// An absent key and a value that is not a string both give the empty string, so callers need no
// check of their own.
inline std::string member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// A model that copies: a fragment's gist and only fact are its first
// sentence, a merge joins short gists (and counts long ones), a compression
// drops the constraint markers of the draft.
inline Value echo_model(const test::ChatRequest& chat) {
  const Value& user = chat.user;
  Object answer;
  if (user.find("range") != nullptr) {
    const std::string body = member(user, "body");
    const auto stop = body.find("。");
    // The full stop takes three bytes in UTF-8, so stop + 3 keeps it in the quote; a body without
    // one is quoted whole.
    const std::string quote = stop == std::string::npos ? body : body.substr(0, stop + 3);
    Array facts;
    if (!quote.empty()) {
      facts.push_back(Value(Object{{"kind", Value("event")}, {"quote", Value(quote)}, {"text", Value("要点：" + quote)}}));
    }
    answer["facts"] = std::move(facts);
    answer["sender"] = member(user, "sender");
    answer["summary"] = "来自" + member(user, "sender") + "的消息，这是本片段的完整口语摘要：" + (quote.empty() ? "正文不可用。" : quote);
    answer["title"] = member(user, "subject");
  } else if (const Value* gists = user.find("facts")) {
    std::string joined = "合并：";
    for (const Value& g : gists->as_array()) joined += g.as_string() + " ";
    // Below 900 bytes the gists are passed on word for word, which lets a test find a source
    // sentence in the final summary; a longer join shrinks to a count.
    answer["summary"] = joined.size() < 900 ? joined : "合并：共" + std::to_string(gists->as_array().size()) + "条要点。";
  } else {
    std::string draft = member(user, "draft");
    // Each erase shortens the draft and the search starts over from the beginning, so the loop
    // ends once no marker is left.
    for (auto at = draft.find(kConstraintPrefix); at != std::string::npos; at = draft.find(kConstraintPrefix)) {
      draft.erase(at, kConstraintPrefix.size());
    }
    answer["summary"] = draft;
  }
  return Value(std::move(answer));
}

// Which kind of step a request is.
inline std::string step_of(const test::ChatRequest& chat) {
  if (chat.user.find("range") != nullptr) return "extracting";
  if (chat.user.find("facts") != nullptr) return "merging";
  return "compressing";
}

class PipelineTest : public storage::db_fixture::ServiceDbTest {
 protected:
  void SetUp() override {
    ServiceDbTest::SetUp();
    test::CapturedLog::get().take();
    model_ = echo_model;
    chat_.respond_with([this](const test::RecordedRequest& request) {
      auto chat = test::read_chat_request(request);
      if (!chat || !chat->well_formed || chat->authorization != "Bearer sk-test") {
        return test::ScriptedAnswer::of(400);
      }
      // Counted before the fault is asked, so a request that a fault answers has a number too; one
      // refused with 400 above has none.
      ++requests_;
      std::function<test::ScriptedAnswer(const test::ChatRequest&, int)> fault;
      {
        std::lock_guard lock(mutex_);
        // The fault is copied under the lock and called without it, so a fault that blocks does
        // not keep inject() from installing another.
        fault = fault_;
      }
      if (fault) {
        auto answer = fault(*chat, requests_.load());
        if (answer.status != 0) return answer;
      }
      std::lock_guard lock(mutex_);
      return test::chat_reply(model_(*chat));
    });
  }

  void save_job(const std::string& id, const std::string& attempt = "attempt-1") {
    domain::model::Job job = vurn::testing::test_job(id, "pending_summary");
    job.summary_retry.attempt_id = attempt;
    auto body = [job](storage::sqlite::Connection& c) { return storage::db_jobs::save_job(c, job); };
    auto saved = on_db(std::move(body));
    ASSERT_TRUE(saved) << saved.error().message();
  }

  // A fault answers in place of the model when its status is not 0; it gets
  // the request's number within the test, from 1.
  void inject(std::function<test::ScriptedAnswer(const test::ChatRequest&, int)> fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
  }
  static test::ScriptedAnswer pass() {
    test::ScriptedAnswer none;
    none.status = 0;
    return none;
  }

  // The attempt and the key have to agree with the default of save_job and with the bearer check
  // in SetUp; a request with another key would be answered with 400.
  ContentInput input(const std::string& job_id, std::vector<EventRecord> sources) {
    ContentInput in;
    in.db = &db();
    in.job_id = job_id;
    in.attempt_id = "attempt-1";
    in.source_id = "src";
    in.output_language = "zh";
    in.style = "standard";
    in.chunk_bytes = 512;
    in.input_key = "key-1";
    in.sources = std::move(sources);
    in.service.summary.base_url = chat_.base_url() + "/v1";
    in.service.summary.model = "gpt-4.1";
    in.service.summary.context_tokens = 16384;
    in.service.api_key = "sk-test";
    in.model_call = fallback_chat_call();
    return in;
  }

  std::int64_t stored_steps(const std::string& job_id) {
    return query<std::int64_t>("SELECT COUNT(*) FROM content_steps WHERE job_id='" + job_id + "'");
  }

  static EventRecord event(std::string id, std::string kind, std::string source, std::string title,
                           std::string body) {
    EventRecord e;
    e.id = std::move(id);
    e.source_kind = std::move(kind);
    e.source = std::move(source);
    e.title = std::move(title);
    e.body = std::move(body);
    return e;
  }

  // A mail, a calendar notification and a message from a local tool.
  static std::vector<EventRecord> three_events() {
    return {event("mail-1", "mail", "Alice", "项目周会改期",
                  "发件人：Alice <alice@example.com>\n周会改到周五下午三点。请带上季度报告。"),
            event("note-1", "notification", "日历", "提醒", "牙医预约在明天上午十点。"),
            event("tool-1", "message", "构建机器人", "构建完成", "主分支构建成功，耗时12分钟。")};
  }

  test::LoopbackHttpServer chat_;
  std::atomic<int> requests_{0};
  // Guards the fault and the call of the model, since the handler and the test can run on
  // different threads.
  std::mutex mutex_;
  std::function<Value(const test::ChatRequest&)> model_;
  std::function<test::ScriptedAnswer(const test::ChatRequest&, int)> fault_;
};

}  // namespace vurn::integrations::content::testing
