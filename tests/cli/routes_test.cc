/*
 * Checks how the words of a console command become a method name and a params value, against a
 * hand-written copy of the route table. The resolved helper folds success and failure into one
 * string, so most tests compare a single line of text instead of unpacking a result. One test
 * walks the table by position; the others cover merging with preset members, the id that message
 * commands need, rejected word lists and JSON equality. The routing functions are called directly,
 * and no service is started.
 */
#include "cli/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::cli_routes {
namespace {

// One expected route. Rows are matched with route_table() by index, so a route added there must be
// added here at the same position, not simply at the end.
struct Row {
  const char* family;
  const char* action;
  // Not unique: messages archive, playback replay and reminders snooze share job_action and differ
  // just in their preset.
  const char* method;
  // Compared as text with the writer's compact output, so a space after a colon would already fail
  // the row.
  const char* params;  // what an empty params object resolves to
};

// The table as the console's documentation gives it, in its order.
const Row kRows[] = {
    {"mail", "drafts", "mail.drafts.list", "{}"},
    {"mail", "discard-draft", "mail.drafts.discard", "{}"},
    {"service", "status", "service.status", "{}"},
    {"service", "stop", "service.stop", "{}"},
    {"service", "open", "service.open_gui", "{}"},
    {"messages", "list", "messages.list", "{}"},
    {"messages", "get", "messages.detail", "{}"},
    {"messages", "events", "messages.events", "{}"},
    {"messages", "text", "messages.text", "{}"},
    {"messages", "action", "job_action", "{}"},
    {"messages", "handled", "job_action", R"({"action":"handled"})"},
    {"messages", "unhandled", "job_action", R"({"action":"unhandled"})"},
    {"messages", "archive", "job_action", R"({"action":"archive"})"},
    {"messages", "restore", "job_action", R"({"action":"restore"})"},
    {"messages", "delete", "job_action", R"({"action":"delete"})"},
    {"messages", "retry", "job_action", R"({"action":"retry"})"},
    {"playback", "speak", "submit_speech", "{}"},
    {"playback", "sample", "submit_sample", "{}"},
    {"playback", "check", "check_and_speak", "{}"},
    {"playback", "replay", "job_action", R"({"action":"replay"})"},
    {"playback", "pause", "player_action", R"({"action":"pause"})"},
    {"playback", "resume", "player_action", R"({"action":"resume"})"},
    {"playback", "stop", "player_action", R"({"action":"stop"})"},
    {"playback", "skip", "player_action", R"({"action":"skip"})"},
    {"playback", "mute", "set_muted", R"({"muted":true})"},
    {"playback", "unmute", "set_muted", R"({"muted":false})"},
    {"reminders", "draft", "preview_reminders_from_text", "{}"},
    {"reminders", "edit", "update_reminder_plan", "{}"},
    {"reminders", "plans", "get_reminder_plans", "{}"},
    {"reminders", "preview-batch", "preview_reminder_batch", "{}"},
    {"reminders", "create-batch", "create_reminder_batch", "{}"},
    {"reminders", "plan-action", "reminder_plan_action", "{}"},
    {"reminders", "list", "get_reminders", "{}"},
    {"reminders", "create", "create_reminder", "{}"},
    {"reminders", "snooze", "job_action", R"({"action":"snooze"})"},
    {"sources", "token", "get_source_token", "{}"},
    {"sources", "list", "sources.list", "{}"},
    {"sources", "create", "create_source", "{}"},
    {"sources", "save", "save_source", "{}"},
    {"sources", "delete", "delete_source", "{}"},
    {"sources", "rotate-token", "rotate_source_token", "{}"},
    {"sources", "notification-apps", "get_notification_apps", "{}"},
    {"sources", "save-notification-apps", "save_notification_apps", "{}"},
    {"sources", "recheck-notifications", "recheck_notifications", "{}"},
    {"sources", "recheck-sms", "recheck_sms", "{}"},
    {"sources", "sms-topics", "save_sms_topics", "{}"},
    {"mail", "setup", "mail_setup", "{}"},
    {"mail", "plan", "plan_mail_review", "{}"},
    {"mail", "start", "start_mail_review", "{}"},
    {"mail", "reviews", "get_mail_reviews", "{}"},
    {"mail", "items", "get_mail_review_items", "{}"},
    {"mail", "body", "get_mail_review_body", "{}"},
    {"mail", "cancel", "cancel_mail_review", "{}"},
    {"mail", "summarize", "enqueue_mail_review_summary", "{}"},
    {"mail", "replay", "replay_mail_review_summary", "{}"},
    {"mail", "reuse", "reuse_mail_review_results", "{}"},
    {"mail", "original", "get_mail_original", "{}"},
    {"mail", "recover-summary", "recover_mail_summary", "{}"},
    {"content", "translate", "retry_full_translation", "{}"},
    {"content", "evidence", "get_summary_evidence", "{}"},
    {"content", "reading", "prepare_reading_points", "{}"},
    {"settings", "get", "settings.get", "{}"},
    {"settings", "update", "update_settings", "{}"},
    {"settings", "clear-override", "clear_environment_override", "{}"},
    {"secrets", "status", "secrets.status", "{}"},
    {"secrets", "set", "secrets.set", "{}"},
    {"secrets", "remove", "secrets.remove", "{}"},
    {"secrets", "authorize", "authorize_secret", "{}"},
    {"secrets", "migrate", "migrate_legacy_credentials", "{}"},
    {"history", "status", "history.status", "{}"},
    {"history", "password", "configure_history_password", "{}"},
    {"history", "lock", "lock_history", "{}"},
    {"history", "clear", "clear_history", "{}"},
    {"presence", "action", "presence_action", "{}"},
    {"devices", "permissions", "get_permissions", "{}"},
    {"devices", "cameras", "get_camera_devices", "{}"},
    {"devices", "outputs", "get_output_devices", "{}"},
    {"devices", "preview", "preview.watch", "{}"},
    {"devices", "preview-start", "start_camera_preview", "{}"},
    {"devices", "preview-frame", "get_camera_frame", "{}"},
    {"devices", "preview-stop", "stop_camera_preview", "{}"},
    {"voices", "list", "get_available_voices", "{}"},
    {"voices", "refresh", "get_available_voices", R"({"refresh":true})"},
    {"voices", "audition", "submit_sample", "{}"},
    {"voices", "test", "test_connection", R"({"kind":"minimax"})"},
    {"automations", "list", "automations.list", "{}"},
    {"automations", "save", "save_automation", "{}"},
    {"automations", "delete", "delete_automation", "{}"},
    {"automations", "runs", "get_automation_runs", "{}"},
    {"operations", "get", "operations.get", "{}"},
    {"operations", "list", "operations.list", "{}"},
    {"operations", "cancel", "operations.cancel", "{}"},
    {"operations", "follow", "operations.follow", "{}"},
    {"events", "watch", "events.watch", "{}"},
    {"diagnostics", "get", "diagnostics.get", "{}"},
};

// Dereferences the parse result without a check, so it is meant for literals that are valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

// The method and the params as compact text, or the failure text.
std::string resolved(std::vector<std::string> words, std::string_view params = "{}") {
  // Success reads as the method, one space and the params, such as set_muted {"muted":true};
  // failure reads as the bare message. An expected string therefore settles both which of the two
  // happened and its content.
  auto r = resolve(words, parse(params));
  return r ? r->method + " " + json::to_text(r->params) : r.error().message();
}

TEST(RoutesTest, EveryRowResolvesToItsMethodAndPreset) {
  // A fatal check, because the loop below indexes route_table() up to the length of kRows and
  // would run past the end of a shorter table.
  ASSERT_EQ(route_table().size(), std::size(kRows));
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    // Two swapped routes fail here even though both exist. The index is printed to find the row.
    EXPECT_EQ(route_table()[i].family, row.family) << i;
    EXPECT_EQ(route_table()[i].action, row.action) << i;
    // An own member is kept beside the preset.
    const std::string with_id = json::to_text(json::Value([&] {
      // Adds the id through the same value type and writer that the code under test uses, so the
      // order of members in the expected text is not assumed here.
      json::Value v = parse(row.params);
      v.set("id", "j1");
      return v;
    }()));
    // With empty params the preset comes out alone: messages handled gives job_action
    // {"action":"handled"}. The next check passes an id as well and expects both members.
    EXPECT_EQ(resolved({row.family, row.action}), std::string(row.method) + " " + row.params) << i;
    EXPECT_EQ(resolved({row.family, row.action}, R"({"id":"j1"})"), std::string(row.method) + " " + with_id) << i;
  }
}

// A preset member that the caller also supplies must equal the preset, otherwise the command is
// refused instead of one value silently winning. For mute, true is accepted, while false and the
// number 1 both conflict. Routed commands take only an object, even messages list, which has no
// preset. The call form passes its second word and any JSON through unchanged, so call playback is
// a method name there and no family.
TEST(RoutesTest, PresetsMergeOrConflict) {
  const std::string conflict = "Input parameters conflict with the selected command";
  const std::string not_object = "Command parameters must be an object";
  const struct {
    std::vector<std::string> words;
    const char* params;
    std::string expected;
  } cases[] = {
      {{"playback", "mute"}, R"({"muted":true})", R"(set_muted {"muted":true})"},
      {{"playback", "mute"}, R"({"muted":false})", conflict},
      {{"playback", "mute"}, R"({"muted":1})", conflict},
      {{"messages", "handled"}, R"({"action":"archive","id":"x"})", conflict},
      {{"voices", "test"}, R"({"source_id":null})", R"(test_connection {"kind":"minimax","source_id":null})"},
      {{"voices", "refresh"}, R"({"refresh":true})", R"(get_available_voices {"refresh":true})"},
      {{"messages", "list"}, "[1,2]", not_object},
      {{"playback", "mute"}, "null", not_object},
      {{"messages", "list"}, R"("text")", not_object},
      {{"call", "messages.list"}, "[1,2]", "messages.list [1,2]"},
      {{"call", "no_such_method"}, "null", "no_such_method null"},
      {{"call", "playback"}, R"({"muted":false})", R"(playback {"muted":false})"},
      {{"actions"}, R"({"a":1})", R"(actions.list {"a":1})"},
      {{"actions"}, "{}", "actions.list {}"},
  };
  // The printed params do not identify a row by themselves: [1,2] occurs with messages list and
  // again with call. The expected text tells them apart.
  for (const auto& c : cases) EXPECT_EQ(resolved(c.words, c.params), c.expected) << c.params;
}

// A command of one message is refused without its id, and says what it needs.
TEST(RoutesTest, AMessageCommandNeedsTheMessagesId) {
  // Rebuilds the whole message from the command words, so a change of wording in the program has
  // to be repeated here.
  const auto needs = [](const std::string& command) {
    return command + " needs the message's id: {\"id\":\"JOB_ID\"} on standard input with --params-stdin"
                     " (messages list gives the ids)";
  };
  // An id must be a string to count: the number 7 is refused just like a missing id. The members
  // of the preset do not replace it, as messages action with an action but no id shows.
  const struct {
    std::vector<std::string> words;
    const char* params;
    std::string expected;  // empty: accepted
  } cases[] = {
      {{"playback", "replay"}, "{}", needs("playback replay")},
      {{"playback", "replay"}, R"({"id":""})", needs("playback replay")},
      {{"playback", "replay"}, R"({"id":7})", needs("playback replay")},
      {{"playback", "replay"}, R"({"id":"j1"})", ""},
      {{"messages", "handled"}, "{}", needs("messages handled")},
      {{"messages", "action"}, R"({"action":"play"})", needs("messages action")},
      {{"reminders", "snooze"}, R"({"id":"j1"})", ""},
      // Other commands, and the raw form, are sent as given.
      {{"playback", "skip"}, "{}", ""},
      {{"call", "job_action"}, R"({"action":"replay"})", ""},
  };
  for (const auto& c : cases) {
    const std::string line = c.words[0] + " " + c.words[1] + " " + c.params;
    // Resolving must succeed even where the id is missing, because the id is checked in a separate
    // step afterwards. Inside the loop this variable hides the helper function of the same name;
    // the unflattened result is needed for that second step.
    auto resolved = resolve(c.words, parse(c.params));
    ASSERT_TRUE(resolved) << line;
    // The words are passed along with the request because the request alone cannot decide. Both
    // playback replay and the raw call job_action arrive as job_action {"action":"replay"}, yet
    // only the first is refused.
    auto needed = check_needed_params(c.words, *resolved);
    EXPECT_EQ(needed ? "" : needed.error().message(), c.expected) << line;
  }
}

TEST(RoutesTest, UnknownCommands) {
  // Covers too few and too many words, the wrong letter case, and an unknown word in either place.
  // A known family without an action gets the same answer as a misspelt one.
  const std::vector<std::vector<std::string>> unknown = {
      {}, {"messages"}, {"messages", "list", "extra"}, {"MESSAGES", "LIST"}, {"nope", "list"},
      {"messages", "nope"}, {"call"}, {"call", "a", "b"}, {"actions", "list"}, {"mcp", "extra"}, {"hook"},
      {"service", "archive-previous"}, {""}, {"", ""},
  };
  for (const auto& words : unknown) EXPECT_EQ(resolved(words), "Unknown command; use --help") << words.size();
}

// Numbers are equal by value however they are written, but types are not converted: 1 equals
// neither true nor the string "1". Array order counts, and one extra object member makes two
// objects differ.
TEST(RoutesTest, JsonEqualityComparesNumbersByValue) {
  EXPECT_TRUE(same_json(parse("1"), parse("1.0")));
  EXPECT_TRUE(same_json(parse("-2"), parse("-2.0")));
  EXPECT_FALSE(same_json(parse("1"), parse("true")));
  EXPECT_FALSE(same_json(parse("1"), parse("\"1\"")));
  // Combines two allowed differences: the members come in another order, and 1 stands against 1.0
  // inside a nested array.
  EXPECT_TRUE(same_json(parse(R"({"a":[1,{"b":null}],"c":"x"})"), parse(R"({"c":"x","a":[1.0,{"b":null}]})")));
  EXPECT_FALSE(same_json(parse(R"({"a":1})"), parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(same_json(parse("[1,2]"), parse("[2,1]")));
}

}  // namespace
}  // namespace vurn::cli_routes
