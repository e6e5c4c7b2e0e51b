/*
 * Decides which mails are hidden as promotions or verification-code notices, keeps that decision
 * in `mail_visibility`, and cuts jobs down to what may be shown. At start-up, marks left by
 * triggers pick the analyses to derive again, and the derived kinds are written in the same
 * transaction that clears the marks. When a job is shown, its expiry is settled first. A mail
 * review is then filtered by the members of its run, and other jobs except spoken ones by their
 * events. An event is judged by its mail's stored analysis if one can be tied to it, else by the
 * recorded kind. A JobEvents object carries the events and the decisions between these steps, so a
 * caller can reuse them.
 */
#include "storage/stores/mail/visibility.h"

#include "domain/json/record.h"
#include "domain/mail_policy/mail_verdict.h"
#include "domain/mail_policy/review_summary.h"
#include "domain/model/review_run.h"
#include "domain/text/white_space.h"
#include "storage/stores/batches/collecting.h"
#include "storage/sqlite/transaction.h"
#include "storage/stores/jobs/event_links.h"
#include "storage/stores/mail/event_mail_marks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>

namespace vurn::storage::db_mail {
namespace {

namespace json = domain::json;
using domain::model::Analysis;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::MailMessage;

constexpr std::string_view kSenderPrefix = "发件人：";

using db_jobs::kJobsOfEventSql;

// Drops the row count of a write and passes on its error, so that execute() can end a function
// that answers Result<void>.
Result<void> done(const Result<std::size_t>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Null text and text that does not parse both give none, so callers cannot tell a missing mail or
// analysis from an unreadable one.
template <class T>
std::optional<T> parse_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = json::from_text<T>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Why the mail of this analysis is hidden, or none.
std::optional<VisibilityKind> hidden_as(const Analysis& analysis, const MailMessage* mail) {
  // The promotion test comes first, so a mail that meets both tests is recorded as a promotion.
  // The counts in kEventMailKindsSql rest on this one kind per mail.
  if (analysis.is_promotion(mail)) return VisibilityKind::promotion;
  if (domain::mail_policy::is_verification_code_analysis(analysis, mail)) return VisibilityKind::verification;
  return std::nullopt;
}

bool hides(const Analysis& analysis, const MailMessage* mail) { return hidden_as(analysis, mail).has_value(); }

// A stored or derived kind that hides its mails; "mixed" and unknown texts do not.
bool kind_hides(const std::optional<VisibilityKindText>& kind) {
  return kind && (*kind == VisibilityKind::promotion || *kind == VisibilityKind::verification);
}

// Steps every row of a prepared, bound statement through `read`.
template <class Read>
Result<void> each_row(sqlite::Statement& statement, Read read) {
  // An error from `read` ends the loop at that row and becomes the result. To skip a row, the
  // callback must return success, as the hidden members in filter_review do.
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto ok = read(statement); !ok) return ok;
  }
}

// These stand in for the summary when a review lost members and none of the rest has both a
// readable mail and a readable analysis.
constexpr const char* kReviewFilteredText = "部分旧邮件已按类型隐藏，请查看仍保留的邮件记录。";
constexpr const char* kReviewFilteredTextEnglish = "Some historical emails were hidden. See the retained records.";

// A review summary without its hidden members: unchanged when none is
// hidden, none when every member is, else re-rendered from the rest.
Result<std::optional<Job>> filter_review(sqlite::Connection& connection, Job job) {
  // A job can be tied to its review run through any of three tables, and one match is enough. A
  // job found in none of them is returned unchanged.
  auto run_id = connection.query_optional<std::string>(
      "SELECT run_id FROM mail_review_delivery WHERE job_id=?1 UNION ALL SELECT run_id FROM "
      "mail_review_delivery_alias WHERE job_id=?1 UNION ALL SELECT run_id FROM mail_review_replays WHERE job_id=?1 "
      "LIMIT 1",
      job.id);
  if (!run_id) return std::unexpected(run_id.error());
  if (!*run_id) return std::optional<Job>(std::move(job));
  auto data = connection.query_row<std::string>("SELECT data FROM mail_reviews WHERE id=?1", **run_id);
  if (!data) return std::unexpected(data.error());
  auto run = json::from_text<domain::model::ReviewRun>(*data);
  if (!run) return std::optional<Job>(std::move(job));

  // The LEFT JOIN keeps members without a recorded kind, which then arrive with a null kind. Where
  // the full mail is not stored, its header takes its place.
  auto statement = connection.prepare(
      "SELECT l.uid,COALESCE(l.message_json,l.header_json),l.analysis_json,v.kind FROM mail_review_members m JOIN "
      "mail_review_localized l ON l.key=m.key AND l.run_id=m.run_id LEFT JOIN mail_visibility v ON v.key=l.key "
      "WHERE m.run_id=?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(**run_id); !bound) return std::unexpected(bound.error());
  bool filtered = false;
  bool visible = false;
  std::vector<domain::mail_policy::ReviewSummaryItem> items;
  auto read = each_row(*statement, [&](sqlite::Statement& st) -> Result<void> {
    auto row = st.get_row<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                          std::optional<std::string>>();
    if (!row) return std::unexpected(row.error());
    auto& [uid, message_text, analysis_text, kind_text] = *row;
    const auto kind = kind_text ? std::optional<VisibilityKindText>(std::move(*kind_text)) : std::nullopt;
    const auto message = parse_optional<MailMessage>(message_text);
    const auto analysis = parse_optional<Analysis>(analysis_text);
    // Either source is enough to hide a member. The recorded kind still counts when the analysis
    // is missing or unreadable, and the analysis still counts when no kind is recorded.
    if (kind_hides(kind) || (analysis && hides(*analysis, message ? &*message : nullptr))) {
      filtered = true;
      return {};
    }
    // Set before the check for mail and analysis: a member that cannot be listed still keeps the
    // job from being dropped. With three members, one hidden and two without an analysis,
    // `visible` is true and `items` is empty, so the job gets the fixed text.
    visible = true;
    if (message && analysis) {
      items.push_back({*message, static_cast<std::uint32_t>(uid), *analysis});
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // Tested before `visible`, because a run without member rows leaves both flags false. Such a job
  // must come back unchanged, not be taken for one whose members are all hidden.
  if (!filtered) return std::optional<Job>(std::move(job));
  if (!visible) return std::optional<Job>();
  if (!items.empty()) {
    job.text = domain::mail_policy::compose_review_summary_text(*run, items, run->failed).first;
  } else {
    job.text = run->output_language == "en" ? kReviewFilteredTextEnglish : kReviewFilteredText;
  }
  job.summary_mode = domain::model::SummaryMode::filtered;
  return std::optional<Job>(std::move(job));
}

// The event's own kind wins, and the source is asked only when that is empty. A missing source row
// (outer optional) and a source without a kind (inner optional) both give an empty kind, which
// event_mail_analysis treats as not mail.
Result<domain::model::SourceKindText> event_source_kind(sqlite::Connection& connection, const EventRecord& event) {
  if (!event.source_kind.empty()) return event.source_kind;
  auto kind = connection.query_optional<std::optional<std::string>>(
      "SELECT json_extract(data,'$.kind') FROM sources WHERE id=?1", event.source_id);
  if (!kind) return std::unexpected(kind.error());
  return domain::model::SourceKindText(kind->value_or(std::nullopt).value_or(""));
}

// Whether a mail names one of the jobs of the events without a mail key:
// when none does, each of them stands for no mail, and neither its analysis
// nor its kind is looked up.
Result<bool> unkeyed_events_name_mail(sqlite::Connection& connection, std::span<const EventRecord> events) {
  // Only events without a mail key matter here. Those with one are looked up by that key in
  // events_shown whatever this answers.
  std::vector<std::string> ids;
  for (const EventRecord& event : events) {
    if (!event.mail_identity) ids.push_back(event.id);
  }
  if (ids.empty()) return false;
  return connection.query_row<bool>(kUnkeyedEventsMailSql, json::to_text(ids));
}

// Each event's visibility, as is_event_visible and is_event_visibility_mixed
// decide it with each lookup once; an event that stands for no mail is shown.
struct EventsShown {
  // Runs parallel to the events passed in, so a repeated event has an entry for each place it
  // holds, while `kept` below holds its id once.
  std::vector<bool> plainly;  // shown, and not for mails hidden for mixed reasons
  std::set<std::string> kept;
  bool mixed = false;
};

Result<EventsShown> events_shown(sqlite::Connection& connection, std::span<const EventRecord> events) {
  auto named = unkeyed_events_name_mail(connection, events);
  if (!named) return std::unexpected(named.error());
  EventsShown shown;
  shown.plainly.assign(events.size(), false);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const EventRecord& event = events[i];
    // One answer covers all events without a key. If a mail names a job of just one of them, the
    // others are looked up too, and come out as shown when nothing is found for them.
    bool kept = !event.mail_identity && !*named;
    bool mixed = false;
    if (!kept) {
      auto analysis = event_mail_analysis(connection, event);
      if (!analysis) return std::unexpected(analysis.error());
      // An analysis settles the matter alone. The recorded kind is read only without one, so an
      // event can be mixed only on this second path.
      if (*analysis) {
        kept = !hides((*analysis)->first, &(*analysis)->second);
      } else {
        auto kind = event_visibility_kind(connection, event);
        if (!kind) return std::unexpected(kind.error());
        kept = !kind_hides(*kind);
        mixed = *kind && **kind == VisibilityKind::mixed;
      }
    }
    // A hidden event keeps the false that `plainly` was filled with.
    if (!kept) continue;
    shown.kept.insert(event.id);
    shown.plainly[i] = !mixed;
    shown.mixed = shown.mixed || mixed;
  }
  return shown;
}

bool lists_an_event_twice(const Job& job) {
  // Sorted by their first eight bytes as a number, then by the whole id:
  // the same id sorts next to itself, and ids rarely share those bytes.
  std::vector<std::pair<std::uint64_t, std::string_view>> ids;
  ids.reserve(job.event_ids.size());
  for (const std::string& id : job.event_ids) {
    std::uint64_t prefix = 0;
    // Copies at most eight bytes; a shorter id leaves the rest zero. The number's order depends on
    // the machine's byte order, which does no harm: equal ids still get equal numbers, and only
    // their being neighbours matters.
    std::memcpy(&prefix, id.data(), std::min(id.size(), sizeof prefix));
    ids.emplace_back(prefix, id);
  }
  std::ranges::sort(ids);
  // Compares the whole pair, so two different ids that share their first eight bytes are not taken
  // for a repeat.
  return std::ranges::adjacent_find(ids) != ids.end();
}

// Event path: drops hidden events, and shows a job that lost some (or whose
// mails are hidden for mixed reasons) in a neutral form. Each event's
// decision is kept in `job_events` for the excerpt.
Result<std::optional<Job>> filter_events(sqlite::Connection& connection, Job job, std::span<const EventRecord> events,
                                         JobEvents& job_events) {
  if (events.empty()) return std::optional<Job>(std::move(job));
  auto shown = events_shown(connection, events);
  if (!shown) return std::unexpected(shown.error());
  const std::set<std::string>& kept = shown->kept;
  const bool mixed = shown->mixed;
  // Stored before the returns below, so that shown_plainly() can answer even when the job is
  // dropped or returned unchanged. Only `plainly` is moved out; `kept` still refers to the set in
  // `shown`.
  job_events.set_shown_plainly(std::move(shown->plainly));
  if (kept.empty()) return std::optional<Job>();
  // Compares distinct ids with list entries. For a job listing a, a with both shown, that is 1
  // against 2, so the job goes on to the filtered form although no event was hidden.
  if (kept.size() == events.size() && !mixed) return std::optional<Job>(std::move(job));
  if (job.kind != JobKind::briefing) job.title = kFilteredTitle;
  const std::set<std::string> summarised(job.summary_event_ids.begin(), job.summary_event_ids.end());
  // The text survives only if it is an AI summary made from exactly the events still shown. With
  // a, b, c listed and c hidden, a summary of a and b stays, while one of a, b and c is cleared
  // because it may tell of c. As sets, order and repeats do not count.
  if (mixed || job.summary_mode != domain::model::SummaryMode::ai || summarised != kept) {
    job.text.clear();
    job.output_language.clear();
    job.wait_reason = kFilteredWaitReason;
    job.summary_mode = domain::model::SummaryMode::filtered;
  }
  return std::optional<Job>(std::move(job));
}

// The mails whose recorded visibility may not follow from their done
// analysis: the triggers mark, in the writer's own transaction, every mail
// whose analysis or message changes and every change to its recorded kind,
// so that a start derives these few again instead of every analysis.
constexpr const char* kPendingObjectsPresent =
    "SELECT count(*)=6 FROM sqlite_master WHERE name IN ('mail_visibility_pending','mail_visibility_pending_mail',"
    "'mail_visibility_pending_changed','mail_visibility_pending_kind','mail_visibility_pending_rekind',"
    "'mail_visibility_pending_unkind')";

// Both macros must expand to string literals, since the schema below is joined from adjacent
// literals at compile time.
#define DONE_ANALYSIS "NEW.analysis_state='done' AND NEW.analysis_json IS NOT NULL"
// Not OR IGNORE: an upsert's conflict handling would override it in the trigger.
#define MARK(key) \
  "INSERT INTO mail_visibility_pending(key) SELECT " key " WHERE NOT EXISTS(SELECT 1 FROM mail_visibility_pending " \
  "WHERE key=" key ");"

// An update of a recorded kind marks the old and the new key, as the key itself may change; when
// they are equal, the second insert finds the first and adds nothing. The two ledger triggers pass
// over mails without a done analysis, while the three on `mail_visibility` mark the key whatever
// the ledger holds.
constexpr const char* kPendingSchema =
    "CREATE TABLE IF NOT EXISTS mail_visibility_pending(key TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS mail_visibility_rules(version INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS mail_visibility_pending_mail AFTER INSERT ON mail_ledger WHEN " DONE_ANALYSIS
    " BEGIN " MARK("NEW.key") " END;"
    "CREATE TRIGGER IF NOT EXISTS mail_visibility_pending_changed AFTER UPDATE OF key,analysis_state,analysis_json,"
    "message_json,header_json ON mail_ledger WHEN " DONE_ANALYSIS " BEGIN " MARK("NEW.key") " END;"
    "CREATE TRIGGER IF NOT EXISTS mail_visibility_pending_kind AFTER INSERT ON mail_visibility BEGIN "
    MARK("NEW.key") " END;"
    "CREATE TRIGGER IF NOT EXISTS mail_visibility_pending_rekind AFTER UPDATE ON mail_visibility BEGIN "
    MARK("OLD.key") MARK("NEW.key") " END;"
    "CREATE TRIGGER IF NOT EXISTS mail_visibility_pending_unkind AFTER DELETE ON mail_visibility BEGIN "
    MARK("OLD.key") " END;";

#undef DONE_ANALYSIS
#undef MARK

// Bumped when what hides a mail changes, so that the next start derives
// every done analysis again.
constexpr std::int64_t kVisibilityRulesVersion = 1;

// Marks every done analysis when the triggers were missing (a database from
// before them) or the rules changed since the last derivation.
Result<void> mark_every_analysis_unless_tracked(sqlite::Connection& connection) {
  // Must be asked before the schema is created, or the answer would be true every time and a
  // database without the triggers would not get its full derivation.
  auto present = connection.query_row<bool>(kPendingObjectsPresent);
  if (!present) return std::unexpected(present.error());
  if (auto ok = connection.execute_batch(kPendingSchema); !ok) return ok;
  auto rules = connection.query_optional<std::int64_t>("SELECT version FROM mail_visibility_rules");
  if (!rules) return std::unexpected(rules.error());
  // An empty rules table gives none, which equals no version, so a first start goes on to mark
  // everything.
  if (*present && *rules == kVisibilityRulesVersion) return {};
  // Here OR IGNORE is right: keys the triggers have already marked are simply kept.
  if (auto marked = done(connection.execute("INSERT OR IGNORE INTO mail_visibility_pending(key) SELECT key FROM "
                                            "mail_ledger WHERE analysis_state='done' AND analysis_json IS NOT NULL"));
      !marked) {
    return marked;
  }
  // The table has no key to conflict on, so the old row is deleted first to keep a single version.
  // The caller's transaction ties this version to the derivation it stands for.
  if (auto cleared = done(connection.execute("DELETE FROM mail_visibility_rules")); !cleared) return cleared;
  return done(connection.execute("INSERT INTO mail_visibility_rules(version) VALUES(?1)", kVisibilityRulesVersion));
}

// Records the mail's visibility from its stored analysis; an unreadable
// analysis is marked failed instead.
Result<void> record_visibility(sqlite::Connection& connection, const std::string& key,
                               const std::string& analysis_text, const std::optional<std::string>& message_text) {
  auto analysis = json::from_text<Analysis>(analysis_text);
  if (!analysis) {
    // With its state no longer 'done', the mail drops out of the queries for done analyses, and
    // the ledger's update trigger does not mark it, as its WHEN tests the new state. Any kind
    // already recorded for the mail stays.
    return done(connection.execute("UPDATE mail_ledger SET analysis_state='failed',error=?2 WHERE key=?1", key,
                                   std::string_view(kUnreadableAnalysisText)));
  }
  const auto message = parse_optional<MailMessage>(message_text);
  return set_mail_visibility(connection, key, *analysis, message ? &*message : nullptr);
}

}  // namespace

Result<void> set_mail_visibility(sqlite::Connection& connection, std::string_view key, const Analysis& analysis,
                                 const MailMessage* mail) {
  // A mail that is not hidden has no row at all, so a kind recorded earlier must be deleted when a
  // new analysis no longer hides the mail. Readers take the missing row to mean no recorded reason
  // to hide.
  const auto kind = hidden_as(analysis, mail);
  if (!kind) return done(connection.execute("DELETE FROM mail_visibility WHERE key=?1", key));
  return done(connection.execute(
      "INSERT INTO mail_visibility VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET kind=excluded.kind", key,
      visibility_kind_name(*kind)));
}

// `mail_visibility` is created first because three of the triggers sit on it. `mail_ledger` must
// exist already, since the other two are created on that table.
Result<void> migrate_mail_visibility(sqlite::Connection& connection) {
  if (auto created = connection.execute_batch(
          "CREATE TABLE IF NOT EXISTS mail_visibility(key TEXT PRIMARY KEY,kind TEXT NOT NULL);");
      !created) {
    return created;
  }
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  if (auto marked = mark_every_analysis_unless_tracked(connection); !marked) return marked;
  using Row = std::tuple<std::string, std::string, std::optional<std::string>>;
  // The rows are gathered before any is recorded, and the inner block ends the statement first.
  // Recording writes to the ledger and, through the triggers, to the pending table, which are the
  // very tables this statement reads.
  std::vector<Row> rows;
  {
    auto statement = connection.prepare(kMarkedAnalysesSql);
    if (!statement) return std::unexpected(statement.error());
    auto read = each_row(*statement, [&](sqlite::Statement& s) -> Result<void> {
      auto row = s.get_row<std::string, std::string, std::optional<std::string>>();
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
      return {};
    });
    if (!read) return read;
  }
  for (const auto& [key, analysis_text, message_text] : rows) {
    if (auto recorded = record_visibility(connection, key, analysis_text, message_text); !recorded) return recorded;
  }
  // The writes above marked their keys again: they are current now.
  if (auto cleared = done(connection.execute("DELETE FROM mail_visibility_pending")); !cleared) return cleared;
  // Marks, kinds, rules version and the emptied pending table take effect together. An error
  // return above leaves without reaching this commit.
  return tx->commit();
}

// Ids without a stored event leave no gap, so the result can be shorter than `ids` and its indexes
// need not match. An id listed twice gives its event twice.
Result<std::vector<EventRecord>> load_event_for_visibility(sqlite::Connection& connection,
                                                           std::span<const std::string> ids) {
  std::vector<EventRecord> events;
  if (ids.empty()) return events;
  // Read for every job listed: one kept statement for all of its events.
  auto statement = connection.prepare_kept(kEventsOfIdsSql);
  if (!statement) return std::unexpected(statement.error());
  const std::vector<std::string> listed(ids.begin(), ids.end());
  if (auto bound = (*statement)->bind_all(json::to_text(listed)); !bound) return std::unexpected(bound.error());
  events.reserve(ids.size());
  auto read = each_row(**statement, [&events](sqlite::Statement& s) -> Result<void> {
    auto data = s.get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    auto event = json::from_text<EventRecord>(*data);
    // One unreadable event fails the whole read instead of being left out, as a silent gap would
    // look like an event that does not exist.
    if (!event) return std::unexpected(event.error());
    events.push_back(std::move(*event));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return events;
}

Result<std::optional<VisibilityKindText>> event_visibility_kind(sqlite::Connection& connection,
                                                                const EventRecord& event) {
  using Kind = std::optional<VisibilityKindText>;
  // An event with a mail key stands for that one mail, so its row is the whole answer, and the
  // counting below is for events tied to mails only through their jobs.
  if (event.mail_identity) {
    auto stored = connection.query_optional<std::string>("SELECT kind FROM mail_visibility WHERE key=?1",
                                                         *event.mail_identity);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return Kind();
    return Kind(VisibilityKindText(std::move(**stored)));
  }
  using Kinds = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
  auto kinds = connection.query_row<Kinds>(kEventMailKindsSql, event.id);
  if (!kinds) return std::unexpected(kinds.error());
  const auto [mails, with_kind, promotions, codes] = *kinds;
  // Must come before the comparisons below: with no mails at all the counts are 0, 0, 0, 0, and 0
  // == 0 would report a promotion.
  if (with_kind == 0) return Kind();
  if (promotions == mails) return Kind(VisibilityKind::promotion);
  if (codes == mails) return Kind(VisibilityKind::verification);
  // Reached when the mails do not share one reason. Of three mails, two promotions and one without
  // a kind end here, and so do two promotions and one code, although each of those is hidden.
  return Kind(VisibilityKind::mixed);
}

// Gathers candidate analyses, drops those that do not fit the event, and answers one only when the
// choice cannot change the outcome. None means that the caller must fall back on the recorded
// kind.
Result<std::optional<MailAnalysis>> event_mail_analysis(sqlite::Connection& connection, const EventRecord& event) {
  auto source_kind = event_source_kind(connection, event);
  if (!source_kind) return std::unexpected(source_kind.error());
  if (*source_kind != domain::model::SourceKind::mail) return std::optional<MailAnalysis>();
  std::string sender;
  std::string rest = event.body;
  // Without a sender line, `sender` stays empty and `rest` is the whole body.
  if (auto split = split_sender_line(event.body)) std::tie(sender, rest) = std::move(*split);

  // A mail's own row by its key; else the rows of the mails whose notification
  // is one of the event's jobs, in the ledger's row order.
  constexpr const char* kAnalysedRows =
      "SELECT l.analysis_json,COALESCE(l.message_json,l.header_json) FROM mail_ledger l WHERE "
      "l.analysis_state='done' AND l.analysis_json IS NOT NULL AND ";
  using Row = std::tuple<std::string, std::optional<std::string>>;
  std::vector<Row> rows;
  if (event.mail_identity) {
    auto row = connection.query_optional<Row>(std::string(kAnalysedRows) + "l.key=?1", *event.mail_identity);
    if (!row) return std::unexpected(row.error());
    if (*row) rows.push_back(std::move(**row));
  } else {
    // Asked for each mail event of a long read: the statement is kept.
    auto statement = connection.prepare_kept(std::string(kAnalysedRows) + "l.notification_job IN (" +
                                             kJobsOfEventSql + "?1) ORDER BY l.rowid");
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(event.id); !bound) return std::unexpected(bound.error());
    auto read = each_row(**statement, [&](sqlite::Statement& s) -> Result<void> {
      auto row = s.get_row<std::string, std::optional<std::string>>();
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
      return {};
    });
    if (!read) return std::unexpected(read.error());
  }
  std::vector<MailAnalysis> pairs;
  for (const auto& [analysis_text, message_text] : rows) {
    auto analysis = json::from_text<Analysis>(analysis_text);
    if (!analysis) continue;
    auto message = parse_optional<MailMessage>(message_text);
    // With no readable mail, one is built from the event's own title, sender and body, so that the
    // analysis can still be judged.
    if (!message) message = MailMessage{0, event.title, sender, "", rest};
    // A notification job may stand for several mails, so one found through a job must also match
    // the event by subject and body. A mail with an empty body, such as one stored as a header, is
    // matched by the sender's display name instead. A mail found by key needs no such check.
    if (!event.mail_identity) {
      const bool same_body = message->body == rest || (message->body.empty() && display_name_of(message->from) == sender);
      if (message->subject != event.title || !same_body) continue;
    }
    pairs.emplace_back(std::move(*analysis), std::move(*message));
  }
  if (pairs.empty()) return std::optional<MailAnalysis>();
  // Several matches are of use only if all are promotions, as then any of them gives the same
  // answer. With one promotion and one ordinary mail the event is ambiguous, and none is returned.
  if (pairs.size() > 1 &&
      !std::all_of(pairs.begin(), pairs.end(), [](const MailAnalysis& p) { return p.first.is_promotion(&p.second); })) {
    return std::optional<MailAnalysis>();
  }
  return std::optional<MailAnalysis>(std::move(pairs.back()));
}

// Reads the recorded kind alone; a mail hidden as a verification code answers false.
Result<bool> is_mail_promotion_hidden(sqlite::Connection& connection, std::string_view key) {
  return connection.query_row<bool>("SELECT EXISTS(SELECT 1 FROM mail_visibility WHERE key=?1 AND kind='promotion')",
                                    key);
}

// Events with neither an analysis nor a recorded kind are visible, and so are mixed ones.
// events_shown makes the same decision for a whole list and must be kept in step with this.
Result<bool> is_event_visible(sqlite::Connection& connection, const EventRecord& event) {
  auto analysis = event_mail_analysis(connection, event);
  if (!analysis) return std::unexpected(analysis.error());
  if (*analysis) return !hides((*analysis)->first, &(*analysis)->second);
  auto kind = event_visibility_kind(connection, event);
  if (!kind) return std::unexpected(kind.error());
  return !kind_hides(*kind);
}

Result<bool> is_event_visibility_mixed(sqlite::Connection& connection, const EventRecord& event) {
  auto analysis = event_mail_analysis(connection, event);
  if (!analysis) return std::unexpected(analysis.error());
  // One analysis gives one clear answer, so the recorded kinds no longer matter.
  if (*analysis) return false;
  auto kind = event_visibility_kind(connection, event);
  if (!kind) return std::unexpected(kind.error());
  return *kind && **kind == VisibilityKind::mixed;
}

// The body "发件人：Ann\nHi" gives display_name_of("Ann") and "Hi". Without a line break, all that
// follows the prefix is the sender and the rest is empty.
std::optional<std::pair<std::string, std::string>> split_sender_line(std::string_view body) {
  if (!body.starts_with(kSenderPrefix)) return std::nullopt;
  body.remove_prefix(kSenderPrefix.size());
  const auto line_end = body.find('\n');
  const std::string_view sender = body.substr(0, line_end);
  const std::string_view rest = line_end == std::string_view::npos ? std::string_view() : body.substr(line_end + 1);
  return std::pair{display_name_of(sender), std::string(rest)};
}

// Once loaded, the list is returned whatever `job` is passed, so one object must serve one job. A
// failed load keeps nothing, and the next call tries again. The span points into this object and
// must not outlive it.
Result<std::span<const EventRecord>> JobEvents::of(sqlite::Connection& connection, const Job& job) {
  if (!events_) {
    auto loaded = load_event_for_visibility(connection, job.event_ids);
    if (!loaded) return std::unexpected(loaded.error());
    events_ = std::move(*loaded);
  }
  return std::span<const EventRecord>(*events_);
}

Result<bool> JobEvents::mail_free(sqlite::Connection& connection, const Job& job) {
  if (!free_) {
    // A job without events needs no query: nothing can be marked, so it counts as free of mail.
    auto marked = job.event_ids.empty() ? Result<bool>(false)
                                        : connection.query_row<bool>(kEventsMarkedSql, json::to_text(job.event_ids));
    if (!marked) return std::unexpected(marked.error());
    free_ = !*marked;
  }
  return *free_;
}

// Replaces any answer kept so far, and mail_free() then returns this one without its own query
// over the event ids.
Result<void> JobEvents::read_mark(sqlite::Connection& connection, const Job& job) {
  auto marked = connection.query_row<bool>(kJobMarkedSql, job.id);
  if (!marked) return std::unexpected(marked.error());
  free_ = !*marked;
  return {};
}

std::optional<bool> JobEvents::shown_plainly(std::size_t index) const {
  // Holds for any index, even when the events were not read. Otherwise there is no answer until
  // filter_events has stored its decisions, or when the index is past their end.
  if (free_ == true) return true;
  if (index >= shown_.size()) return std::nullopt;
  return shown_[index];
}

Result<std::optional<Job>> apply_mail_visibility(sqlite::Connection& connection, Job job, std::int64_t now_ms) {
  // The events and decisions are dropped on return; a caller that wants them passes its own object
  // to the overload below.
  JobEvents events;
  return apply_mail_visibility(connection, std::move(job), now_ms, events);
}

Result<std::optional<Job>> apply_mail_visibility(sqlite::Connection& connection, Job job, std::int64_t now_ms,
                                                 JobEvents& events) {
  auto expires_at = db_external_batches::batch_job_expiry(connection, job);
  if (!expires_at) return std::unexpected(expires_at.error());
  // Set before expire_if_due so that the check sees the current expiry. Both come before the
  // branches, so reviews and spoken jobs are settled as well.
  job.expires_at = *expires_at;
  job.expire_if_due(now_ms);
  if (job.kind == JobKind::mail_review) return filter_review(connection, std::move(job));
  if (job.kind == JobKind::speak) return std::optional<Job>(std::move(job));
  // Without a mail bearing on them every event is kept as it is; a job that
  // lists one twice is still read, as its shown form counts each once.
  auto free = events.mail_free(connection, job);
  if (!free) return std::unexpected(free.error());
  if (*free && !lists_an_event_twice(job)) return std::optional<Job>(std::move(job));
  // The span refers to storage held by `events`, not by `job`, so moving the job in the next call
  // leaves it valid. That call stores its decisions in the same object but does not touch the
  // list.
  auto loaded = events.of(connection, job);
  if (!loaded) return std::unexpected(loaded.error());
  return filter_events(connection, std::move(job), *loaded, events);
}

}  // namespace vurn::storage::db_mail
