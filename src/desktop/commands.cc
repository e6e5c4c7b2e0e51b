/*
 * Takes a page call by name, decodes its arguments and starts the body that answers it.
 * handle_command looks the name up in kCommands and wraps the JSON in a CommandArgs. It then
 * either runs the one synchronous command in place or picks a body and hands run_command to the
 * spawner, which replies once the body has finished. Bodies fetch their members through the
 * CommandArgs readers: required finds the member, a typed reader checks its kind, and optional_of
 * lets absent or null through before it calls the same strict reader. The table is constant, and
 * no state is kept between calls.
 */
#include "desktop/commands.h"

#include <array>
#include <utility>

#include "desktop/agent_control.h"
#include "desktop/commands/bodies.h"
#include "desktop/mcp_setup.h"

namespace vurn::desktop {

namespace {

// report_operation_failure's body, the one synchronous command.
constexpr OperationFailureBody kReportOperationFailure = &commands::report_operation_failure;

// Forwarded under their own name, under another control method, then the
// local ones. A null body is a command of this build without its body.
constexpr std::array<CommandEntry, 81> kCommands{{
    {"get_mail_original", nullptr},
    {"get_mail_review_body", nullptr},
    {"get_mail_review_items", nullptr},
    {"reuse_mail_review_results", nullptr},
    {"get_mail_reviews", nullptr},
    {"replay_mail_review_summary", nullptr},
    {"enqueue_mail_review_summary", nullptr},
    {"start_mail_review", nullptr},
    {"plan_mail_review", nullptr},
    {"mail_setup", nullptr},
    {"save_sms_topics", nullptr},
    {"get_available_voices", nullptr},
    {"get_output_devices", nullptr},
    {"clear_history", nullptr},
    {"delete_automation", nullptr},
    {"save_automation", nullptr},
    {"test_connection", nullptr},
    {"get_camera_devices", nullptr},
    {"get_permissions", nullptr},
    {"submit_sample", nullptr},
    {"recheck_notifications", nullptr},
    {"save_notification_apps", nullptr},
    {"get_automation_runs", nullptr},
    {"get_notification_apps", nullptr},
    {"unlock_history_face", nullptr},
    {"lock_history", nullptr},
    {"unlock_history", nullptr},
    {"configure_history_password", nullptr},
    {"check_and_speak", nullptr},
    {"set_muted", nullptr},
    {"migrate_legacy_credentials", nullptr},
    {"adopt_legacy_theme", nullptr},
    {"clear_environment_override", nullptr},
    {"remove_secret", nullptr},
    {"cancel_mail_review", nullptr},
    {"prepare_reading_points", nullptr},
    {"get_summary_evidence", nullptr},
    {"retry_full_translation", nullptr},
    {"recover_mail_summary", nullptr},
    {"presence_action", nullptr},
    {"player_action", nullptr},
    {"job_action", nullptr},
    {"update_reminder_plan", nullptr},
    {"reminder_plan_action", nullptr},
    {"create_reminder_batch", nullptr},
    {"preview_reminders_from_text", nullptr},
    {"preview_reminder_batch", nullptr},
    {"get_reminder_plans", nullptr},
    {"get_reminders", nullptr},
    {"create_reminder", nullptr},
    {"submit_speech", nullptr},
    {"delete_source", nullptr},
    {"get_source_token", nullptr},
    {"rotate_source_token", nullptr},
    {"save_source", nullptr},
    {"recheck_sms", nullptr},
    {"create_source", nullptr},
    {"authorize_secret", nullptr},
    {"save_secret", nullptr},
    {"update_settings", nullptr},
    {"stop_camera_preview", nullptr},
    {"get_automation_run", nullptr},
    {"get_message_text", nullptr},
    {"get_message_events", nullptr},
    {"get_message_detail", nullptr},
    {"get_messages", nullptr},
    {"remove_secret_revision", nullptr},
    {"save_secret_revision", nullptr},
    {"get_snapshot", nullptr},
    {"start_camera_preview", nullptr},
    {"get_camera_frame", nullptr},
    {"set_dock_preference", nullptr},
    {"open_external_link", nullptr},
    {"paste_into_key_field", nullptr},
    {"choose_script", nullptr},
    {"open_config_folder", nullptr},
    {"open_logs_folder", nullptr},
    {"open_minimax_console", nullptr},
    {"manage_mcp", &manage_mcp_command},
    {"agent_control", &agent_control_command},
    {"report_operation_failure", nullptr},
}};

}  // namespace

// The span refers to static data, so it and its entries stay valid for the whole run of the
// program.
std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  // The shortest name in the table is set_muted with 9 characters; the longest, such as
  // preview_reminders_from_text, have 27. A name outside these bounds that is added to the table
  // is not found until they are widened.
  if (name.size() < 9 || name.size() > 27) return nullptr;
  for (const CommandEntry& entry : kCommands) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string command_not_found_text(std::string_view name) {
  return "Command `" + std::string(name) + "` not found";
}

namespace {

// The parameters are taken by value because the task may run after handle_command has returned,
// when references to the caller's objects would dangle.
boost::asio::awaitable<void> run_command(CommandBody body, CommandContext context, CommandArgs args,
                                         CommandReply reply) {
  // Reached when neither the table nor find_body has a body for the name. The call still gets its
  // one answer, an error, from the started task.
  if (!body) {
    reply(fail(std::string(kCommandUnavailableText)));
    co_return;
  }
  // The awaitable gets a name before it is awaited, for the g++ 12 reason given in commands::send;
  // do not fold these two lines into one.
  auto answer_task = body(std::move(context), std::move(args));
  CommandAnswer answer = co_await std::move(answer_task);
  reply(std::move(answer));
}

}  // namespace

// On false the reply has not been called, so the caller still owes the page an answer.
bool handle_command(std::string_view name, json::Value arguments, CommandReply reply, const CommandContext& context,
                    const CommandSpawner& spawn) {
  const CommandEntry* entry = find_command(name);
  if (!entry) return false;
  // The arguments are moved into args here and must not be read from the parameter below. The
  // command name is copied from the table and appears in every argument error.
  CommandArgs args(std::string(entry->name), std::move(arguments));
  // This command must be caught before the body lookup: its table entry is null and its body has
  // another signature, so it would not fit into run_command.
  if (entry->name == "report_operation_failure") {
    // operation is decoded before category, so a call that lacks both is told about operation
    // alone.
    auto operation = args.text("operation");
    if (!operation) {
      reply(std::unexpected(operation.error()));
      return true;
    }
    auto category = args.text("category");
    if (!category) {
      reply(std::unexpected(category.error()));
      return true;
    }
    kReportOperationFailure(*operation, *category);
    // The body returns nothing, so a null JSON value stands for success.
    reply(json::Value());
    return true;
  }
  // A body in the table wins, which is the case for manage_mcp and agent_control. Other names go
  // to find_body, and a null result is passed on for run_command to answer.
  CommandBody body = entry->body ? entry->body : commands::find_body(entry->name);
  // The context is copied into the task, so its shared pointers keep the client and the host alive
  // while the task holds them.
  spawn(run_command(body, context, std::move(args), std::move(reply)));
  return true;
}

// Arguments.

const json::Value* CommandArgs::member(std::string_view key) const { return arguments_.find(key); }

// For key "id" of delete_source and the reason "missing required key" the text is: Invalid
// argument `id` of command `delete_source`: missing required key.
Error CommandArgs::argument_error(std::string_view key, std::string_view why) const {
  return Error("Invalid argument `" + std::string(key) + "` of command `" + command_ + "`: " + std::string(why));
}

namespace {

// The three number kinds share one wording, so a refused -1 and a refused 1.5 both read as "a
// number".
const char* kind_name(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::kNull: return "null";
    case json::Value::Kind::kBool: return "a boolean";
    case json::Value::Kind::kUnsigned:
    case json::Value::Kind::kSigned:
    case json::Value::Kind::kFloat: return "a number";
    case json::Value::Kind::kString: return "a string";
    case json::Value::Kind::kArray: return "an array";
    case json::Value::Kind::kObject: return "an object";
  }
  // The listed kinds all return above; this covers the path after the switch.
  return "a value";
}

// With "a string" wanted and the number 5 given, this yields "expected a string, found a number".
std::string expected(const char* wanted, const json::Value& got) {
  return std::string("expected ") + wanted + ", found " + kind_name(got);
}

}  // namespace

// The pointer refers into arguments_ and is valid only while this CommandArgs lives, so the
// readers below copy from it before they return. A member that is present but null counts as
// found; the typed readers then refuse it by its kind.
Result<const json::Value*> CommandArgs::required(std::string_view key) const {
  // Null arguments pass this test, so a call without arguments goes on to the member lookup and is
  // not refused for its type.
  if (!arguments_.is_object() && !arguments_.is_null()) {
    return std::unexpected(argument_error(key, "arguments are not an object"));
  }
  const json::Value* found = member(key);
  if (!found) return std::unexpected(argument_error(key, "missing required key"));
  return found;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  // Only the kind is checked: an empty string is accepted, and a body that needs content has to
  // test for it.
  if (!found->is_string()) return std::unexpected(argument_error(key, expected("a string", *found)));
  return found->as_string();
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  if (!found->is_bool()) return std::unexpected(argument_error(key, expected("a boolean", *found)));
  return found->as_bool();
}

Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  // Nothing is converted: -1 and the float 2.0 are both refused, although the error then says only
  // "found a number".
  if (found->kind() != json::Value::Kind::kUnsigned) {
    return std::unexpected(argument_error(key, expected("an unsigned integer", *found)));
  }
  return found->as_unsigned();
}

Result<std::int64_t> CommandArgs::integer(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  if (found->kind() == json::Value::Kind::kSigned) return found->as_signed();
  // A whole number may be held as either integer kind, so an unsigned one is taken up to
  // 9223372036854775807. The next number, 9223372036854775808, does not fit the signed type and
  // falls through to the error.
  if (found->kind() == json::Value::Kind::kUnsigned &&
      found->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(found->as_unsigned());
  }
  return std::unexpected(argument_error(key, expected("an integer", *found)));
}

Result<json::Value> CommandArgs::object(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  if (!found->is_object()) return std::unexpected(argument_error(key, expected("an object", *found)));
  return *found;
}

// Checks the outer kind only; elements of any kind are let through, and the caller has to check
// them.
Result<json::Value> CommandArgs::array(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  if (!found->is_array()) return std::unexpected(argument_error(key, expected("an array", *found)));
  return *found;
}

Result<json::Value> CommandArgs::value(std::string_view key) const {
  auto required_member = required(key);
  if (!required_member) return std::unexpected(required_member.error());
  const json::Value* found = *required_member;
  return *found;
}


namespace {

// `required` points to the strict reader of the same kind, so a wrong kind gives the same error
// text in both forms. T appears only in the return type and must be named by the caller.
template <class T, class Required>
Result<std::optional<T>> optional_of(const CommandArgs& args, std::string_view key, Required required) {
  const json::Value* found = args.all().find(key);
  // Null has to be caught before the strict reader, which would refuse it as a wrong kind. The
  // empty optional is a success, so callers test the Result first and the optional second.
  if (!found || found->is_null()) return std::optional<T>();
  auto value = (args.*required)(key);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

}  // namespace

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  return optional_of<std::string>(*this, key, &CommandArgs::text);
}
// A given false comes back as an optional that holds false, so test for presence before reading
// the value.
Result<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
  return optional_of<bool>(*this, key, &CommandArgs::boolean);
}
Result<std::optional<std::uint64_t>> CommandArgs::optional_unsigned_integer(std::string_view key) const {
  return optional_of<std::uint64_t>(*this, key, &CommandArgs::unsigned_integer);
}
Result<std::optional<std::int64_t>> CommandArgs::optional_integer(std::string_view key) const {
  return optional_of<std::int64_t>(*this, key, &CommandArgs::integer);
}
Result<std::optional<json::Value>> CommandArgs::optional_object(std::string_view key) const {
  return optional_of<json::Value>(*this, key, &CommandArgs::object);
}
Result<std::optional<json::Value>> CommandArgs::optional_array(std::string_view key) const {
  return optional_of<json::Value>(*this, key, &CommandArgs::array);
}
// With no kind to refuse, there is no error to return. Absent and null look the same here; value
// tells them apart, since it fails only on absent.
std::optional<json::Value> CommandArgs::optional_value(std::string_view key) const {
  const json::Value* found = member(key);
  if (!found || found->is_null()) return std::nullopt;
  return *found;
}

}  // namespace vurn::desktop
