/*
 * Turns single page arguments into typed values, or into the argument error for their key, and
 * holds no state. Each reader fetches a copy of the member through CommandArgs, which reports a
 * missing required key itself, and then checks range or shape. The domain records all pass through
 * record, which wraps the JSON reader's message in an argument error.
 */
#include "desktop/commands/arguments.h"

#include <limits>

#include "domain/json/record.h"

namespace vurn::desktop::commands {

namespace {

using json::Value;

// A non-negative number may be held as unsigned, so it also counts when it is at most
// 9223372036854775807.
bool is_signed64(const Value& v) {
  return v.kind() == Value::Kind::kSigned ||
         (v.kind() == Value::Kind::kUnsigned &&
          v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// The record read from the member, its reader's message as the argument error.
template <class T>
Result<T> record(const CommandArgs& args, std::string_view key, const Value& member) {
  auto read = json::from_value<T>(member);
  if (!read) return std::unexpected(args.argument_error(key, read.error().message()));
  return std::move(*read);
}

}  // namespace

Result<std::uint32_t> unsigned32(const CommandArgs& args, std::string_view key) {
  auto v = args.value(key);
  if (!v) return std::unexpected(v.error());
  // The range is tested before the cast, which would turn 4294967296 into 0.
  if (v->kind() != Value::Kind::kUnsigned || v->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(args.argument_error(key, "expected a whole number from 0 to 4294967295"));
  }
  return static_cast<std::uint32_t>(v->as_unsigned());
}

Result<std::optional<std::uint32_t>> optional_unsigned32(const CommandArgs& args, std::string_view key) {
  // This read only tells absent from given; unsigned32 then reads the member again, so both forms
  // refuse the same values.
  if (!args.optional_value(key)) return std::optional<std::uint32_t>();
  auto v = unsigned32(args, key);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint32_t>(*v);
}

Result<std::vector<std::string>> texts(const CommandArgs& args, std::string_view key) {
  auto v = args.array(key);
  if (!v) return std::unexpected(v.error());
  std::vector<std::string> out;
  out.reserve(v->as_array().size());
  for (const Value& e : v->as_array()) {
    // One element of another kind fails the whole list, while an empty array gives an empty
    // vector.
    if (!e.is_string()) return std::unexpected(args.argument_error(key, "expected an array of strings"));
    out.push_back(e.as_string());
  }
  return out;
}

Result<std::optional<json::Array>> optional_run_position(const CommandArgs& args, std::string_view key) {
  auto v = args.optional_value(key);
  if (!v) return std::optional<json::Array>();
  // The size test must come before the element tests, since a shorter array has no second element.
  // [12, "a"] passes; [12] and ["12", "a"] are refused.
  if (!v->is_array() || v->as_array().size() != 2 || !is_signed64(v->as_array()[0]) ||
      !v->as_array()[1].is_string()) {
    return std::unexpected(args.argument_error(key, "expected [a signed 64-bit whole number, a string]"));
  }
  return std::optional<json::Array>(std::move(v->as_array()));
}

Result<domain::model::Source> source(const CommandArgs& args, std::string_view key) {
  auto v = args.value(key);
  if (!v) return std::unexpected(v.error());
  return record<domain::model::Source>(args, key, *v);
}

Result<std::optional<domain::model::NotificationOptions>> optional_notification_options(
    const CommandArgs& args, std::string_view key) {
  using domain::model::NotificationOptions;
  auto v = args.optional_value(key);
  if (!v) return std::optional<NotificationOptions>();
  // The record refuses unknown keys where the service reads it; the page's
  // members it does not have are dropped here instead.
  if (v->is_object()) {
    // Only the local copy is trimmed, and only at its top level.
    std::erase_if(v->as_object(), [](const auto& m) {
      for (std::string_view k : json::detail::field_keys<NotificationOptions>()) {
        if (k == m.first) return false;
      }
      return true;
    });
  }
  auto read = record<NotificationOptions>(args, key, *v);
  if (!read) return std::unexpected(read.error());
  return std::optional<NotificationOptions>(std::move(*read));
}

Result<domain::model::AutomationRule> automation_rule(const CommandArgs& args, std::string_view key) {
  auto v = args.value(key);
  if (!v) return std::unexpected(v.error());
  // Unlike the notification options, the members are not filtered here before the record reader
  // sees them.
  return record<domain::model::AutomationRule>(args, key, *v);
}

}  // namespace vurn::desktop::commands
