/*
 * Turns one trigger event into queued work for the rules that listen to it. The payload is
 * serialized once, then each matching rule gets a dispatch row, a control operation, a run record
 * and resource links, tied together by one random id. The dispatch row goes in first, because its
 * uniqueness constraint decides whether the other rows are written. An error returns at once and
 * leaves earlier inserts to the caller's transaction, so the caller must not commit after a
 * failure.
 */
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/automation/records.h"

#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/automation.h"
#include "domain/operation/fingerprint.h"
#include "platform/protection/random_uuid.h"
#include "storage/stores/operations/resources.h"

namespace vurn::storage::db_automation {
namespace {

using domain::model::AutomationRule;
using domain::model::AutomationRun;
namespace json = domain::json;

bool matches(const AutomationRule& rule, std::string_view trigger, const std::optional<std::string>& source_id) {
  if (!rule.enabled || rule.trigger != trigger) return false;
  // A rule without a source accepts an event from any source or from none. A rule bound to source
  // "a" accepts an event from "a", but neither one from "b" nor one that names no source.
  return !rule.source_id || (source_id && *rule.source_id == *source_id);
}

// Lower-case hex SHA-256 of ["event_id","rule_id","rule_version"] as compact JSON.
std::string request_key(std::string_view event_id, std::string_view rule_id, std::string_view version) {
  json::Array parts;
  parts.emplace_back(std::string(event_id));
  parts.emplace_back(std::string(rule_id));
  parts.emplace_back(std::string(version));
  return domain::operation::sha256_hex(json::to_text(json::Value(std::move(parts))));
}

Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace

Result<void> enqueue_automation_dispatches(sqlite::Connection& connection, std::string_view event_id,
                                           std::string_view trigger, const std::optional<std::string>& source_id,
                                           json::Value data) {
  std::optional<std::string> target_job;
  // This has to be read before data is moved into the payload below. A job_id that is absent or
  // not a string just means no "target" resource is recorded.
  if (const json::Value* job_id = data.find("job_id"); job_id && job_id->is_string()) {
    target_job = job_id->as_string();
  }
  json::Object payload_object;
  payload_object.insert_or_assign("data", std::move(data));
  payload_object.insert_or_assign("event", json::Value(std::string(trigger)));
  // An event without a source stores an explicit JSON null. The claim tests for a string here, so
  // null makes it skip the source check.
  payload_object.insert_or_assign("source_id", source_id ? json::Value(*source_id) : json::Value());
  const std::string payload = json::to_text(json::Value(std::move(payload_object)));

  auto rules = read_automations(connection);
  if (!rules) return std::unexpected(rules.error());
  for (const AutomationRule& rule : *rules) {
    if (!matches(rule, trigger, source_id)) continue;
    // The version is worked out from the rule as read now and becomes part of the uniqueness key,
    // so an event seen again after the rule's version has changed queues a new dispatch.
    auto version = domain::model::automation_rule_version(rule);
    if (!version) return std::unexpected(version.error());
    auto id = platform::random_uuid_v4();
    if (!id) return fail("Secure random source unavailable");
    auto inserted = connection.execute(
        "INSERT OR IGNORE INTO automation_dispatches(id,event_id,rule_id,rule_version,rule_json,payload_json) "
        "VALUES(?1,?2,?3,?4,?5,?6)",
        *id, event_id, rule.id, *version, json::to_text(rule), payload);
    if (!inserted) return std::unexpected(inserted.error());
    // The triple of event, rule and version is already queued, and the first insert brought its
    // operation and run record with it. For example, enqueueing event e1 twice for rule r1 at
    // version v1 inserts 1 row, then 0, and the second pass adds nothing. The freshly drawn id is
    // simply dropped.
    if (*inserted == 0) continue;

    const std::int64_t now = connection.clock().now_ms();
    // The values are positional with no column list, so they must match the column order and count
    // of control_operations. The last two columns both receive the same time.
    if (auto ok = done(connection.execute(
            "INSERT INTO control_operations VALUES(?1,'automation',?2,'automation.run',?3,'accepted',?4,?4)", *id,
            request_key(event_id, rule.id, *version), *version, now));
        !ok) {
      return ok;
    }
    AutomationRun run;
    run.id = *id;
    run.operation_id = *id;
    run.state = std::string(domain::model::kRunAccepted);
    run.event_id = std::string(event_id);
    run.rule_version = *version;
    run.rule_id = rule.id;
    run.rule_name = rule.name;
    run.event = std::string(trigger);
    run.started_at = now;
    // The time is stored twice: as a column, which orders and pages the run lists, and as
    // started_at inside the JSON, which a claim later overwrites.
    if (auto ok = done(connection.execute("INSERT INTO automation_runs VALUES(?1,?2,?3)", *id, now,
                                          json::to_text(run)));
        !ok) {
      return ok;
    }
    if (auto ok = db_operations::record_operation_resource(connection, *id, "automation_run", *id, "created"); !ok) {
      return ok;
    }
    if (target_job) {
      if (auto ok = db_operations::record_operation_resource(connection, *id, "job", *target_job, "target"); !ok) {
        return ok;
      }
    }
  }
  return {};
}

}  // namespace vurn::storage::db_automation
