/*
 * Checks how a job is read from stored JSON and written back, together with its statuses, kinds
 * and modes. Most cases edit kMinimal, which holds just the required keys, by replacing a piece of
 * its text or by adding keys through with(); error_of then reduces the result to one string.
 * full_job() fills far more fields and serves the round trip and the array form. The replacements
 * depend on the exact text and lengths in kMinimal, so a change there also affects the counted
 * lengths and columns below.
 */
#include "domain/model/job.h"

#include <gtest/gtest.h>

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;
using json::to_value;

// The required keys only, as an old stored job might hold them.
constexpr std::string_view kMinimal =
    R"({"id":"j1","source_id":"local-ui","source_name":"VURN","kind":"speak","title":"t",)"
    R"("text":"hello","original_text":"hello","event_ids":[],"status":"queued",)"
    R"("priority":"normal","sensitivity":"normal","created_at":1,"updated_at":2,"ready_at":3,)"
    R"("handled":false})";

// Values differ from the defaults wherever a field is set, and include quotes, a line break,
// non-ASCII text and negative times, so a field lost or badly escaped on the way shows up as an
// unequal job.
Job full_job() {
  Job j;
  j.replay_of = "j0";
  j.playback_run_id = "run";
  j.playback_history.successes = 2;
  j.playback_history.completed_times = {5, 4};
  j.content.reading.state = "pending";
  j.content.coverage.push_back({"e1", 10, {{0, 5}, {6, 10}}, false, {"附件未读取"}});
  j.content.facts.push_back({"e1", 0, 5, "quote", "事实", "fact"});
  j.content.translation_ready_at = -1;
  j.speech.parts.push_back({"第一段", "k1", true});
  j.speech.welcome_token = 9;
  j.summary_retry.attempts = 1;
  j.summary_retry.failure_kind = "timeout";
  j.mail_presentations.push_back({"e1", "主题", "发件人", ""});
  j.output_language = "zh";
  j.summary_event_ids = {"e1"};
  j.summary_mode = "ai";
  j.delivery_mode = "audio";
  // Needed by ArrayFormLengths too: this key is written only when it has a value, and that test
  // looks up all 34 keys in the written text.
  j.delivered_at = 77;
  j.caption_only = true;
  j.id = "j1";
  j.source_id = "s";
  j.source_name = "邮件";
  j.kind = "event";
  j.title = "标题 \"quoted\"\n";
  j.text = "text";
  j.original_text = "orig";
  j.event_ids = {"e1", "e2"};
  j.status = "playing";
  j.wait_reason = "summary_retry_scheduled";
  j.priority = "urgent";
  j.sensitivity = "normal";
  j.created_at = -1;
  j.updated_at = 2;
  j.ready_at = 3;
  j.merge_until = 4;
  j.expires_at = 5;
  j.handled = true;
  return j;
}

TEST(JobTest, RoundTripsThroughBothWrittenForms) {
  const Job j = full_job();
  auto from_direct = from_text<Job>(to_text(j));
  ASSERT_TRUE(from_direct) << from_direct.error().message();
  EXPECT_EQ(*from_direct, j);
  auto from_sorted = from_text<Job>(json::to_text(to_value(j)));
  ASSERT_TRUE(from_sorted) << from_sorted.error().message();
  EXPECT_EQ(*from_sorted, j);
}

TEST(JobTest, OldJobReadsWithDefaultsAndGainsAllKeysButDeliveredAt) {
  auto j = from_text<Job>(kMinimal);
  ASSERT_TRUE(j) << j.error().message();
  EXPECT_FALSE(j->archived);
  EXPECT_EQ(j->merge_until, 0);
  EXPECT_FALSE(j->wait_reason);
  EXPECT_FALSE(j->expires_at);
  const std::string text = to_text(*j);
  EXPECT_TRUE(text.starts_with(R"({"replay_of":null,"playback_run_id":"","playback_history":{"successes":0,)"));
  // An absent delivered_at leaves its key out, while other absent values such as wait_reason and
  // expires_at are written as null.
  EXPECT_EQ(text.find("delivered_at"), std::string::npos);
  EXPECT_NE(text.find(R"("delivery_mode":null,"caption_only":false,"archived":false,"deleted":false,"id":"j1")"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("ready_at":3,"merge_until":0,"expires_at":null,"handled":false})"));
  auto v = to_value(*j);
  // One less than the 34 fields, because delivered_at has no value.
  EXPECT_EQ(v.as_object().size(), 33u);
  EXPECT_EQ(v.find("delivered_at"), nullptr);
  EXPECT_TRUE(v.find("wait_reason")->is_null());
}

// Puts `extra` just before the closing brace, so it must start with a comma. A key already in
// kMinimal then occurs twice.
std::string with(std::string_view extra) {
  std::string s(kMinimal);
  s.insert(s.size() - 1, extra);
  return s;
}

// Success becomes "<ok>", so one string comparison covers both outcomes and a failed check shows
// the message.
std::string error_of(const std::string& text) {
  auto r = from_text<Job>(text);
  return r ? "<ok>" : r.error().message();
}

TEST(JobTest, ReadingRules) {
  EXPECT_EQ(error_of("{}"), "missing field `id` at line 1 column 2");
  std::string no_handled(kMinimal);
  // The 16 characters are the comma, the key, the colon and false. Removing them from the 256 of
  // kMinimal leaves 240, and the error points at the closing brace in that column.
  no_handled.replace(no_handled.find(R"(,"handled":false)"), 16, "");
  EXPECT_EQ(error_of(no_handled), "missing field `handled` at line 1 column 240");
  EXPECT_EQ(error_of(with(R"(,"status":"x")")).substr(0, 24), "duplicate field `status`");
  EXPECT_EQ(error_of(with(R"(,"later":{"a":[1]})")), "<ok>");
  // Entries of mail_presentations reject unknown keys, whereas the job itself skips them, as the
  // line above shows.
  EXPECT_EQ(error_of(with(R"(,"mail_presentations":[{"title":"t","sender":"s","subject":"x"}])"))
                .substr(0, 25),
            "unknown field `subject`, ");
  // 4294967296 is 2^32, one more than the largest u32; it must be refused, not wrapped to 0.
  EXPECT_EQ(error_of(with(R"(,"content":{"translation_attempts":4294967296})")).substr(0, 58),
            "invalid value: integer `4294967296`, expected u32 at line ");

  // An explicit null reads as no value and is dropped on writing, so this key does not come back
  // as stored.
  auto null_delivered = from_text<Job>(with(R"(,"delivered_at":null)"));
  ASSERT_TRUE(null_delivered);
  EXPECT_FALSE(null_delivered->delivered_at);
  EXPECT_EQ(to_text(*null_delivered).find("delivered_at"), std::string::npos);

  // The old created_at is cut out and the new one stands last, so the key occurs once but out of
  // order. The offset found in kMinimal still fits, because with() inserts only behind it.
  auto odd = from_text<Job>(with(R"(,"created_at":-1)").replace(kMinimal.find(R"("created_at":1,)"), 15, ""));
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(odd->created_at, -1);

  std::string odd_status(kMinimal);
  odd_status.replace(odd_status.find("queued"), 6, "waiting_for_godot");
  auto o = from_text<Job>(odd_status);
  ASSERT_TRUE(o);
  EXPECT_NE(to_text(*o).find(R"("status":"waiting_for_godot")"), std::string::npos);
}

// A priority, delivery mode or summary mode outside its table reads as no
// value of it and is written back exactly as stored; a value that is no
// string fails as a string field does.
TEST(JobTest, ModesKeepTheirStoredTexts) {
  struct Case {
    std::string_view key;
    std::string_view text;
    bool known;
    bool urgent;
    bool audio;
  };
  const Case cases[] = {
      {"priority", "urgent", true, true, false},
      {"priority", "normal", true, false, false},
      {"priority", "URGENT", false, false, false},
      {"priority", "", false, false, false},
      {"delivery_mode", "audio", true, false, true},
      {"delivery_mode", "subtitle_only", true, false, false},
      {"delivery_mode", "Audio", false, false, false},
      {"summary_mode", "fallback", true, false, false},
      {"summary_mode", "notification_sender", true, false, false},
      {"summary_mode", "AI", false, false, false},
  };
  for (const Case& c : cases) {
    // Starts from the fully written job, since kMinimal has no delivery_mode or summary_mode to
    // replace; here both stand as null. It also lets the final check compare the complete text.
    std::string stored = to_text(*from_text<Job>(kMinimal));
    const std::string original = c.key == "priority" ? R"("priority":"normal")" : "\"" + std::string(c.key) + "\":null";
    const std::string replaced = "\"" + std::string(c.key) + "\":\"" + std::string(c.text) + "\"";
    stored.replace(stored.find(original), original.size(), replaced);
    auto job = from_text<Job>(stored);
    ASSERT_TRUE(job) << c.text << ": " << job.error().message();
    // The priority is a plain field, the two modes are optional. Dereferencing them is valid
    // because the row has just stored a text under that key.
    const bool known = c.key == "priority"        ? job->priority.known()
                       : c.key == "delivery_mode" ? job->delivery_mode->known()
                                                  : job->summary_mode->known();
    EXPECT_EQ(known, c.known) << c.text;
    EXPECT_EQ(job->priority == Priority::urgent, c.urgent) << c.text;
    // In rows for the other keys the delivery mode has no value, which compares unequal to audio.
    EXPECT_EQ(job->delivery_mode == DeliveryMode::audio, c.audio) << c.text;
    EXPECT_EQ(to_text(*job), stored) << c.text;
  }
  EXPECT_TRUE(error_of(with(R"(,"delivery_mode":{"audio":null})"))
                  .starts_with("invalid type: map, expected a string at "));
  std::string numeric(kMinimal);
  // The first "normal" belongs to priority, which stands before sensitivity in kMinimal.
  numeric.replace(numeric.find(R"("normal")"), 8, "1");
  EXPECT_TRUE(error_of(numeric).starts_with("invalid type: integer `1`, expected a string at "));
}

TEST(JobTest, ArrayFormLengths) {
  auto array_of = [](int n) {
    const Job j = full_job();
    json::Array a;
    std::string text = to_text(j);
    auto v = json::parse(text);
    // Rebuild the array form in declaration order from the direct text.
    const json::Object& o = v->as_object();
    static constexpr auto keys = json::detail::field_keys<Job>();
    for (int i = 0; i < n; ++i) a.push_back(o.at(std::string(keys[static_cast<std::size_t>(i)])));
    return json::to_text(json::Value(std::move(a)));
  };
  EXPECT_EQ(*from_text<Job>(array_of(34)), full_job());
  // As in any short array, the number is the index of the first field without a value, not the
  // count of elements given: with 14 elements the field at index 14 takes its default and the one
  // at index 15 cannot, hence 15. The column is that of the closing bracket, the length of the
  // text.
  EXPECT_EQ(error_of(array_of(14)),
            "invalid length 15, expected struct Job with 34 elements at line 1 column " +
                std::to_string(array_of(14).size()));
  EXPECT_EQ(error_of(array_of(31)).substr(0, 55), "invalid length 32, expected struct Job with 34 elements");
}

TEST(ContentStateTest, EmptyObjectReadsAsDefaultAndWritesEveryKey) {
  auto c = from_text<ContentState>("{}");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, ContentState{});
  EXPECT_EQ(to_text(*c),
            R"({"reading":{"version":"","key":"","language":"","state":"","token":null,"started_at":null,)"
            R"("error":null,"points":[]},"input_key":"","chunk_bytes":0,"stage":"","completed_steps":0,)"
            R"("stage_started_at":null,"stage_attempt_id":"","translation_key":"","coverage":[],"facts":[],)"
            R"("extended":false,"translation_state":"","translation_scope_complete":false,)"
            R"("translation_done":0,"translation_total":0,"translation_attempts":0,)"
            R"("translation_ready_at":0,"translation_error":null,"translation_claim":null,)"
            R"("translation_started_at":null})");
  EXPECT_EQ(to_value(*c).as_object().size(), 20u);
  EXPECT_EQ(from_text<ContentState>(R"({"translation_ready_at":-1})")->translation_ready_at, -1);
  // The column is the last digit of the bad number, where a missing field is reported at a closing
  // brace instead.
  EXPECT_EQ(from_text<ContentState>(R"({"chunk_bytes":-1})").error().message(),
            "invalid value: integer `-1`, expected usize at line 1 column 17");
  // Column 32 is the closing brace of the inner part that lacks the key, not the end of the text
  // at 34.
  EXPECT_EQ(from_text<SpeechProgress>(R"({"parts":[{"text":"a","key":"k"}]})").error().message(),
            "missing field `welcome` at line 1 column 32");
}

TEST(JobTest, FinalStatuses) {
  for (auto s : {"completed", "cancelled", "skipped", "expired"}) EXPECT_TRUE(is_final_status(s));
  // The match is exact, so another case, an unknown text and the empty text all count as not
  // final. Neither does "failed", which is why such a job can still expire.
  for (auto s : {"pending_summary", "queued", "synthesizing", "playing", "paused", "failed",
                 "interrupted", "briefing_member", "buffered", "Completed", "waiting_for_godot", ""}) {
    EXPECT_FALSE(is_final_status(s)) << s;
  }
}

// Each status text reads as its status and is written back unchanged; a
// status that is not a string fails as a string field does.
TEST(JobTest, StatusTextsReadAsTheirStatus) {
  for (const JobStatusTraits& row : job_status_traits()) {
    std::string stored(kMinimal);
    // Only the six letters are replaced and the quotes stay; the numeric case below takes out all
    // eight characters, so that a bare number is left.
    stored.replace(stored.find("queued"), 6, row.text);
    auto job = from_text<Job>(stored);
    ASSERT_TRUE(job) << row.text;
    EXPECT_EQ(job->status.value(), row.status) << row.text;
    EXPECT_EQ(to_value(*job).as_object().at("status"), json::Value(row.text));
    EXPECT_EQ(JobStatusText(row.status), row.text);
    EXPECT_EQ(job_status_name(row.status), row.text);
  }
  std::string numeric(kMinimal);
  numeric.replace(numeric.find(R"("queued")"), 8, "1");
  EXPECT_EQ(error_of(numeric).substr(0, 44), "invalid type: integer `1`, expected a string");
}

// Each kind text reads as its kind and is written back unchanged; a kind
// outside the table is kept as it was read and has none of the kinds' rules.
TEST(JobTest, KindTextsReadAsTheirKind) {
  for (const JobKindTraits& row : job_kind_traits()) {
    std::string stored(kMinimal);
    stored.replace(stored.find(R"("speak")"), 7, '"' + std::string(row.text) + '"');
    auto job = from_text<Job>(stored);
    ASSERT_TRUE(job) << row.text;
    EXPECT_EQ(job->kind.value(), row.kind) << row.text;
    EXPECT_EQ(to_value(*job).as_object().at("kind"), json::Value(row.text));
    EXPECT_EQ(job_kind_name(row.kind), row.text);
  }
  std::string odd(kMinimal);
  odd.replace(odd.find(R"("speak")"), 7, R"("Speak")");
  auto job = from_text<Job>(odd);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->kind.known());
  EXPECT_NE(job->kind, JobKind::speak);
  // An unknown kind must answer false to each of these, even when it differs from a known one only
  // in case.
  EXPECT_FALSE(has_own_text(job->kind) || has_fixed_text(job->kind) || has_source_summary(job->kind));
  EXPECT_EQ(to_value(*job).as_object().at("kind"), json::Value("Speak"));
  std::string listed(kMinimal);
  listed.replace(listed.find(R"("speak")"), 7, "[]");
  EXPECT_EQ(error_of(listed).substr(0, 22), "invalid type: sequence");
}

// A stored status outside the table stays open and is left as it is.
TEST(JobTest, UnknownStatusIsKeptAndNeverExpires) {
  Job job = *from_text<Job>(kMinimal);
  job.status = "waiting_for_godot";
  // The time 1 has passed at 10, so the deadline alone would expire the job; only the unknown
  // status holds it back.
  job.expires_at = 1;
  EXPECT_FALSE(job.status.known());
  EXPECT_FALSE(job.expire_if_due(10));
  EXPECT_EQ(job.status, "waiting_for_godot");
  // With the same deadline, a known status that is not final does expire.
  job.status = JobStatus::failed;
  EXPECT_TRUE(job.expire_if_due(10));
  EXPECT_EQ(job.status, JobStatus::expired);
  EXPECT_EQ(to_value(job).as_object().at("status"), json::Value("expired"));
}

}  // namespace
}  // namespace vurn::domain::model
