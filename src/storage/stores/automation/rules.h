#pragma once
// Saving and deleting automation rules under their configuration revision
// (kind "automation_rule"): a save that changes a rule, and every delete,
// raise the revision by one and cancel the rule's dispatches that have not
// started; a save that changes nothing keeps it. One database job each.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/model/automation.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_automation {

// The rule as stored, its revision set. With `expected_revision` a different
// stored revision is the conflict text and nothing is written; with
// `operation_id` the rule is recorded as that operation's result.
[[nodiscard]] boost::asio::awaitable<Result<domain::model::AutomationRule>> save_automation_rule(
    const Database& db, domain::model::AutomationRule rule, std::optional<std::uint64_t> expected_revision,
    std::optional<std::string> operation_id);

// Succeeds also when no rule has the id; the revision is raised either way
// and the rule's runs stay.
[[nodiscard]] boost::asio::awaitable<Result<void>> delete_automation_rule(
    const Database& db, std::string rule_id, std::optional<std::uint64_t> expected_revision);

// The bodies, each in a transaction of its own.
[[nodiscard]] Result<domain::model::AutomationRule> save_automation_rule_body(
    sqlite::Connection& connection, domain::model::AutomationRule rule, std::optional<std::uint64_t> expected_revision,
    const std::optional<std::string>& operation_id);
[[nodiscard]] Result<void> delete_automation_rule_body(sqlite::Connection& connection, const std::string& rule_id,
                                                       std::optional<std::uint64_t> expected_revision);

}  // namespace vurn::storage::db_automation
