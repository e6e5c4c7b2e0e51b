#pragma once
// What the tests of a running service that speak typed texts share: the job
// a "submit_speech" answer names, a job's stored state as its database holds
// it, and the lock of the logind stand-in's session.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/sqlite/connection.h"

namespace vurn::testing {

// The "submit_speech" call of `text` under request key `key`.
inline std::vector<std::string> speech_call(const std::string& text) {
  namespace json = domain::json;
  return {"submit_speech", json::to_text(json::Value(json::Object{{"text", json::Value(text)}}))};
}

// The job id an answer of "submit_speech" names; else what the answers were.
inline std::string spoken_job_id(const std::vector<std::string>& answers) {
  if (answers.size() != 1 || !answers[0].starts_with("ok ")) return "refused: " + (answers.empty() ? "" : answers[0]);
  auto answer = domain::json::parse(answers[0].substr(3));
  const domain::json::Value* job = answer ? answer->find("value") : nullptr;
  const domain::json::Value* id = job != nullptr ? job->find("id") : nullptr;
  return id != nullptr && id->is_string() ? id->as_string() : "no id: " + answers[0];
}

// Job `id`'s status and wait reason in the database of `data_dir`, as
// "status|reason".
inline std::string stored_job_state(const std::string& data_dir, const std::string& id) {
  auto db = storage::sqlite::Connection::open(std::filesystem::path(data_dir) / "vurn.sqlite");
  if (!db) return "unreadable";
  auto row = db->query_row<std::string>(
      "SELECT json_extract(data,'$.status') || '|' || coalesce(json_extract(data,'$.wait_reason'),'') FROM jobs "
      "WHERE id=?1",
      id);
  return row ? *row : "missing";
}

// Sets the LockedHint of the logind stand-in's session c1; true once set.
inline bool set_session_locked(bool locked) {
  const std::string command =
      "gdbus call --system -d org.freedesktop.login1 -o /org/freedesktop/login1/session/c1 -m "
      "org.freedesktop.login1.Session.SetLockedHint " +
      std::string(locked ? "true" : "false") + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace vurn::testing
