#pragma once
// A job whose AI summary attempt "attempt-1" runs on input "input-1", with a
// translation key, for the content-store tests on a real service database.

#include "domain/model/source.h"
#include "storage/stores/jobs/job_fixture.h"

#include <string>

namespace vurn::storage::db_content::content_testing {

inline constexpr std::int64_t kNow = 1'781'524'800'000;

inline domain::model::Job summary_job(std::string id) {
  domain::model::Job job = db_jobs::job_testing::make_job(std::move(id), "pending_summary");
  job.summary_retry.attempt_id = "attempt-1";
  job.content.input_key = "input-1";
  job.content.translation_key = "translation-1";
  return job;
}

class ContentStoreTest : public db_jobs::job_testing::JobStoreTest {
 protected:
  // A sender-only notification source.
  void add_sender_only_source(const std::string& id) {
    domain::model::Source source;
    source.id = id;
    source.name = "Chat";
    source.kind = "notification";
    source.enabled = true;
    source.sensitivity = "normal";
    source.config = domain::json::Object{{"sender_only", domain::json::Value(true)}};
    auto added = db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, domain::json::to_text(source));
    ASSERT_TRUE(added.has_value()) << added.error().message();
  }
  std::int64_t count(const std::string& sql) {
    auto n = db().query_row<std::int64_t>(sql);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
    return n.value_or(-1);
  }
};

}  // namespace vurn::storage::db_content::content_testing
