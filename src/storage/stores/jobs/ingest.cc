/*
 * Turns one incoming item from a source into a stored event and a job, inside one transaction.
 * ingest_event_at reads the source afresh, answers repeated deliveries with their earlier job,
 * applies the source's rules to the item, and then adds it to a batch, joins a waiting job or
 * makes a new one. The steps share a Delivery, which holds the inputs, and a Reading, which holds
 * what was derived from them. The repeat checks come before the writes, and store_ingest writes
 * the event before the job text is rebuilt from stored events.
 */
#include "storage/stores/jobs/ingest.h"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include "domain/json/record.h"
#include "domain/model/event_record.h"
#include "domain/model/mail_config.h"
#include "domain/notification_policy/notification_sender.h"
#include "domain/notification_policy/notification_source.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "platform/protection/random_uuid.h"
#include "storage/database/database.h"
#include "storage/database/discarded_result.h"
#include "storage/sqlite/text_rows.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/automation/enqueue.h"
#include "storage/stores/batches/collecting.h"
#include "storage/stores/jobs/job_events.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/save_job.h"
#include "storage/stores/mail/ledger.h"
#include "storage/stores/operations/resources.h"
#include "storage/stores/receipts/receipt.h"

namespace vurn::storage::db_jobs {
namespace {

using domain::model::SourceKind;

using domain::model::EventRecord;
using domain::model::Incoming;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobKindText;
using domain::model::JobStatus;
using domain::model::Priority;
using domain::model::Source;
namespace json = domain::json;
namespace text = domain::text;

// Content is limited in characters for most sources but in bytes for mail, where 0x220000 is
// 2,228,224 bytes.
constexpr std::size_t kMaxContentChars = 10000;
constexpr std::size_t kMaxMailContentBytes = 0x220000;
constexpr std::size_t kMaxTitleChars = 300;
constexpr std::size_t kBlankTitleChars = 44;
// This is the count before joining: a waiting job with 19 events still takes one more and ends
// with 20.
constexpr std::size_t kMaxMergedEvents = 19;
// The two line breaks put between merged texts are left out of this limit, so the joined text
// reaches at most 9998 + 2 = 10000 characters, the same as kMaxContentChars.
constexpr std::size_t kMaxMergedChars = 9998;
constexpr std::string_view kSenderPrefix = "发件人：";
constexpr const char* kSenderRuleText = "已按来源静音发送方规则过滤，原文保留";
constexpr const char* kKeywordRuleText = "已按来源关键词规则过滤，原文保留";
constexpr const char* kSummariesOffText = "未启用 AI 整理；消息已保留，不自动播报原文";
constexpr const char* kRandomUnavailableText = "Secure random source unavailable";
constexpr const char* kTrigger = "message.received";

enum class Filter { kNone, kSender, kKeyword };

// Drops the row count of a statement, so that writes can be chained as plain success or failure.
Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); pos = text::advance_chars(s, pos, 1)) ++n;
  return n;
}

std::string first_chars(std::string_view s, std::size_t count) {
  return std::string(s.substr(0, text::advance_chars(s, 0, count)));
}

// Without random bytes the ingest fails; no substitute id is made up.
Result<std::string> new_uuid() {
  auto id = platform::random_uuid_v4();
  if (!id) return fail(kRandomUnavailableText);
  return *std::move(id);
}

// A config key's text entries, trimmed and lower-cased, blank ones dropped.
std::vector<std::string> keyword_list(const Source& source, std::string_view key) {
  std::vector<std::string> out;
  // A missing key, or one that is not a list, gives no words, which switches that rule off without
  // failing the ingest.
  const json::Value* list = source.config.find(key);
  if (!list || !list->is_array()) return out;
  for (const json::Value& entry : list->as_array()) {
    if (!entry.is_string()) continue;
    std::string word = text::unicode_lowercase(text::trim_white_space(entry.as_string()));
    // An empty word is contained in every text, so keeping one would make its rule match
    // everything.
    if (!word.empty()) out.push_back(std::move(word));
  }
  return out;
}

// Matches substrings, not whole words: "art" matches "party". The words are lower-case already, so
// the caller has to lower-case the haystack too. An empty list matches nothing.
bool any_contained(const std::vector<std::string>& words, std::string_view haystack) {
  return std::ranges::any_of(words, [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
}

// A missing or non-boolean flag equals neither true nor false. A webhook source without
// debounce_enabled therefore neither collects into a batch nor loses its merge window.
bool config_flag_is(const Source& source, std::string_view key, bool value) {
  const json::Value* flag = source.config.find(key);
  return flag && flag->is_bool() && flag->as_bool() == value;
}

// Host in lower case, port, user name and mailbox.
Result<std::string> mail_connection_identity(const json::Value& config) {
  auto mail = json::from_value<domain::model::MailConfig>(config);
  if (!mail) return std::unexpected(mail.error());
  // A JSON array keeps the parts apart, so user "ab" with mailbox "c" differs from "a" with "bc".
  // Only the host ignores case.
  json::Array parts;
  parts.emplace_back(text::ascii_lowercase(mail->host));
  parts.emplace_back(static_cast<std::uint64_t>(mail->port));
  parts.emplace_back(mail->username);
  parts.emplace_back(mail->mailbox);
  return domain::operation::sha256_hex(json::to_text(json::Value(std::move(parts))));
}

Result<Source> read_source(sqlite::Connection& connection, std::string_view id) {
  auto data = connection.query_optional<std::string>("SELECT data FROM sources WHERE id=?1", id);
  if (!data) return std::unexpected(data.error());
  // A deleted or disabled source is refused here, before anything is written, even if the caller
  // still holds an enabled copy of it.
  if (!*data) return fail(Error::refused(kSourceDeletedText));
  auto source = json::from_text<Source>(**data);
  if (!source) return std::unexpected(source.error());
  if (!source->enabled) return fail(Error::refused(kSourceDisabledText));
  return source;
}

// A mail already announced: its notification job, or the snapshot bound with it.
Result<std::optional<Job>> announced_mail(sqlite::Connection& connection, std::string_view mail_identity) {
  auto row = db_mail::mail_notification_job(connection, mail_identity);
  if (!row && row.error().is(ErrorKind::not_found)) return std::nullopt;  // not bound
  if (!row) return std::unexpected(row.error());
  auto& [job_id, snapshot] = *row;
  // If the job cannot be loaded, the snapshot bound to the mail answers in its place, so the mail
  // is still recognised as announced.
  if (auto job = load_job(connection, job_id)) return std::optional<Job>(*std::move(job));
  auto parsed = json::from_text<Job>(snapshot.value_or(""));
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<Job>(*std::move(parsed));
}

// Hashes the kind and the item's JSON, so the same content sent as another kind counts as
// different. The mail identity, and for notifications the conversation id, are removed first; a
// repeat that differs only there is no conflict.
std::string delivery_fingerprint(const Incoming& item, const Source& source, std::string_view kind) {
  Incoming copy = item;
  copy.mail_identity.reset();
  if (source.kind == SourceKind::notification) copy.conversation_id.clear();
  std::string text(kind);
  text += ':';
  text += json::to_text(copy);
  return domain::operation::sha256_hex(text);
}

// The job an earlier delivery under the same key produced. Only a job that
// is plainly gone falls back to its batch and then its tombstone; any other
// failure to read it is that failure.
Result<Job> earlier_outcome(sqlite::Connection& connection, const std::string& job_id) {
  auto job = load_job(connection, job_id);
  if (job) return job;
  if (!job.error().is(ErrorKind::not_found)) return job;
  if (auto batch = db_external_batches::external_batch_view(connection, job_id)) return batch;
  return db_receipts::receipt_tombstone(connection, job_id);
}

// Returns a reference into the item, which has to outlive it. A spoken job uses its text even when
// that is blank, and content_fits then rejects it; other kinds fall back from body to text to
// title.
const std::string& pick_content(const Incoming& item, const JobKindText& kind) {
  if (kind == JobKind::speak) return item.text;
  if (!text::is_blank(item.body)) return item.body;
  if (!text::is_blank(item.text)) return item.text;
  return item.title;
}

// Blank content is rejected for every source, and content exactly at its limit still fits.
bool content_fits(std::string_view content, const Source& source) {
  if (text::is_blank(content)) return false;
  if (source.kind == SourceKind::mail) return content.size() <= kMaxMailContentBytes;
  return char_count(content) <= kMaxContentChars;
}

// The sender named on the content's first line ("发件人：...").
std::string_view content_sender(std::string_view content) {
  if (!content.starts_with(kSenderPrefix)) return {};
  std::string_view rest = content.substr(kSenderPrefix.size());
  // Without a line break the whole remainder is the sender, because the search then returns npos
  // and substr takes everything.
  return rest.substr(0, rest.find('\n'));
}

Filter silencing_rule(const Source& source, const JobKindText& kind, std::string_view keyword_text,
                      std::string_view sender_text) {
  // Only events can be silenced, and text messages are exempt. The first matching rule gives the
  // reason: with "draft" excluded and "invoice" included, "draft invoice" is filtered by the
  // exclusion.
  if (kind != JobKind::event || source.kind == SourceKind::sms) return Filter::kNone;
  if (any_contained(keyword_list(source, "muted_senders"), sender_text)) return Filter::kSender;
  if (any_contained(keyword_list(source, "exclude_keywords"), keyword_text)) return Filter::kKeyword;
  const auto include = keyword_list(source, "include_keywords");
  // An empty include list lets everything through; otherwise at least one of its words has to
  // appear.
  if (!include.empty() && !any_contained(include, keyword_text)) return Filter::kKeyword;
  return Filter::kNone;
}

// Looks for a waiting job that can take this event, newest first. The query limits itself to 20
// rows before the checks below, so an older match beyond those is not considered. Members of a
// briefing and jobs already due are left alone.
Result<std::optional<Job>> find_merge_target(sqlite::Connection& connection, const Source& source,
                                             const EventRecord& event, std::string_view content,
                                             std::int64_t now) {
  auto texts = sqlite::query_texts(
      connection,
      "SELECT data FROM jobs WHERE source_id=?1 AND status IN ('pending_summary','queued') AND ready_at>?2 AND NOT "
      "EXISTS (SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id) ORDER BY created_at DESC LIMIT "
      "20",
      source.id, now);
  if (!texts) return std::unexpected(texts.error());
  const std::size_t content_chars = char_count(content);
  for (const std::string& text : *texts) {
    auto job = json::from_text<Job>(text);
    if (!job) return std::unexpected(job.error());
    // A job whose summary was already attempted, or that awaits a reloaded mail, takes no further
    // events.
    if (job->summary_retry.attempts != 0 || job->summary_retry.mail_reload_id) continue;
    auto has_inputs =
        connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM mail_summary_inputs WHERE job_id=?1)", job->id);
    if (!has_inputs) return std::unexpected(has_inputs.error());
    // Stored summary inputs belong to the events the job has now, so such a job is passed over.
    if (*has_inputs) continue;
    if (job->kind != JobKind::event || job->priority != Priority::normal || job->merge_until <= now || job->handled) {
      continue;
    }
    if (job->event_ids.empty() || job->event_ids.size() > kMaxMergedEvents) continue;
    // With 6000 characters in the job, new content of 3998 still fits and 3999 does not.
    if (char_count(job->original_text) + content_chars > kMaxMergedChars) continue;
    auto first = connection.query_optional<std::string>("SELECT data FROM events WHERE id=?1", job->event_ids[0]);
    if (!first) return std::unexpected(first.error());
    if (!*first) continue;
    auto first_event = json::from_text<EventRecord>(**first);
    if (!first_event) return std::unexpected(first_event.error());
    // The job's first event stands for its conversation. If that event is gone, the conversation
    // cannot be compared and the job is passed over.
    if (first_event->conversation_id != event.conversation_id) continue;
    return std::optional<Job>(*std::move(job));
  }
  return std::nullopt;
}

json::Value dispatch_payload(const Job& job, const Source& source, const EventRecord& event) {
  json::Object data;
  data.insert_or_assign("job_id", json::Value(job.id));
  // For a source that announces senders only, the payload carries the sender, or the source name
  // if none is found, and the announcement built from it; the job's title and text are not used.
  if (domain::notification_policy::notification_sender_only(source)) {
    auto sender = domain::notification_policy::notification_event_sender(source, event);
    data.insert_or_assign("title", json::Value(sender.value_or(source.name)));
    data.insert_or_assign("text", json::Value(domain::notification_policy::sender_only_announcement(
                                      source, std::span<const EventRecord>(&event, 1), "zh")));
  } else {
    data.insert_or_assign("title", json::Value(job.title));
    data.insert_or_assign("text", json::Value(job.original_text));
  }
  return json::Value(std::move(data));
}

}  // namespace

// Rebuilds the job's ids and text together from its stored events, so both follow the order in
// which load_job_events returns them. Bodies "a" and "b" become "a", a blank line, "b".
Result<void> notification_job_text(sqlite::Connection& connection, Job& job) {
  auto events = load_job_events(connection, job);
  if (!events) return std::unexpected(events.error());
  // The check comes before the fields are cleared, so a missing event leaves the job as it was.
  if (events->size() < job.event_ids.size()) return fail(kNotificationEventsIncompleteText);
  job.event_ids.clear();
  job.original_text.clear();
  for (const EventRecord& event : *events) {
    if (!job.event_ids.empty()) job.original_text += "\n\n";
    job.event_ids.push_back(event.id);
    job.original_text += event.body;
  }
  return {};
}

namespace {

// What one delivery brings to the steps of its ingest.
struct Delivery {
  // The reference members point at the caller's variables, so a Delivery must not outlive the
  // ingest call that made it.
  const Source& source;
  const Incoming& item;
  JobKindText kind;
  const std::optional<std::string>& operation_id;
  std::int64_t now;
  std::string fingerprint;
  std::optional<std::string> key;  // the idempotency key, else the item's event id
  bool is_mail = false;
  bool is_notification = false;
  bool is_webhook = false;
};

// The item read against its source: the event to store and what the job takes from it.
struct Reading {
  EventRecord event;
  std::string content;
  std::string title;
  Priority priority = Priority::normal;
  Filter filter = Filter::kNone;
  // In seconds; zero means the item does not join a waiting job.
  std::uint64_t merge_window = 0;
  std::optional<std::int64_t> expires_at;
  bool filtered() const { return filter != Filter::kNone; }
};

Result<void> record_resource(sqlite::Connection& connection, const Delivery& d, const char* kind, const std::string& id,
                             const char* role) {
  return db_operations::record_operation_resource(connection, d.operation_id, kind, id, role);
}

// A mail source ingests only under the connection it was read with; a mail
// announced before answers with its job.
Result<std::optional<IngestOutcome>> announced_mail_outcome(sqlite::Connection& connection, const Delivery& d,
                                                            const Source& caller_source) {
  auto stored_identity = mail_connection_identity(d.source.config);
  if (!stored_identity) return std::unexpected(stored_identity.error());
  auto caller_identity = mail_connection_identity(caller_source.config);
  if (!caller_identity) return std::unexpected(caller_identity.error());
  // The comparison runs for every mail, with or without an identity, so a mail fetched under an
  // old connection is not stored under the new one.
  if (*stored_identity != *caller_identity) return fail(kMailConfigChangedText);
  if (!d.item.mail_identity) return std::nullopt;
  auto announced = announced_mail(connection, *d.item.mail_identity);
  if (!announced) return std::unexpected(announced.error());
  if (!*announced) return std::nullopt;
  // False marks the job as an existing one that this delivery did not create.
  return IngestOutcome{**std::move(announced), false};
}

// A repeated delivery answers with its earlier outcome; the same key with
// other content is a conflict.
Result<std::optional<IngestOutcome>> repeated_delivery_outcome(sqlite::Connection& connection, const Delivery& d) {
  // Without a key there is nothing to recognise a repeat by, so sending the same item twice makes
  // two events.
  if (!d.key) return std::nullopt;
  // Receipts are looked up per source, so two sources can use the same key without meeting.
  auto receipt = db_receipts::find_receipt(connection, d.source.id, *d.key);
  if (!receipt) return std::unexpected(receipt.error());
  if (!*receipt) return std::nullopt;
  if ((*receipt)->fingerprint != d.fingerprint) return fail(Error::conflict(kIdempotencyConflictText));
  auto job = earlier_outcome(connection, (*receipt)->job_id);
  if (!job) return std::unexpected(job.error());
  // A mail with an identity gets this far only when no job was bound to it, so it is bound now to
  // the job of the earlier delivery.
  if (d.is_mail && d.item.mail_identity) {
    if (auto ok = db_mail::claim_mail_notification(connection, *d.item.mail_identity, *job); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = record_resource(connection, d, "job", job->id, "target"); !ok) return std::unexpected(ok.error());
  return IngestOutcome{*std::move(job), false};
}

// A notification source brings its own window, a webhook with debouncing explicitly off gets none,
// and the rest use the caller's value.
std::uint64_t merge_window_of(const Delivery& d, std::uint64_t merge_window_seconds) {
  if (d.is_notification) return domain::notification_policy::notification_debounce_seconds(d.source);
  if (d.is_webhook && config_flag_is(d.source, "debounce_enabled", false)) return 0;
  return merge_window_seconds;
}

std::string title_of(const Delivery& d, std::string_view content) {
  // A blank title is replaced by the first 44 characters of the content. Mail titles are kept
  // whole; other titles are cut at 300 characters.
  if (text::is_blank(d.item.title)) return first_chars(content, kBlankTitleChars);
  return d.is_mail ? d.item.title : first_chars(d.item.title, kMaxTitleChars);
}

// Reads title, content and priority from the Reading, so those have to be set before this is
// called.
EventRecord event_of(const Delivery& d, std::string id, const Reading& r) {
  EventRecord event;
  event.id = std::move(id);
  event.source_kind = d.source.kind;
  event.source_id = d.source.id;
  event.source = d.source.name;
  event.title = r.title;
  event.body = r.content;
  event.conversation_id = d.item.conversation_id;
  event.priority = r.priority;
  event.sensitivity = "normal";
  event.mail_date = d.item.mail_date;
  event.mail_identity = d.item.mail_identity;
  const auto& occurred_at = d.item.occurred_at;
  // A notification keeps its own time only when that lies in the past. With now at 1000, a time of
  // 900 is kept and 1200 becomes 1000.
  event.created_at = (d.is_notification && occurred_at && *occurred_at < d.now) ? *occurred_at : d.now;
  return event;
}

// Content, title and priority, with the source's urgent and silencing rules.
Result<Reading> read_item(const Delivery& d, std::uint64_t merge_window_seconds) {
  Reading r;
  r.merge_window = merge_window_of(d, merge_window_seconds);
  r.content = pick_content(d.item, d.kind);
  if (!content_fits(r.content, d.source)) return fail(Error::invalid(kContentLengthText));
  // Any priority other than urgent is stored as normal.
  r.priority = d.item.priority == Priority::urgent ? Priority::urgent : Priority::normal;
  r.title = title_of(d, r.content);
  const std::string lower_title = text::unicode_lowercase(r.title);
  const std::string keyword_text = lower_title + " " + text::unicode_lowercase(r.content);
  // The sender rules see the title, the sender line and the conversation id but not the rest of
  // the content, so a name mentioned in the message body does not trigger them.
  const std::string sender_text = lower_title + " " + text::unicode_lowercase(content_sender(r.content)) + " " +
                                  text::unicode_lowercase(d.item.conversation_id);
  // These rules can raise the priority but not lower it.
  if (any_contained(keyword_list(d.source, "urgent_keywords"), keyword_text) ||
      any_contained(keyword_list(d.source, "vip_senders"), sender_text)) {
    r.priority = Priority::urgent;
  }
  // Priority plays no part in silencing, so an item that was just made urgent can still be
  // filtered.
  r.filter = silencing_rule(d.source, d.kind, keyword_text, sender_text);
  auto event_id = new_uuid();
  if (!event_id) return std::unexpected(event_id.error());
  r.event = event_of(d, *std::move(event_id), r);
  r.expires_at = domain::model::incoming_expires_at(d.item, d.now);
  return r;
}

// Debouncing has to be switched on explicitly, and the item has to be an event from a webhook.
bool collects_into_batch(const Delivery& d) {
  return d.kind == JobKind::event && d.is_webhook && config_flag_is(d.source, "debounce_enabled", true);
}

Result<IngestOutcome> collect_into_batch(sqlite::Connection& connection, const Delivery& d, Reading r) {
  // The event, the key and the fingerprint go to the batch, because this path does not reach
  // store_ingest and its receipt insert. A silenced item is handed over too, marked as filtered.
  auto batch = db_external_batches::add_to_external_batch(connection, d.source, std::move(r.event), d.key,
                                                          d.fingerprint, r.expires_at, r.filtered(), d.now);
  if (!batch) return std::unexpected(batch.error());
  if (auto ok = record_resource(connection, d, "job", batch->id, "created"); !ok) return std::unexpected(ok.error());
  return IngestOutcome{*std::move(batch), true};
}

// Only a plain event of a conversation, inside a merge window, joins a waiting job.
Result<std::optional<Job>> waiting_job_of_conversation(sqlite::Connection& connection, const Delivery& d,
                                                       const Reading& r) {
  // Filtered and urgent items get a job of their own, as do items without a conversation, since an
  // empty id would tie unrelated messages together.
  if (d.kind != JobKind::event || d.item.notice_text || r.filtered() || r.priority != Priority::normal ||
      r.merge_window == 0 || d.item.conversation_id.empty()) {
    return std::nullopt;
  }
  return find_merge_target(connection, d.source, r.event, r.content, d.now);
}

// When the job may be spoken: the item's own time, else after the merge window for a plain event.
std::int64_t ready_at_of(const Delivery& d, const Reading& r) {
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  // A time given with the item wins over the window, even for urgent or silenced items.
  if (d.item.ready_at) return *d.item.ready_at;
  std::int64_t ready_at = d.now;
  if (d.kind == JobKind::event && !r.filtered() && r.priority == Priority::normal) {
    // The window is capped before it is turned into milliseconds so that the multiplication cannot
    // overflow, and the addition is checked separately. With now at 5000 and a window of 30
    // seconds, the job is ready at 35000.
    const auto window_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(r.merge_window, kLatest / 1000)) * 1000;
    if (__builtin_add_overflow(d.now, window_ms, &ready_at)) ready_at = kLatest;
  }
  return ready_at;
}

void join_waiting_job(Job& job, const Delivery& d, const Reading& r, std::int64_t ready_at) {
  // Each notification that joins pushes the job's time back, so it waits for a pause in the
  // conversation. Jobs of other sources keep the times set by their first item.
  if (d.is_notification) {
    job.ready_at = ready_at;
    job.merge_until = ready_at;
  }
  if (d.is_webhook && d.item.ttl_seconds && r.expires_at) {
    // Joining can shorten a job's life but not extend it: with 9000 on the job and 7000 on the
    // item, 7000 is kept. A job without an expiry takes the item's.
    job.expires_at = job.expires_at ? std::min(*job.expires_at, *r.expires_at) : *r.expires_at;
  }
}

Result<Job> new_job(const Delivery& d, const Reading& r, std::int64_t ready_at) {
  auto job_id = new_uuid();
  if (!job_id) return std::unexpected(job_id.error());
  Job job;
  job.id = *job_id;
  job.source_id = d.source.id;
  job.source_name = d.source.name;
  // An item that carries a notice text becomes a mail notice, whatever kind the caller asked for.
  job.kind = d.item.notice_text ? JobKindText(JobKind::mail_notice) : d.kind;
  // A notification job is titled by its sender where the source names one.
  job.title = r.title;
  // If no sender is found, the title set above stays.
  if (d.is_notification) {
    if (auto sender = domain::notification_policy::notification_event_sender(d.source, r.event)) job.title = *sender;
  }
  job.priority = r.priority;
  job.sensitivity = "normal";
  job.output_language = d.item.output_language;
  job.created_at = d.now;
  job.updated_at = d.now;
  job.ready_at = ready_at;
  // The job stops taking events at the moment it becomes ready.
  job.merge_until = ready_at;
  job.expires_at = r.expires_at;
  // A starting value; settle_job_status sets the final status in each of its branches.
  job.status = JobStatus::queued;
  return job;
}

// A silenced item is kept as skipped; a notice speaks its own text; a spoken
// text is queued as it stands; an event waits for its summary.
void settle_job_status(Job& job, const Delivery& d, const Reading& r) {
  // Silencing is tested first, so a filtered item is skipped even if it carries a notice text. Its
  // text is still filled in, so the skipped job remains readable.
  if (r.filtered()) {
    job.status = JobStatus::skipped;
    job.text = job.original_text;
    job.wait_reason = r.filter == Filter::kSender ? kSenderRuleText : kKeywordRuleText;
  } else if (d.item.notice_text) {
    job.output_language = d.item.output_language;
    job.status = JobStatus::queued;
    job.text = *d.item.notice_text;
    job.summary_mode = domain::model::SummaryMode::notice;
  } else if (d.kind != JobKind::event) {
    job.status = JobStatus::queued;
    job.text = job.original_text;
    job.summary_mode.reset();
  } else {
    job.summary_mode.reset();
    job.status = JobStatus::pending_summary;
    // A queued job that takes another event goes back to waiting for a summary, and its earlier
    // text is dropped because it does not cover the new event.
    job.text.clear();
    // A source that announces senders only gets no such reason, even with summaries switched off.
    if (!d.source.summary_enabled && !domain::notification_policy::notification_sender_only(d.source)) {
      job.wait_reason = kSummariesOffText;
    }
  }
}

Result<Job> job_for_item(sqlite::Connection& connection, const Delivery& d, const Reading& r, bool& merged) {
  auto waiting = waiting_job_of_conversation(connection, d, r);
  if (!waiting) return std::unexpected(waiting.error());
  const std::int64_t ready_at = ready_at_of(d, r);
  // The caller needs this flag later, to choose the resource role and to decide whether the
  // notification text is rebuilt.
  merged = waiting->has_value();
  Job job;
  if (merged) {
    job = **std::move(waiting);
    join_waiting_job(job, d, r, ready_at);
  } else {
    auto made = new_job(d, r, ready_at);
    if (!made) return std::unexpected(made.error());
    job = *std::move(made);
  }
  // The blank line goes between texts only, so a new job starts directly with its content.
  if (!job.original_text.empty()) job.original_text += "\n\n";
  job.original_text += r.content;
  // This comes after the text is joined, because two of its branches copy original_text into the
  // spoken text.
  settle_job_status(job, d, r);
  job.event_ids.push_back(r.event.id);
  job.updated_at = d.now;
  return job;
}

// The writes, in order: the event, the job, the operation's resources, the
// receipt, the mail's claim and the automation dispatch.
Result<void> store_ingest(sqlite::Connection& connection, const Delivery& d, const Reading& r, Job& job, bool merged) {
  const EventRecord& event = r.event;
  if (auto ok = done(connection.execute("INSERT INTO events(id,source_id,created_at,data) VALUES(?1,?2,?3,?4)",
                                        event.id, d.source.id, event.created_at, json::to_text(event)));
      !ok) {
    return ok;
  }
  // The rebuild reads events from the database, so the insert above has to come first. It replaces
  // the text appended in job_for_item, which puts a notification that arrived late in its place
  // among the stored events.
  if (d.is_notification && merged) {
    if (auto ok = notification_job_text(connection, job); !ok) return ok;
  }
  if (auto ok = save_job_at(connection, job, d.now); !ok) return ok;
  if (auto ok = record_resource(connection, d, "job", job.id, merged ? "target" : "created"); !ok) return ok;
  if (auto ok = record_resource(connection, d, "event", event.id, "created"); !ok) return ok;
  // The receipt is what repeated_delivery_outcome looks up next time. It names the merged job when
  // the event joined one.
  if (d.key) {
    if (auto ok = done(connection.execute(
            "INSERT INTO receipts(source_id,key,fingerprint,job_id,created_at) VALUES(?1,?2,?3,?4,?5)", d.source.id,
            *d.key, d.fingerprint, job.id, d.now));
        !ok) {
      return ok;
    }
  }
  if (d.is_mail && d.item.mail_identity) {
    if (auto ok = db_mail::claim_mail_notification(connection, *d.item.mail_identity, job); !ok) return ok;
  }
  // Skipped and buffered jobs and caption tests trigger no automation, but their event, job and
  // receipt are stored all the same.
  if (job.status == JobStatus::skipped || job.status == JobStatus::buffered || job.kind == JobKind::caption_test) {
    return {};
  }
  // The dispatch key holds the event id, not the job id, so each event that joins the same job
  // gets its own dispatch.
  return db_automation::enqueue_automation_dispatches(connection, std::string(kTrigger) + ":" + event.id, kTrigger,
                                                      d.source.id, dispatch_payload(job, d.source, event));
}

}  // namespace

// Writes several rows and returns at the first failure without undoing earlier ones, so the caller
// has to hold a transaction and roll it back on an error.
Result<IngestOutcome> ingest_event_at(sqlite::Connection& connection, const Source& caller_source, Incoming item,
                                      std::string_view kind, const std::optional<std::string>& idempotency_key,
                                      std::uint64_t merge_window_seconds,
                                      const std::optional<std::string>& operation_id, std::int64_t now) {
  auto stored = read_source(connection, caller_source.id);
  if (!stored) return std::unexpected(stored.error());
  // From here on the stored source supplies the rules; the caller's copy serves only to compare
  // the mail connection.
  const Source& source = *stored;
  Delivery d{source,
             item,
             kind,
             operation_id,
             now,
             delivery_fingerprint(item, source, kind),
             idempotency_key ? idempotency_key : item.event_id};
  d.is_mail = source.kind == SourceKind::mail;
  d.is_notification = source.kind == SourceKind::notification;
  d.is_webhook = source.kind == SourceKind::webhook;

  // The announced check comes before the receipt check, so a mail that already has a job answers
  // with it even if its key was used for other content.
  if (d.is_mail) {
    auto announced = announced_mail_outcome(connection, d, caller_source);
    if (!announced) return std::unexpected(announced.error());
    if (*announced) return **std::move(announced);
  }
  // Repeats are answered before the item is read, so a repeated delivery gets its earlier job even
  // if the source's rules have changed since.
  auto repeated = repeated_delivery_outcome(connection, d);
  if (!repeated) return std::unexpected(repeated.error());
  if (*repeated) return **std::move(repeated);

  auto reading = read_item(d, merge_window_seconds);
  if (!reading) return std::unexpected(reading.error());
  // A batched item returns here, so it neither joins a waiting job nor reaches the dispatch at the
  // end of store_ingest.
  if (collects_into_batch(d)) return collect_into_batch(connection, d, *std::move(reading));

  bool merged = false;
  auto job = job_for_item(connection, d, *reading, merged);
  if (!job) return std::unexpected(job.error());
  if (auto ok = store_ingest(connection, d, *reading, *job, merged); !ok) return std::unexpected(ok.error());
  return IngestOutcome{*std::move(job), true};
}

Result<IngestOutcome> ingest_event(sqlite::Connection& connection, const Source& source, Incoming item,
                                   std::string_view kind, const std::optional<std::string>& idempotency_key,
                                   std::uint64_t merge_window_seconds, const std::optional<std::string>& operation_id) {
  return ingest_event_at(connection, source, std::move(item), kind, idempotency_key, merge_window_seconds,
                         operation_id, connection.clock().now_ms());
}

boost::asio::awaitable<Result<IngestOutcome>> ingest_event(const Database& db, Source source, Incoming item,
                                                           std::string kind,
                                                           std::optional<std::string> idempotency_key,
                                                           std::uint64_t merge_window_seconds,
                                                           std::optional<std::string> operation_id,
                                                           AlongsideWrite alongside) {
  // The closure is mutable because the item is moved out of it, so it is good for one run.
  auto body = [source = std::move(source), item = std::move(item), kind = std::move(kind),
               key = std::move(idempotency_key), merge_window_seconds, operation = std::move(operation_id),
               alongside = std::move(alongside)](sqlite::Connection& connection) mutable -> Result<IngestOutcome> {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    auto outcome = ingest_event(connection, source, std::move(item), kind, key, merge_window_seconds, operation);
    if (!outcome) return outcome;  // the transaction rolls back as it goes
    // The extra write runs in its own savepoint and its result is discarded, so its failure does
    // not stop the ingest from committing. It also runs when the delivery was a repeat.
    if (alongside) discard_result("alongside_write", sqlite::within_savepoint(connection, alongside));
    // The outcome is returned only after the commit succeeds, so a caller is not given a job that
    // was not stored.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return outcome;
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_jobs
