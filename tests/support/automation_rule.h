#pragma once
// An enabled automation rule that listens to every "message.received" (or
// another trigger), as the insert of its automations row, for tests that
// count dispatches.

#include "domain/json/record.h"
#include "domain/model/automation.h"

#include <string>

namespace vurn::test {

inline std::string message_rule_row(const std::string& id = "r1", const std::string& trigger = "message.received") {
  domain::model::AutomationRule rule;
  rule.revision = 1;
  rule.id = id;
  rule.name = "on message";
  rule.trigger = trigger;
  rule.enabled = true;
  rule.executable = "/bin/true";
  rule.timeout_seconds = 5;
  return "INSERT INTO automations VALUES('" + id + "','" + domain::json::to_text(rule) + "')";
}

}  // namespace vurn::test
