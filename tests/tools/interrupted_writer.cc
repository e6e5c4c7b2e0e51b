// The process that a start-up recovery test kills with kill -9 in the middle
// of its work: it opens a data directory as the service does, leaves jobs
// playing, paused and synthesizing, one with an AI summary attempt in flight
// and one with reading points pending, prints "ready" once all of that is
// acknowledged, and waits to be killed.
//
//   interrupted_writer DIR NOW_MS

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "domain/model/job.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/jobs/summary_attempts.h"
#include "support/test_job.h"

namespace {

using vurn::Result;
using vurn::domain::model::Job;
using vurn::storage::Database;
using vurn::storage::sqlite::Connection;

int failed(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

Job job(std::string id, std::string status, std::string kind = "event") {
  Job j = vurn::testing::test_job(std::move(id), std::move(status), std::move(kind));
  j.title = "季度预算评审";
  j.text = "财务组发来预算评审纪要，请在周五前确认。";
  j.event_ids = {"e-" + j.id};
  return j;
}

std::vector<Job> interrupted_jobs(std::int64_t now) {
  Job playing = job("playing", "playing");
  playing.speech.parts = {{"第一段。", "k1", true}, {"第二段。", "k2", false}};
  playing.speech.next = 1;
  Job paused = job("paused", "paused");
  paused.wait_reason = "手动暂停";
  paused.speech.parts = {{"暂停的一段。", "k3", false}};
  Job synthesizing = job("synthesizing", "synthesizing", "speak");
  Job summarizing = job("summarizing", "pending_summary");  // its attempt is claimed below
  summarizing.text.clear();
  summarizing.ready_at = now - 1000;
  Job reading = job("reading", "completed");
  reading.content.reading.state = "pending";
  reading.content.reading.token = "reading-token";
  return {playing, paused, synthesizing, summarizing, reading};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return failed("usage: interrupted_writer DIR NOW_MS");
  const std::filesystem::path dir = argv[1];
  const std::int64_t now = std::stoll(argv[2]);
  auto runtime = vurn::runtime::Runtime::start(2);
  auto db = Database::open(dir);
  if (!runtime || !db) return failed("cannot open: " + (db ? std::string() : db.error().message()));
  auto body = [now](Connection& c) -> Result<void> {
    for (const Job& j : interrupted_jobs(now)) {
      if (auto saved = vurn::storage::db_jobs::save_job(c, j); !saved) return saved;
    }
    auto claimed = vurn::storage::db_jobs::claim_summary_attempt_body(c, "summarizing", {"e-summarizing"}, now - 1000);
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) return vurn::fail("the summary attempt was not claimed");
    return {};
  };
  auto written = (*runtime)->block_on(db->call(std::move(body)));
  if (!written) return failed("write: " + written.error().message());
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();  // until killed
}
