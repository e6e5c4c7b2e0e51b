/*
 * Fingerprints an automation rule through its JSON form and checks a rule's fields before a save.
 */
#include "domain/model/automation.h"

#include <algorithm>

#include "domain/content/utf8_text.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {

Result<std::string> automation_rule_version(const AutomationRule& rule) {
  json::Value value = json::to_value(rule);
  if (!value.is_object()) return fail("Invalid rule");
  // Revision 0 thus hashes like a rule without the key, while any other revision is part of the
  // version.
  if (rule.revision == 0) value.as_object().erase("revision");
  return operation::config_fingerprint("automation.rule", value);
}

Result<void> validate_automation_rule(const AutomationRule& rule) {
  const bool known_trigger =
      std::find(kAutomationTriggers.begin(), kAutomationTriggers.end(), rule.trigger) !=
      kAutomationTriggers.end();
  // Trimming only serves the blank test; the stored name keeps its spaces.
  if (content::trim(rule.name).empty() || !known_trigger || !rule.executable.starts_with('/') ||
      rule.timeout_seconds < 1 || rule.timeout_seconds > 120) {
    return fail("请填写名称、有效事件、脚本绝对路径和 1–120 秒超时");
  }
  return {};
}

}  // namespace vurn::domain::model
