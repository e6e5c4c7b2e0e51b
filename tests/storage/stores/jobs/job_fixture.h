#pragma once
// Jobs for the job-store tests: a queued "speak" job with a text and times,
// the row helpers that store it and read its stored JSON back, and a job that
// announces a mail.

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "storage/stores/jobs/save_job.h"
#include "support/service_connection_fixture.h"
#include "support/test_job.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage::db_jobs::job_testing {

inline domain::model::Job make_job(std::string id, std::string status = "queued") {
  domain::model::Job job = vurn::testing::test_job(std::move(id), std::move(status), "speak");
  job.text = "hello";
  job.created_at = 100;
  job.updated_at = 100;
  job.ready_at = 200;
  return job;
}

class JobStoreTest : public db_fixture::ServiceConnectionTest {
 protected:
  void store(const domain::model::Job& job) {
    auto saved = save_job(db(), job);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }
  std::string data(const std::string& id) {
    auto text = db().query_row<std::string>("SELECT data FROM jobs WHERE id=?1", id);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }
  // A stored event job announcing one mail: its event "ev-" + id with the
  // mail's key, and the mail's ledger row.
  domain::model::Job mail_job(const std::string& id, const std::string& status, const std::string& key,
                              std::int64_t created) {
    domain::model::EventRecord event;
    event.id = "ev-" + id;
    event.source_id = "src";
    event.source_kind = "mail";
    event.mail_identity = key;
    event.priority = "normal";
    event.sensitivity = "normal";
    EXPECT_TRUE(db().execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,'src',0,?2)", event.id,
                             domain::json::to_text(event))
                    .has_value());
    EXPECT_TRUE(db().execute("INSERT OR IGNORE INTO mail_ledger(key,account,mailbox,uid_validity,uid) "
                             "VALUES(?1,'a','INBOX',1,?2)",
                             key, created)
                    .has_value());
    domain::model::Job job = make_job(id, status);
    job.kind = "event";
    job.created_at = created;
    job.event_ids = {event.id};
    store(job);
    return job;
  }
  domain::model::Job stored(const std::string& id) {
    auto job = domain::json::from_text<domain::model::Job>(data(id));
    EXPECT_TRUE(job.has_value());
    return job.value_or(domain::model::Job{});
  }
};

}  // namespace vurn::storage::db_jobs::job_testing
