/*
 * Refuses a rule's script at the first check that fails, going from the path and the file found
 * there to the arguments and the time limit.
 */
#include "integrations/automation/script_check.h"

#include <filesystem>

#include "platform/process/script_file.h"

namespace vurn::integrations::automation {

Result<void> validate_automation_script(const domain::model::AutomationRule& rule) {
  // A relative path would be looked up from the service's current directory.
  if (!std::filesystem::path(rule.executable).is_absolute()) return fail(kScriptPathRequiredText);
  const platform::ScriptFileFacts facts = platform::script_file_facts(rule.executable);
  if (!facts.exists) return fail(kScriptMissingText);
  // Comes before the regular-file test, which a folder would fail too, but with a less fitting
  // text.
  if (facts.directory) return fail(kScriptIsFolderText);
  if (!facts.regular || !facts.user_executable) return fail(kScriptNotExecutableText);
  if (rule.args.size() > kMaxScriptArguments) return fail(kScriptArgumentsText);
  for (const std::string& arg : rule.args) {
    if (arg.size() > kMaxScriptArgumentBytes) return fail(kScriptArgumentsText);
  }
  if (rule.timeout_seconds < 1 || rule.timeout_seconds > kMaxScriptTimeoutSeconds) return fail(kScriptTimeoutText);
  return {};
}

}  // namespace vurn::integrations::automation
