#pragma once
// An enabled automation rule that listens to every "message.received", as
// the row text of the automations table, for tests that count dispatches.

#include "domain/json/record.h"
#include "domain/model/automation.h"

#include <string>

namespace vurn::test {

inline std::string message_rule_row(const std::string& id = "r1") {
  domain::model::AutomationRule rule;
  rule.revision = 1;
  rule.id = id;
  rule.name = "on message";
  rule.trigger = "message.received";
  rule.enabled = true;
  rule.executable = "/bin/true";
  rule.timeout_seconds = 5;
  return "INSERT INTO automations VALUES('" + id + "','" + domain::json::to_text(rule) + "')";
}

}  // namespace vurn::test
