// Plays the service for the script runner's tests, so that they can kill
// it with kill -9 mid-run:
//   script_runner_child SCRIPT   runs SCRIPT as an automation script with a
//                                60 s limit; prints its exit code when it ends

#include <cstdio>

#include "integrations/automation/script_runner.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: script_runner_child SCRIPT\n");
    return 2;
  }
  namespace json = vurn::domain::json;
  vurn::domain::model::AutomationRule rule;
  rule.id = "r";
  rule.name = "r";
  rule.trigger = "message.received";
  rule.enabled = true;
  rule.executable = argv[1];
  rule.timeout_seconds = 60;
  json::Value payload(json::Object{{"data", json::Value(json::Object{})},
                                   {"event", json::Value(std::string("message.received"))},
                                   {"source_id", json::Value()}});
  auto runtime = vurn::runtime::Runtime::start(2);
  if (!runtime) return 1;
  auto ran = (*runtime)->block_on(vurn::integrations::automation::run_automation_script(payload, rule));
  if (!ran) {
    std::printf("%s\n", ran.error().message().c_str());
    return 1;
  }
  std::printf("%d\n", ran->exit_code.value_or(-1));
  return 0;
}
