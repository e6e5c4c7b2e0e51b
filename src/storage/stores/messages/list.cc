#include "storage/stores/messages/list.h"

#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/mail_policy/code_mask.h"
#include "domain/text/case_mapping.h"
#include "domain/text/utf8.h"
#include "domain/text/white_space.h"
#include "storage/database/database.h"
#include "storage/stores/jobs/search_index.h"
#include "storage/stores/mail/visibility.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vurn::storage::db_messages {

namespace json = domain::json;
namespace text = domain::text;
namespace mail_policy = domain::mail_policy;
using domain::model::EventRecord;
using domain::model::Job;
using domain::model::JobStatus;

namespace {

constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 100;
constexpr std::size_t kMaxSearchChars = 256;
constexpr std::size_t kMinPhraseChars = 3;
constexpr std::size_t kBatchRows = 128;
constexpr std::size_t kPlainBudget = 1024;
constexpr std::size_t kSearchBudget = 4096;
constexpr std::size_t kExcerptLead = 30;
constexpr std::size_t kExcerptChars = 180;
constexpr std::size_t kPreviewChars = 240;
constexpr std::size_t kTitleChars = 300;

constexpr std::string_view kSelectColumns = "SELECT data,id,created_at FROM jobs";
// The walk's rows without their texts, which it reads only for the rows
// whose probe matches: most of the newest rows are long briefings.
constexpr std::string_view kWalkColumns = "SELECT NULL,id,created_at,rowid FROM jobs";
// Its first three terms are those of the index jobs_listed_shown, which
// holds the listed rows without the briefings' originals.
constexpr std::string_view kSelectHead =
    " WHERE COALESCE(json_extract(data,'$.deleted'),0)=0\n"
    "  AND json_extract(data,'$.replay_of') IS NULL AND in_briefing=0\n"
    "  AND NOT EXISTS(SELECT 1 FROM briefing_members bm WHERE bm.original_job_id=jobs.id)\n";
constexpr std::string_view kPlainCondition = "  AND (?8 IS NULL OR 1=1)\n";
// The matches' jobs are read from the content table's job column, which
// leads its rows, so that their indexed texts are not read for the id.
constexpr std::string_view kPhraseCondition =
    "  AND jobs.id IN (SELECT m.c0 FROM jobs_fts CROSS JOIN jobs_fts_content m ON m.id=jobs_fts.rowid WHERE "
    "jobs_fts MATCH ?8)\n";
constexpr std::string_view kPatternCondition =
    "  AND jobs.id IN (SELECT job_id FROM jobs_fts WHERE lower(content) LIKE ?8 ESCAPE '\\')\n";
// Rows after the cursor, which the index of the listed rows seeks to
// (a parameter tested for NULL beside it would make it scan from the newest).
constexpr std::string_view kAfterCursor = "(created_at,id)<(?5,?6)";
constexpr std::string_view kFromNewest = "?5 IS NULL AND ?6 IS NULL";
constexpr std::string_view kSelectFilters =
    "  AND (?1 IS NULL OR source_id=?1 OR EXISTS(SELECT 1 FROM job_event_links k JOIN events e "
    "ON e.id=k.event_id WHERE k.job_id=jobs.id AND e.source_id=?1)) AND (?2 IS NULL OR status=?2)\n"
    "  AND (?3 IS NULL OR COALESCE(json_extract(data,'$.handled'),0)=?3)\n"
    "  AND (?4 IS NULL OR COALESCE(json_extract(data,'$.archived'),0)=?4)\n";
constexpr std::string_view kSelectView =
    "  AND (?7 IS NULL OR ?7='all' OR (?7='unhandled' AND COALESCE(json_extract(data,'$.handled'),0)=0)\n"
    "    OR (?7='history' AND status IN ('completed','failed','interrupted','skipped','expired','cancelled'))\n"
    "    OR (?7='pending' AND COALESCE(json_extract(data,'$.handled'),0)=0 AND status IN "
    "('pending_summary','queued','synthesizing','playing','paused','failed','interrupted')))\n"
    "  ORDER BY created_at DESC,id DESC LIMIT 128";

// A search first walks the newest rows of the plain list and asks about each
// one's indexed text, which ends after a page however many jobs match; past
// this many rows the matches are few, and the index's own list of them leads.
constexpr std::size_t kProbedRows = 1024;
// The phrase's matches in the full-text index by its rowid, newest first,
// read only as far as the walk needs them: they answer the walk's probe of a
// job whose indexed rows are no older. Two texts, so that both forms of a
// needle ending in "i" keep their statement.
constexpr std::array<std::string_view, 2> kPhraseNewest{
    "SELECT rowid FROM jobs_fts WHERE jobs_fts MATCH ?1 ORDER BY rowid DESC",
    "SELECT jobs_fts.rowid FROM jobs_fts WHERE jobs_fts MATCH ?1 ORDER BY rowid DESC"};
// The index leads a phrase with fewer matches than this from the start, as
// its statement then reads them all at once; and, from the walk's last row
// on, one whose matches turn out fewer than a batch: once they are all read,
// or once kSparseRows walked rows in a row held none and a batch is read.
constexpr std::size_t kFewMatches = 32;
constexpr std::size_t kSparseRows = 64;
// The phrase's matches, up to ?2, counted from the full-text index alone:
// as the newest matches decide, for a phrase they could not answer for.
constexpr std::string_view kPhraseMatches =
    "SELECT count(*) FROM (SELECT rowid FROM jobs_fts WHERE jobs_fts MATCH ?1 LIMIT ?2)";
// One job's indexed rows, from the index of the content table by its job
// (see ensure_job_search_index), without their texts.
constexpr std::string_view kIndexedRows = "SELECT m.id FROM jobs_fts_content m WHERE m.c0=?1";
// One indexed text, as the full-text table answers it: looked through for
// the phrase as the excerpt is (asking the index about one row costs as
// much as a whole search of a rare word).
constexpr std::string_view kIndexedText = "SELECT m.c1 FROM jobs_fts_content m WHERE m.id=?1";
// Whether one job's indexed text matches the pattern ?2, as the page
// statement's condition asks.
constexpr std::string_view kPatternProbe =
    "SELECT EXISTS(SELECT 1 FROM jobs_fts_content m WHERE m.c0=?1 AND lower(m.c1) LIKE ?2 ESCAPE '\\')";

// The text of a walked row whose probe matched, by the rowid the walk's
// index holds.
constexpr std::string_view kJobData = "SELECT data FROM jobs WHERE rowid=?1";
// The text of the event the indexed text names.
constexpr std::string_view kEventData = "SELECT data FROM events WHERE id=?1";

constexpr std::array<std::string_view, 4> kViews{"all", "unhandled", "pending", "history"};

std::string first_chars(std::string_view value, std::size_t count) {
  return std::string(value.substr(0, text::advance_chars(value, 0, count)));
}

std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + 2);
  out.append(a).append(" ").append(b).append(" ").append(c);
  return out;
}

// The excerpt of a haystack; with `mask`, its verification codes are masked
// first, so that none shows, whole or cut at the excerpt's edge.
std::string masked_excerpt(std::string_view haystack, std::string_view needle, bool mask) {
  if (!mask) return make_search_excerpt(haystack, needle);
  return make_search_excerpt(mail_policy::mask_codes(haystack, mail_policy::verification_code_tokens(haystack)), needle);
}

// The codes a listed job's texts hold: each text is read as the summary guard
// reads a message, its title, a line break and its body.
std::vector<std::string> listed_codes(const Job& job) {
  std::vector<std::string> codes;
  auto add = [&codes](std::string_view title, std::string_view body) {
    std::string message;
    message.append(title).append("\n").append(body);
    for (std::string& code : mail_policy::verification_code_tokens(message)) {
      if (std::ranges::find(codes, code) == codes.end()) codes.push_back(std::move(code));
    }
  };
  add(job.title, job.original_text);
  add(job.title, job.text);
  for (const auto& presentation : job.mail_presentations) add(presentation.title, presentation.body);
  std::ranges::stable_sort(codes, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return codes;
}

// Whether the event is shown, and not for mails hidden for mixed reasons:
// as the job's visibility decided it, else looked up.
Result<bool> shown_plainly(sqlite::Connection& connection, const EventRecord& event, std::optional<bool> decided) {
  if (decided) return *decided;
  auto visible = db_mail::is_event_visible(connection, event);
  if (!visible || !*visible) return visible;
  auto mixed = db_mail::is_event_visibility_mixed(connection, event);
  if (!mixed) return std::unexpected(mixed.error());
  return !*mixed;
}

// The haystack of an event: its title, body and source.
std::string event_haystack(const EventRecord& event) { return joined(event.title, event.body, event.source); }

// Whether the needle is ASCII that JSON stores as it is (no quote, backslash,
// slash or control character) without the space that joins an event's
// texts: then its texts hold it only where its stored text does, unless
// that text escapes characters as \u.
bool stored_as_is(std::string_view needle) {
  return std::ranges::all_of(needle, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '/';
  });
}

// Whether an event's stored text may hold the needle in its texts, so that
// only such an event is parsed.
bool may_hold(std::string_view data, std::string_view needle, bool as_is) {
  if (!as_is || data.find("\\u") != std::string_view::npos) return true;
  return lowered_text_holds(data, needle);
}

// Whether the needle holds a white-space character, which joins the pieces
// of an event's texts.
bool holds_white_space(std::string_view needle) {
  for (std::size_t at = 0; at < needle.size();) {
    const auto decoded = text::decode_at(needle, at);
    if (text::is_white_space(decoded.value)) return true;
    at += decoded.length;
  }
  return false;
}

// The excerpt of the event that the job's indexed text names as the first
// to hold the needle, or none when that text cannot tell. A needle without
// white space lies within one piece of an event's texts, which the indexed
// text holds trimmed between the event's offsets; the event itself is then
// read and looked through as the sequential reading would. An event before
// it that added nothing (missing when indexed) leaves the answer open.
Result<std::optional<std::string>> mapped_event_excerpt(sqlite::Connection& connection, const Job& job,
                                                        const std::string& needle, bool mask,
                                                        std::optional<std::string> probed) {
  std::optional<std::string> excerpt;
  if (job.event_ids.size() < db_jobs::kMappedEventCount || holds_white_space(needle)) return excerpt;
  auto indexed = probed ? db_jobs::indexed_event_texts(connection, job, std::move(*probed))
                        : db_jobs::indexed_event_texts(connection, job);
  if (!indexed) return std::unexpected(indexed.error());
  if (!*indexed) return excerpt;
  const std::string_view all = (*indexed)->text;
  const std::vector<std::size_t>& starts = (*indexed)->event_starts;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : all.size();
    if (end == starts[i]) return excerpt;
    if (!lowered_text_holds(all.substr(starts[i], end - starts[i]), needle)) continue;
    auto data = connection.query_optional<std::string>(kEventData, job.event_ids[i]);
    if (!data) return std::unexpected(data.error());
    if (!*data) return excerpt;
    auto event = json::from_text<EventRecord>(**data);
    if (!event) return excerpt;
    std::string haystack = event_haystack(*event);
    if (lowered_text_holds(haystack, needle)) excerpt = masked_excerpt(haystack, needle, mask);
    return excerpt;
  }
  return excerpt;
}

// The excerpt of the first event that holds the needle, of a job whose
// events are all shown plainly: named by the indexed text where it can (the
// probe's, when it read the job's one row), else read in order up to that
// one, each parsed only where its stored text may hold it.
Result<std::optional<std::string>> first_event_excerpt(sqlite::Connection& connection, const Job& job,
                                                       const std::string& needle, bool mask,
                                                       std::optional<std::string> probed) {
  auto mapped = mapped_event_excerpt(connection, job, needle, mask, std::move(probed));
  if (!mapped || *mapped) return mapped;
  std::optional<std::string> excerpt;
  if (job.event_ids.empty()) return excerpt;
  auto statement = connection.prepare_kept(db_mail::kEventsOfIdsSql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = (*statement)->bind_all(json::to_text(job.event_ids)); !bound) return std::unexpected(bound.error());
  const bool as_is = stored_as_is(needle);
  while (!excerpt) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto data = (*statement)->get<std::string>(0);
    if (!data) return std::unexpected(data.error());
    if (!may_hold(*data, needle, as_is)) continue;
    auto event = json::from_text<EventRecord>(*data);
    if (!event) return std::unexpected(event.error());
    std::string haystack = event_haystack(*event);
    if (lowered_text_holds(haystack, needle)) excerpt = masked_excerpt(haystack, needle, mask);
  }
  return excerpt;
}

// The excerpt of the first haystack the viewer can see that holds the
// needle: the job's own texts, then its shown events in order.
Result<std::optional<std::string>> search_excerpt(sqlite::Connection& connection, const Job& job,
                                                  db_mail::JobEvents& job_events, const std::string& needle,
                                                  bool mask, std::optional<std::string> probed) {
  std::string own = joined(job.title, job.text, job.source_name);
  if (lowered_text_holds(own, needle)) return masked_excerpt(own, needle, mask);
  if (job_events.free_and_unread()) return first_event_excerpt(connection, job, needle, mask, std::move(probed));
  auto events = job_events.of(connection, job);
  if (!events) return std::unexpected(events.error());
  for (std::size_t i = 0; i < events->size(); ++i) {
    const EventRecord& event = (*events)[i];
    // The text first: only an event that holds the needle is looked up.
    std::string haystack = event_haystack(event);
    if (!lowered_text_holds(haystack, needle)) continue;
    auto shown = shown_plainly(connection, event, job_events.shown_plainly(i));
    if (!shown) return std::unexpected(shown.error());
    if (*shown) return masked_excerpt(haystack, needle, mask);
  }
  return std::optional<std::string>();
}

struct PageScan {
  const MessageQuery& query;
  std::uint64_t limit;
  std::string trimmed;
  std::string needle;
};

Result<void> bind_scan(sqlite::Statement& statement, const PageScan& scan, const std::optional<std::string>& term,
                       const std::optional<MessageCursor>& cursor) {
  const MessageQuery& q = scan.query;
  std::optional<domain::model::JobStatusText> status = q.status;
  // The visible status may differ from the stored one: checked after loading.
  if (status && *status == JobStatus::expired) status.reset();
  auto flag = [](const std::optional<bool>& b) {
    return b ? std::optional<std::int64_t>(*b ? 1 : 0) : std::optional<std::int64_t>();
  };
  std::optional<std::int64_t> before_at;
  std::optional<std::string> before_id;
  if (cursor) {
    before_at = cursor->first;
    before_id = cursor->second;
  }
  return statement.bind_all(q.source_id, status, flag(q.handled), flag(q.archived), before_at, before_id, q.view,
                            term);
}

// What the scan of one page has found so far.
struct ScanState {
  json::Array items;
  std::vector<MessageCursor> keys;  // of each item
  std::optional<MessageCursor> cursor;  // of the last row read
  std::size_t examined = 0;
};

// One row the list holds: kept as an item when the viewer sees it as asked.
// `probed` is the job's one indexed text, when the walk's probe read it.
Result<void> examine_row(sqlite::Connection& connection, const PageScan& scan, std::int64_t now,
                         std::string_view data, std::optional<std::string> probed, ScanState& state) {
  const MessageQuery& q = scan.query;
  auto job = json::from_text<Job>(data);
  if (!job) return std::unexpected(job.error());
  state.cursor = MessageCursor{job->created_at, job->id};
  // Read once, when first needed, for the visibility, the codes and the excerpt.
  db_mail::JobEvents events;
  if (auto marked = events.read_mark(connection, *job); !marked) return marked;
  auto shown = db_mail::apply_mail_visibility(connection, std::move(*job), now, events);
  if (!shown) return std::unexpected(shown.error());
  ++state.examined;
  if (!*shown) return {};
  Job& visible = **shown;
  const bool pending_view = q.view && *q.view == "pending";
  const bool expired = visible.status == JobStatus::expired || (visible.expires_at && *visible.expires_at <= now);
  if ((q.status && visible.status != *q.status) || (pending_view && expired)) return {};
  auto mask = speech_holds_codes_back(connection, visible, events);
  if (!mask) return std::unexpected(mask.error());
  std::optional<std::string> excerpt;
  if (!scan.needle.empty()) {
    auto found = search_excerpt(connection, visible, events, scan.needle, *mask, std::move(probed));
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    excerpt = std::move(*found);
  }
  auto item = job_message_row(std::move(visible), std::move(excerpt), *mask);
  if (!item) return std::unexpected(item.error());
  state.items.push_back(std::move(*item));
  state.keys.push_back(*state.cursor);
  return {};
}

// What a probe found: whether the job's indexed text holds what is searched
// for, and for a phrase that text, when it is the job's one row and was read.
struct ProbeMatch {
  bool found = false;
  std::optional<std::string> text;
};

// The index's matches of a phrase, by rowid, descending, read on as asked:
// every match from the oldest read on, or every match once none is left.
// Read at most a batch down to a row: older rows are answered by their text.
class NewestMatches {
 public:
  explicit NewestMatches(sqlite::StatementCache::Borrow statement) : statement_(std::move(statement)) {}
  NewestMatches(const NewestMatches&) = delete;
  NewestMatches& operator=(const NewestMatches&) = delete;

  static Result<std::unique_ptr<NewestMatches>> open(sqlite::Connection& connection, std::string_view sql,
                                                     const std::string& phrase) {
    auto statement = connection.prepare_kept(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(phrase); !bound) return std::unexpected(bound.error());
    return std::make_unique<NewestMatches>(std::move(*statement));
  }

  // Reads on until the matches from `rowid` on are all read, or a batch is.
  Result<void> read_down_to(std::int64_t rowid) {
    while (!exhausted_ && rowids_.size() < kBatchRows && (rowids_.empty() || rowids_.back() >= rowid)) {
      if (auto ok = read_one(); !ok) return ok;
    }
    return {};
  }
  // Reads on until `count` are read or none is left.
  Result<void> read_count(std::size_t count) {
    while (!exhausted_ && rowids_.size() < count) {
      if (auto ok = read_one(); !ok) return ok;
    }
    return {};
  }
  bool complete_from(std::int64_t rowid) const { return exhausted_ || (!rowids_.empty() && rowid >= rowids_.back()); }
  bool holds(std::int64_t rowid) const { return std::ranges::binary_search(rowids_, rowid, std::greater<>()); }
  // Whether every match is read and they are fewer than a batch.
  bool few() const { return exhausted_ && rowids_.size() < kBatchRows; }
  bool exhausted() const { return exhausted_; }

 private:
  Result<void> read_one() {
    auto row = statement_->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
      exhausted_ = true;
      return {};
    }
    auto rowid = statement_->get<std::int64_t>(0);
    if (!rowid) return std::unexpected(rowid.error());
    rowids_.push_back(*rowid);
    return {};
  }

  sqlite::StatementCache::Borrow statement_;
  std::vector<std::int64_t> rowids_;
  bool exhausted_ = false;
};

bool is_ascii(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The probe of the walk: whether one job's indexed text holds the term.
// An ASCII needle is found in a lower-cased text exactly where the index's
// case folding finds it, or, for a needle ending in "i", it with that "i"
// written U+0130 (which lower-cases to an "i" and a combining dot); the
// index then answers for the rows its newest matches cover.
class WalkProbe {
 public:
  // Whether a search walks the newest rows first (a pattern always, which no
  // index finds; a phrase with more than a few matches), and its probe.
  static Result<std::optional<WalkProbe>> of(sqlite::Connection& connection, ListStatement kind,
                                             const std::string& term, const std::string& needle) {
    WalkProbe probe(connection, kind, term, needle);
    if (kind == ListStatement::kPhrase && !is_ascii(needle)) {
      // Each walked row is read: only whether a batch matches is asked.
      auto matches = connection.query_row<std::int64_t>(kPhraseMatches, term, static_cast<std::int64_t>(kBatchRows));
      if (!matches) return std::unexpected(matches.error());
      if (static_cast<std::size_t>(*matches) < kBatchRows) return std::optional<WalkProbe>();
    } else if (kind == ListStatement::kPhrase) {
      auto newest = NewestMatches::open(connection, kPhraseNewest[0], term);
      if (!newest) return std::unexpected(newest.error());
      if (auto read = (*newest)->read_count(kFewMatches); !read) return std::unexpected(read.error());
      if ((*newest)->exhausted()) return std::optional<WalkProbe>();
      probe.newest_.push_back(std::move(*newest));
      if (needle.ends_with('i')) {
        if (auto dotted = fts_phrase_query(needle.substr(0, needle.size() - 1) + "\xC4\xB0")) {
          auto also = NewestMatches::open(connection, kPhraseNewest[1], *dotted);
          if (!also) return std::unexpected(also.error());
          probe.newest_.push_back(std::move(*also));
        }
      }
    }
    return std::optional<WalkProbe>(std::move(probe));
  }

  Result<ProbeMatch> matches(std::string_view job_id) {
    if (kind_ == ListStatement::kPattern) return pattern_matches(job_id);
    auto rows = connection_->prepare_kept(kIndexedRows);
    if (!rows) return std::unexpected(rows.error());
    (*rows)->reset();
    if (auto bound = (*rows)->bind_all(job_id); !bound) return std::unexpected(bound.error());
    // Rows the index's newest matches cover are answered by them; the others
    // are read.
    std::vector<std::int64_t> unread;
    std::size_t count = 0;
    for (;; ++count) {
      auto row = (*rows)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto rowid = (*rows)->get<std::int64_t>(0);
      if (!rowid) return std::unexpected(rowid.error());
      for (const auto& newest : newest_) {
        if (auto read = newest->read_down_to(*rowid); !read) return std::unexpected(read.error());
      }
      if (!answered(*rowid)) {
        unread.push_back(*rowid);
      } else if (std::ranges::any_of(newest_, [&](const auto& n) { return n->holds(*rowid); })) {
        (*rows)->reset();
        return ProbeMatch{true, std::nullopt};
      }
    }
    (*rows)->reset();
    return read_matches(unread, count == 1 && unread.size() == 1);
  }

  // Whether the walk goes on: not once the phrase's matches are all read and
  // fewer than a batch, which the index then leads.
  bool walks() const { return newest_.empty() || !newest_.front()->few(); }
  // After a stretch of walked rows without a match: the phrase's matches are
  // read up to a batch, to tell whether they are few.
  Result<void> read_batch() {
    if (newest_.empty()) return {};
    return newest_.front()->read_count(kBatchRows);
  }

 private:
  WalkProbe(sqlite::Connection& connection, ListStatement kind, const std::string& term, const std::string& needle)
      : connection_(&connection), kind_(kind), term_(&term), needle_(&needle) {}

  bool answered(std::int64_t rowid) const {
    return !newest_.empty() &&
           std::ranges::all_of(newest_, [rowid](const auto& n) { return n->complete_from(rowid); });
  }

  Result<ProbeMatch> read_matches(const std::vector<std::int64_t>& rowids, bool only_row) {
    ProbeMatch match;
    auto statement = connection_->prepare_kept(kIndexedText);
    if (!statement) return std::unexpected(statement.error());
    for (std::int64_t rowid : rowids) {
      (*statement)->reset();
      if (auto bound = (*statement)->bind_all(rowid); !bound) return std::unexpected(bound.error());
      auto row = (*statement)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      auto content = (*statement)->get<std::string_view>(0);
      if (!content) return std::unexpected(content.error());
      if (!lowered_text_holds(*content, *needle_)) continue;
      match.found = true;
      if (only_row) match.text.emplace(*content);
      break;
    }
    (*statement)->reset();
    return match;
  }

  Result<ProbeMatch> pattern_matches(std::string_view job_id) {
    auto statement = connection_->prepare_kept(kPatternProbe);
    if (!statement) return std::unexpected(statement.error());
    (*statement)->reset();
    if (auto bound = (*statement)->bind_all(job_id, *term_); !bound) return std::unexpected(bound.error());
    ProbeMatch match;
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto matched = (*statement)->get<bool>(0);
      if (!matched) return std::unexpected(matched.error());
      match.found = *matched;
    }
    (*statement)->reset();
    return match;
  }

  sqlite::Connection* connection_;
  ListStatement kind_;
  const std::string* term_;
  const std::string* needle_;
  // Empty where the index does not answer as the lower-cased text would.
  std::vector<std::unique_ptr<NewestMatches>> newest_;
};

Result<MessagePage> list_body(sqlite::Connection& connection, const PageScan& scan) {
  ListStatement kind = ListStatement::kPlain;
  std::optional<std::string> term;
  if (!scan.needle.empty()) {
    term = fts_phrase_query(scan.trimmed);
    kind = term ? ListStatement::kPhrase : ListStatement::kPattern;
    if (!term) term = like_contains_pattern(scan.trimmed);
  }
  const std::size_t budget = scan.needle.empty() ? kPlainBudget : kSearchBudget;
  const std::int64_t now = connection.clock().now_ms();

  // Its statements are kept by the connection: a search's are the same each time.
  std::optional<WalkProbe> probe;
  if (term) {
    auto walk = WalkProbe::of(connection, kind, *term, scan.needle);
    if (!walk) return std::unexpected(walk.error());
    probe = std::move(*walk);
  }
  std::optional<sqlite::StatementCache::Borrow> statement;
  bool probing = false;
  bool after_cursor = false;
  ScanState state;
  state.cursor = scan.query.before;
  std::size_t walked = 0;
  std::size_t since_match = 0;  // walked rows since the last that matched
  bool batch_read = false;
  bool exhausted = false;
  while (state.items.size() <= scan.limit && state.examined < budget) {
    const bool probe_next = probe && walked < kProbedRows && probe->walks();
    const bool after_next = state.cursor.has_value();
    if (!statement || probing != probe_next || after_cursor != after_next) {
      statement.reset();
      auto prepared = connection.prepare_kept(list_statement(probe_next ? ListStatement::kWalk : kind, after_next));
      if (!prepared) return std::unexpected(prepared.error());
      statement.emplace(std::move(*prepared));
      probing = probe_next;
      after_cursor = after_next;
    }
    sqlite::Statement& batch = **statement;
    batch.reset();
    batch.clear_bindings();
    if (auto bound = bind_scan(batch, scan, term, state.cursor); !bound) return std::unexpected(bound.error());
    std::size_t rows = 0;
    bool drained = false;
    for (;;) {
      auto row = batch.step();
      if (!row) return std::unexpected(row.error());
      if (!*row) {
        drained = true;
        break;
      }
      ++rows;
      std::optional<std::int64_t> matched_row;
      std::optional<std::string> probed;
      if (probing) {
        ++walked;
        // Read in place: the walked row's id is kept only as the cursor.
        auto id = batch.get<std::string_view>(1);
        if (!id) return std::unexpected(id.error());
        auto matches = probe->matches(*id);
        if (!matches) return std::unexpected(matches.error());
        if (!matches->found) {
          auto at = batch.get<std::int64_t>(2);
          if (!at) return std::unexpected(at.error());
          state.cursor = MessageCursor{*at, std::string(*id)};
          if (++since_match >= kSparseRows && !batch_read) {
            batch_read = true;
            if (auto read = probe->read_batch(); !read) return std::unexpected(read.error());
          }
          if (walked >= kProbedRows || !probe->walks()) break;
          continue;
        }
        since_match = 0;
        auto rowid = batch.get<std::int64_t>(3);
        if (!rowid) return std::unexpected(rowid.error());
        matched_row = *rowid;
        probed = std::move(matches->text);
      }
      auto data = matched_row ? connection.query_row<std::string>(kJobData, *matched_row) : batch.get<std::string>(0);
      if (!data) return std::unexpected(data.error());
      if (auto ok = examine_row(connection, scan, now, *data, std::move(probed), state); !ok) {
        return std::unexpected(ok.error());
      }
      if (state.items.size() > scan.limit || state.examined >= budget ||
          (probing && (walked >= kProbedRows || !probe->walks()))) {
        break;
      }
    }
    if (drained && rows < kBatchRows) {
      exhausted = true;
      break;
    }
  }
  if (statement) (**statement).reset();

  MessagePage page;
  if (state.items.size() > scan.limit) {
    state.items.resize(scan.limit);
    page.next = state.keys[scan.limit - 1];
  } else if (!exhausted && state.examined >= budget) {
    page.next = state.cursor;
  }
  page.items = std::move(state.items);
  return page;
}

}  // namespace

std::string list_statement(ListStatement kind, bool after_cursor) {
  std::string sql(kind == ListStatement::kWalk ? kWalkColumns : kSelectColumns);
  sql += kSelectHead;
  switch (kind) {
    case ListStatement::kPlain:
    case ListStatement::kWalk: sql += kPlainCondition; break;
    case ListStatement::kPhrase: sql += kPhraseCondition; break;
    case ListStatement::kPattern: sql += kPatternCondition; break;
  }
  sql += kSelectFilters;
  sql.append("  AND ").append(after_cursor ? kAfterCursor : kFromNewest).append("\n");
  return sql += kSelectView;
}

json::Value message_page_value(MessagePage page) {
  json::Value next;
  if (page.next) {
    next = json::Value(json::Array{json::Value(page.next->first), json::Value(std::move(page.next->second))});
  }
  // Inserted, not listed: a list's members would be copied.
  json::Object members;
  members.emplace("items", json::Value(std::move(page.items)));
  members.emplace("next", std::move(next));
  return json::Value(std::move(members));
}

boost::asio::awaitable<Result<MessagePage>> list_jobs(const Database& db, MessageQuery query) {
  const std::uint64_t limit = query.limit.value_or(kDefaultLimit);
  if (limit < 1 || limit > kMaxLimit) co_return fail(kInvalidBoundsText);
  if (query.search && domain::content::char_count(*query.search) > kMaxSearchChars) co_return fail(kInvalidBoundsText);
  if (query.view && std::ranges::find(kViews, std::string_view(*query.view)) == kViews.end()) {
    co_return fail(kInvalidBoundsText);
  }
  auto body = [query = std::move(query), limit](sqlite::Connection& connection) {
    std::string trimmed(text::trim_white_space(query.search.value_or("")));
    PageScan scan{query, limit, trimmed, text::unicode_lowercase(trimmed)};
    return list_body(connection, scan);
  };
  co_return co_await db.call(std::move(body));
}

Result<bool> speech_holds_codes_back(sqlite::Connection& connection, const Job& job) {
  db_mail::JobEvents events;
  return speech_holds_codes_back(connection, job, events);
}

Result<bool> speech_holds_codes_back(sqlite::Connection& connection, const Job& job, db_mail::JobEvents& job_events) {
  if (job.kind == domain::model::JobKind::mail_notice || job.kind == domain::model::JobKind::mail_review ||
      !job.mail_presentations.empty()) {
    return true;
  }
  // Events of a mail or SMS source, or of an unrecorded kind, are marked.
  auto free = job_events.mail_free(connection, job);
  if (!free) return std::unexpected(free.error());
  if (*free) return false;
  auto events = job_events.of(connection, job);
  if (!events) return std::unexpected(events.error());
  // An event stored before events named their source's kind has the source's.
  constexpr std::string_view kStoredSourceKind =
      "SELECT json_extract(s.data,'$.kind') FROM events e CROSS JOIN sources s ON s.id=e.source_id WHERE e.id=?1";
  for (const EventRecord& event : *events) {
    std::optional<std::string> kind;
    if (!event.source_kind.empty()) {
      kind = std::string(event.source_kind.text());
    } else {
      auto stored = connection.query_optional<std::optional<std::string>>(kStoredSourceKind, event.id);
      if (!stored) return std::unexpected(stored.error());
      if (*stored) kind = std::move(**stored);
    }
    if (kind && (*kind == "mail" || *kind == "sms")) return true;
  }
  return false;
}

Result<json::Value> job_message_row(Job job, std::optional<std::string> excerpt, bool mask_codes) {
  const std::uint64_t member_count = job.event_ids.size();
  // A verification code the speech holds back is masked where the job is
  // listed; the stored job keeps it.
  const std::vector<std::string> codes = mask_codes ? listed_codes(job) : std::vector<std::string>{};
  const std::string& shown = job.text.empty() ? job.original_text : job.text;
  // Without codes the text is cut as it is, not copied whole first.
  std::string preview = codes.empty() ? first_chars(shown, kPreviewChars)
                                      : first_chars(mail_policy::mask_codes(shown, codes), kPreviewChars);
  // Left out of the row: cleared before it is built, not copied into it.
  job.original_text.clear();
  job.event_ids.clear();
  job.summary_event_ids.clear();
  job.text = preview;
  job.title = first_chars(mail_policy::mask_codes(job.title, codes), kTitleChars);
  if (excerpt) excerpt = mail_policy::mask_codes(*excerpt, codes);
  if (job.mail_presentations.size() == 1) {
    auto& presentation = job.mail_presentations.front();
    presentation.body.clear();
    presentation.title = mail_policy::mask_codes(presentation.title, codes);
  } else {
    job.mail_presentations.clear();
  }
  domain::model::ContentState content;
  content.stage = std::move(job.content.stage);
  content.completed_steps = job.content.completed_steps;
  content.stage_started_at = job.content.stage_started_at;
  job.content = std::move(content);
  job.speech = {};
  job.playback_history = {};
  json::Value value = json::to_value(job);
  if (!value.is_object()) return fail(kInvalidRowText);
  json::Object& members = value.as_object();
  // Left out of the row; the members set below replace what the record wrote.
  for (std::string_view key : {"original_text", "event_ids", "summary_event_ids", "speech", "playback_history"}) {
    if (auto found = members.find(key); found != members.end()) members.erase(found);
  }
  members.insert_or_assign("id", json::Value(std::move(job.id)));
  members.insert_or_assign("source_id", json::Value(std::move(job.source_id)));
  members.insert_or_assign("title", json::Value(std::move(job.title)));
  members.insert_or_assign("status", json::Value(job.status.text()));
  members.insert_or_assign("created_at", json::Value(job.created_at));
  members.insert_or_assign("handled", json::Value(job.handled));
  members.insert_or_assign("archived", json::Value(job.archived));
  members.insert_or_assign("preview", json::Value(std::move(preview)));
  members.insert_or_assign("detail_loaded", json::Value(false));
  members.insert_or_assign("member_count", json::Value(member_count));
  members.insert_or_assign("search_excerpt", excerpt ? json::Value(std::move(*excerpt)) : json::Value());
  return value;
}

std::optional<std::string> fts_phrase_query(std::string_view value) {
  std::string_view trimmed = text::trim_white_space(value);
  if (domain::content::char_count(trimmed) < kMinPhraseChars) return std::nullopt;
  std::string phrase = "\"";
  for (char c : trimmed) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  phrase += '"';
  return phrase;
}

std::string like_contains_pattern(std::string_view value) {
  std::string lowered = text::unicode_lowercase(text::trim_white_space(value));
  std::string pattern = "%";
  for (char c : lowered) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// The text is lower-cased only where that can change the answer: a
// lower-cased character lower-cases to itself, so a needle the text holds as
// it is stays; and the only characters besides A to Z that lower-case to
// ASCII are U+0130 and U+212A, so without them an ASCII needle is found by
// ASCII case alone (which also finds it where the text holds it as it is).
bool lowered_text_holds(std::string_view haystack, std::string_view needle) {
  if (std::ranges::all_of(needle, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (text::ascii_lowercase_holds(haystack, needle)) return true;
    const bool lowers_to_ascii = haystack.find("\xC4\xB0") != std::string_view::npos ||
                                 haystack.find("\xE2\x84\xAA") != std::string_view::npos;
    if (!lowers_to_ascii) return false;
  } else if (haystack.find(needle) != std::string_view::npos) {
    return true;
  }
  return text::unicode_lowercase(haystack).find(needle) != std::string::npos;
}

std::string make_search_excerpt(std::string_view value, std::string_view needle) {
  std::size_t index = 0;
  if (!value.empty()) {
    std::size_t match = text::unicode_lowercase(value).find(needle);
    if (match != std::string::npos) {
      // Whole characters of the original text until their bytes reach the
      // match's byte position in the lower-cased text.
      std::size_t bytes = 0;
      while (bytes < match && bytes < value.size()) {
        bytes += text::decode_at(value, bytes).length;
        ++index;
      }
    }
  }
  std::size_t start = index < kExcerptLead ? 0 : index - kExcerptLead;
  std::size_t from = text::advance_chars(value, 0, start);
  std::size_t to = text::advance_chars(value, from, kExcerptChars);
  return std::string(value.substr(from, to - from));
}

}  // namespace vurn::storage::db_messages
