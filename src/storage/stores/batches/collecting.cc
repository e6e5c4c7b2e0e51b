/*
 * Gathers messages of a source into a batch until it falls quiet, reaches a limit or its options
 * change. Adding a message looks for the source's open batch, joins it or closes it and opens
 * another, then stores the event or counts a repeat, and answers with a provisional job under the
 * batch's id. The expiry and member queries are also what claiming and merging rely on. No
 * transaction is begun here, so the several writes of one addition hold together only within one
 * the caller has opened.
 */
#include "storage/stores/batches/collecting.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/operation/fingerprint.h"
#include "platform/protection/random_uuid.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vurn::storage::db_external_batches {

namespace json = domain::json;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Source;

namespace {

constexpr const char* kRandomUnavailableText = "Secure random source unavailable";
constexpr std::int64_t kDefaultIntervalSeconds = 5;
constexpr std::int64_t kMaxIntervalSeconds = 60;
constexpr std::int64_t kMaxWindowMs = 120000;

// Characters as SQLite's length() counts them: bytes that start a character.
std::int64_t code_points(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are skipped: "é" is the bytes C3 A9, of which C3
  // counts and A9 does not, giving 1.
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Gives null for a config that is not an object, so callers treat it like one that lacks the key.
const json::Value* config_member(const Source& source, std::string_view key) {
  return source.config.is_object() ? source.config.find(key) : nullptr;
}

struct OpenBatch {
  std::string id;
  std::int64_t first_at;
  std::string source_json;
  std::int64_t request_count;
  std::int64_t due_at;
};

// Should several batches of the source be collecting, the one with the earliest first message is
// taken. None at all is an empty optional, not an error.
Result<std::optional<OpenBatch>> open_batch(sqlite::Connection& connection, const std::string& source_id) {
  using Row = std::tuple<std::string, std::int64_t, std::string, std::int64_t, std::int64_t>;
  auto row = connection.query_optional<Row>(
      "SELECT id,first_at,source_json,request_count,due_at FROM external_batches WHERE source_id=?1 AND "
      "state='collecting' ORDER BY first_at LIMIT 1",
      source_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<OpenBatch>();
  auto& [id, first_at, source_json, request_count, due_at] = **row;
  return std::optional<OpenBatch>(OpenBatch{std::move(id), first_at, std::move(source_json), request_count, due_at});
}

Result<bool> has_member(sqlite::Connection& connection, const std::string& batch_id, const std::string& hash) {
  return connection.query_row<bool>(
      "SELECT EXISTS(SELECT 1 FROM external_batch_members WHERE batch_id=?1 AND content_hash=?2)", batch_id, hash);
}

// Whether the open batch may take the message; fails only on a database
// error or a stored source that does not parse.
Result<bool> batch_takes(sqlite::Connection& connection, const OpenBatch& batch, const Source& source,
                         const EventRecord& event, const std::string& hash, std::int64_t window_ms,
                         std::int64_t now, bool& stale) {
  // The sum over no rows is NULL, which COALESCE turns into 0. Each distinct message counts once
  // here, however often it was repeated.
  auto totals = connection.query_row<std::tuple<std::int64_t, std::int64_t>>(
      "SELECT COUNT(*),COALESCE(SUM(length(json_extract(e.data,'$.body'))+length(json_extract(e.data,'$.title'))),"
      "0) FROM external_batch_members m JOIN events e ON e.id=m.event_id WHERE m.batch_id=?1",
      batch.id);
  if (!totals) return std::unexpected(totals.error());
  const auto [members, characters] = *totals;
  auto repeated = has_member(connection, batch.id, hash);
  if (!repeated) return std::unexpected(repeated.error());
  auto expiry = batch_member_expiry(connection, batch.id);
  if (!expiry) return std::unexpected(expiry.error());
  // Set before any refusal below, since the caller reads it after a false result to choose between
  // expiring the batch and making it ready.
  stale = expiry->has_value() && **expiry <= now;

  // Repeats raise `request_count` too, so a stream of identical messages still reaches this limit.
  if (batch.request_count > kMaxRequests - 1 || stale) return false;
  if (now >= batch.due_at || now >= batch.first_at + window_ms) return false;
  auto stored = json::from_text<Source>(batch.source_json);
  if (!stored) return std::unexpected(stored.error());
  if (batch_options_signature(*stored) != batch_options_signature(source)) return false;
  // A repeat adds neither a member nor text, so it is let in even when the batch is full by those
  // two limits.
  if (*repeated) return true;
  // The limits are inclusive: after the addition the batch may hold exactly `kMaxMembers` members
  // and `kMaxCharacters` characters.
  return members <= kMaxMembers - 1 &&
         characters + code_points(event.title) + code_points(event.body) <= kMaxCharacters;
}

}  // namespace

// A missing value, or one not held as an unsigned number, such as a string, gives the default of 5
// seconds. Zero becomes 1 and large values are held at 60.
DebounceTiming debounce_timing(const Source& source) {
  std::int64_t interval = kDefaultIntervalSeconds;
  const json::Value* seconds = config_member(source, "debounce_seconds");
  if (seconds != nullptr && seconds->kind() == json::Value::Kind::kUnsigned) {
    const std::uint64_t given = seconds->as_unsigned();
    // The minimum is taken while the value is still unsigned, so a huge setting cannot turn
    // negative in the cast.
    interval = given == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(given, kMaxIntervalSeconds));
  }
  // The window is six intervals in milliseconds, with a ceiling: 5 seconds gives 30000, 20 gives
  // 120000, and 60 would give 360000 but is held at 120000.
  return {interval, std::min(interval * 6000, kMaxWindowMs)};
}

// Hashes title, body and conversation as a JSON array. The quoting keeps the fields apart, so
// title "a,b" with body "c" differs from title "a" with body "b,c". The event id is left out,
// which lets a message resent under a new id count as a repeat.
std::string content_hash(const EventRecord& event) {
  std::string text = "[";
  json::write_string(text, event.title);
  text += ',';
  json::write_string(text, event.body);
  text += ',';
  json::write_string(text, event.conversation_id);
  text += ']';
  return domain::operation::sha256_hex(text);
}

// The order of the values is fixed and an absent option still fills its place, so two signatures
// compare position by position. Raw settings are used: an absent `debounce_seconds` and an
// explicit 5 differ here although both wait 5 seconds.
std::string batch_options_signature(const Source& source) {
  json::Array values{json::Value(source.enabled), json::Value(source.summary_enabled)};
  for (std::string_view key : {"debounce_enabled", "debounce_seconds"}) {
    const json::Value* value = config_member(source, key);
    values.push_back(value != nullptr ? *value : json::Value());
  }
  return json::to_text(json::Value(std::move(values)));
}

// A filtered message never joins or closes the open batch; it gets a batch of its own in the
// filtered state, which the claim query does not select.
Result<Job> add_to_external_batch(sqlite::Connection& connection, const Source& source, EventRecord event,
                                  const std::optional<std::string>& receipt_key, std::string_view fingerprint,
                                  std::optional<std::int64_t> expires_at, bool filtered, std::int64_t now) {
  const DebounceTiming timing = debounce_timing(source);
  const std::string hash = content_hash(event);

  std::optional<std::string> batch_id;
  std::int64_t first_at = now;
  if (!filtered) {
    auto open = open_batch(connection, source.id);
    if (!open) return std::unexpected(open.error());
    if (*open) {
      bool stale = false;
      auto takes = batch_takes(connection, **open, source, event, hash, timing.window_ms, now, stale);
      if (!takes) return std::unexpected(takes.error());
      if (*takes) {
        batch_id = (*open)->id;
        first_at = (*open)->first_at;
      } else {
        // The refused batch must leave the collecting state before a new one is opened, or the
        // next message could find it again. A ready batch can be claimed from now on.
        auto closed = connection.execute("UPDATE external_batches SET state=?3,due_at=?2 WHERE id=?1", (*open)->id,
                                         now, traits_of(stale ? BatchState::expired : BatchState::ready).text);
        if (!closed) return std::unexpected(closed.error());
      }
    }
  }
  if (!batch_id) {
    batch_id = platform::random_uuid_v4();
    if (!batch_id) return fail(kRandomUnavailableText);
  }

  // Each message pushes the due time back, but not past the window. At 5 seconds with `first_at`
  // 100000, a message at 103000 gives 108000, while one at 127000 gives 130000 rather than 132000.
  const std::int64_t due_at = std::min(now + timing.interval_seconds * 1000, first_at + timing.window_ms);
  // Joining keeps `first_at`, the state and the source copy of the existing row, so later option
  // changes can be detected against that copy. Priority can only rise to urgent: normal, urgent,
  // normal ends as urgent.
  auto written = connection.execute(
      "INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,source_json,priority,request_count) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1) ON CONFLICT(id) DO UPDATE SET last_at=excluded.last_at,"
      "due_at=excluded.due_at,request_count=request_count+1,priority=CASE WHEN excluded.priority='urgent' THEN "
      "'urgent' ELSE priority END",
      *batch_id, source.id, traits_of(filtered ? BatchState::filtered : BatchState::collecting).text, first_at, now,
      due_at, json::to_text(source),
      event.priority.text());
  if (!written) return std::unexpected(written.error());

  // In a batch just opened this is false, so its first message is stored as an event. For a repeat
  // the incoming event is not stored; the member already there stands for it.
  auto repeated = has_member(connection, *batch_id, hash);
  if (!repeated) return std::unexpected(repeated.error());
  if (*repeated) {
    // The earlier expiry wins and NULL means none: NULL with 5000 gives 5000, and 5000 with 3000
    // gives 3000. The cases are needed because SQLite's two-argument MIN returns NULL if either
    // side is NULL.
    auto counted = connection.execute(
        "UPDATE external_batch_members SET repetitions=repetitions+1,expires_at=CASE WHEN expires_at IS NULL THEN ?3 "
        "WHEN ?3 IS NULL THEN expires_at ELSE MIN(expires_at,?3) END WHERE batch_id=?1 AND content_hash=?2",
        *batch_id, hash, expires_at);
    if (!counted) return std::unexpected(counted.error());
  } else {
    auto stored = connection.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)", event.id,
                                     event.source_id, event.created_at, json::to_text(event));
    if (!stored) return std::unexpected(stored.error());
    auto member = connection.execute(
        "INSERT INTO external_batch_members(batch_id,event_id,content_hash,repetitions,expires_at) "
        "VALUES(?1,?2,?3,1,?4)",
        *batch_id, event.id, hash, expires_at);
    if (!member) return std::unexpected(member.error());
  }

  // The batch id is stored as the job id, which stays right after the merge because the merged job
  // takes the same id.
  if (receipt_key) {
    auto receipt = connection.execute(
        "INSERT INTO receipts(source_id,key,fingerprint,job_id,created_at) VALUES(?1,?2,?3,?4,?5)", source.id,
        *receipt_key, fingerprint, *batch_id, now);
    if (!receipt) return std::unexpected(receipt.error());
  }
  return external_batch_view(connection, *batch_id);
}

// The aggregate skips NULLs and yields one row even without members: NULL, 9000 and 7000 give
// 7000, while no members or no expiries give an empty optional.
Result<std::optional<std::int64_t>> batch_member_expiry(sqlite::Connection& connection, std::string_view batch_id) {
  return connection.query_row<std::optional<std::int64_t>>(
      "SELECT MIN(expires_at) FROM external_batch_members WHERE batch_id=?1", batch_id);
}

// For a batch job this is the earlier of its own expiry and its members'. Other kinds, and jobs
// with a non-empty `replay_of`, keep their own value and the members are not read.
Result<std::optional<std::int64_t>> batch_job_expiry(sqlite::Connection& connection, const Job& job) {
  if (job.kind != kBatchJobKind || !job.replay_of.value_or("").empty()) return job.expires_at;
  auto members = batch_member_expiry(connection, job.id);
  if (!members) return std::unexpected(members.error());
  if (!job.expires_at) return *members;
  if (!*members) return job.expires_at;
  return std::min(*job.expires_at, **members);
}

// On failure the job is left as it was; on success its expiry may also become empty.
Result<void> refresh_batch_expiry(sqlite::Connection& connection, Job& job) {
  auto expiry = batch_job_expiry(connection, job);
  if (!expiry) return std::unexpected(expiry.error());
  job.expires_at = *expiry;
  return {};
}

// Describes a batch as a job without saving one. Name and source id come from the copy stored with
// the batch, so the source's current row is not needed.
Result<Job> external_batch_view(sqlite::Connection& connection, std::string_view batch_id) {
  using Row = std::tuple<std::string, std::int64_t, std::int64_t, std::string>;
  auto row = connection.query_row<Row>("SELECT source_json,first_at,due_at,state FROM external_batches WHERE id=?1",
                                       batch_id);
  if (!row) return std::unexpected(row.error());
  const auto& [source_json, first_at, due_at, state] = *row;
  auto source = json::from_text<Source>(source_json);
  if (!source) return std::unexpected(source.error());
  auto expiry = batch_member_expiry(connection, batch_id);
  if (!expiry) return std::unexpected(expiry.error());

  Job job;
  job.id = std::string(batch_id);
  job.source_id = source->id;
  job.source_name = source->name;
  job.kind = kBatchJobKind;
  job.title = kBatchJobTitle;
  const auto known = BatchStateText(state).value();
  // A state text that is not recognized is shown as buffered, and therefore also gets the waiting
  // reason.
  job.status = known ? traits_of(*known).job_status : JobStatus::buffered;
  if (job.status == JobStatus::buffered) job.wait_reason = kBatchWaitReason;
  job.priority = domain::model::Priority::normal;
  job.sensitivity = "normal";
  job.created_at = first_at;
  job.updated_at = first_at;
  job.ready_at = due_at;
  job.merge_until = due_at;
  job.expires_at = *expiry;
  return job;
}

// A member expiring exactly at `now` is left out, matching the `<= now` tests elsewhere. Ordering
// by creation time and then id keeps the merged text stable when times are equal.
Result<LiveBatchMembers> live_batch_members(sqlite::Connection& connection, std::string_view batch_id,
                                            std::int64_t now) {
  auto statement = connection.prepare(
      "SELECT e.data,m.repetitions FROM external_batch_members m JOIN events e ON e.id=m.event_id WHERE "
      "m.batch_id=?1 AND (m.expires_at IS NULL OR m.expires_at>?2) ORDER BY e.created_at,e.id");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(batch_id, now); !bound) return std::unexpected(bound.error());
  LiveBatchMembers live;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) break;
    auto data = statement->get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    auto repetitions = statement->get<std::int64_t>(1);
    if (!repetitions) return std::unexpected(repetitions.error());
    auto event = json::from_text<EventRecord>(*data);
    if (!event) return std::unexpected(event.error());
    // An event stored without a source kind takes it from the batch's copy of the source, or stays
    // empty if that has none.
    if (event->source_kind.empty()) {
      auto kind = connection.query_row<std::optional<std::string>>(
          "SELECT json_extract(source_json,'$.kind') FROM external_batches WHERE id=?1", batch_id);
      if (!kind) return std::unexpected(kind.error());
      event->source_kind = kind->value_or("");
    }
    // The count goes into the returned copy of the body, not the stored event, and before the text
    // is joined, so both `events` and `text` show it.
    if (*repetitions > 1) event->body += "\n（相同消息共收到" + std::to_string(*repetitions) + "次）";
    // The event is pushed after this test, so the first entry gets no separator: A/x and B/y
    // become "A\nx\n\nB\ny".
    if (!live.events.empty()) live.text += "\n\n";
    live.text += event->title + "\n" + event->body;
    live.events.push_back(std::move(*event));
  }
  return live;
}

}  // namespace vurn::storage::db_external_batches
