/*
 * Builds the compact JSON text of the backup manifest and of the plan record, indents it through
 * the shared pretty printer where asked, and reads plans back; no files are touched.
 */
#include "cli/offline_records.h"

#include "domain/json/text_writer.h"

namespace vurn::cli {

namespace json = domain::json;

Result<std::string> write_backup_manifest(std::uint64_t schema, std::int64_t created_at, const json::Array& files) {
  std::string compact = "{\"schema\":" + std::to_string(schema) + ",\"created_at\":" + std::to_string(created_at) +
                        ",\"files\":" + json::to_text(json::Value(files)) + "}";
  return json::pretty_text(compact);
}

std::string write_installation_plan(const InstallationPlan& plan, bool pretty) {
  std::string compact = json::to_text(plan);
  return pretty ? json::pretty_text(compact) : compact;
}

Result<InstallationPlan> read_installation_plan(std::string_view text) {
  return json::from_text<InstallationPlan>(text);
}

// An absent state and other text both give no value; the comparison is exact, so "Ready" fails it.
std::optional<std::string> ready_state(const std::optional<std::string>& state) {
  if (state && *state == "ready") return state;
  return std::nullopt;
}

}  // namespace vurn::cli
