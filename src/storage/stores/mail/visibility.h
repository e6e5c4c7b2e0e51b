#pragma once
// Mail visibility: which mails are hidden (promotions, verification-code
// notices), the lookups that decide whether an event is shown, and the form
// in which a job is shown. On the database thread, inside the caller's job;
// nothing here writes except the start-up step and set_mail_visibility.

#include "domain/error.h"
#include "domain/mail_policy/spoken_intro.h"
#include "domain/model/analysis.h"
#include "domain/model/event_record.h"
#include "domain/model/job.h"
#include "domain/model/mail_message.h"
#include "storage/sqlite/connection.h"
#include "storage/stores/mail/visibility_kind.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vurn::storage::db_mail {

inline constexpr const char* kFilteredTitle = "邮件更新 · 已过滤";
inline constexpr const char* kFilteredWaitReason = "邮件内容已过滤，等待重新整理；原文已保留";
inline constexpr const char* kUnreadableAnalysisText = "旧分析格式暂不可读，可重试；原始邮件保留";

// Start-up step, outside any transaction: creates `mail_visibility` and,
// in one transaction, records again each done analysis of the ledger whose
// mail, analysis or recorded kind changed since the last start (every one
// the first time and after a change of the rules).
[[nodiscard]] Result<void> migrate_mail_visibility(sqlite::Connection& connection);
// The done analyses it records, the marked mails outermost: they are few,
// the ledger is not.
inline constexpr const char* kMarkedAnalysesSql =
    "SELECT l.key,l.analysis_json,COALESCE(l.message_json,l.header_json) FROM mail_visibility_pending p CROSS JOIN "
    "mail_ledger l ON l.key=p.key WHERE l.analysis_state='done' AND l.analysis_json IS NOT NULL";

// Records, replaces or removes the mail's row for its analysis (`mail` may
// be null).
[[nodiscard]] Result<void> set_mail_visibility(sqlite::Connection& connection, std::string_view key,
                                               const domain::model::Analysis& analysis,
                                               const domain::model::MailMessage* mail);

// Whether the mail of `key` is hidden as a promotion.
[[nodiscard]] Result<bool> is_mail_promotion_hidden(sqlite::Connection& connection, std::string_view key);

// The events of these ids that exist, in the order of the ids.
[[nodiscard]] Result<std::vector<domain::model::EventRecord>> load_event_for_visibility(
    sqlite::Connection& connection, std::span<const std::string> ids);

// Its statement: the ids (the JSON array ?1) lead, so the events come in
// their order, each found by its key.
inline constexpr const char* kEventsOfIdsSql =
    "SELECT e.data FROM json_each(?1) i CROSS JOIN events e ON e.id=i.value WHERE e.data IS NOT NULL";

// A job's events as load_event_for_visibility reads them, read when first
// asked for and then kept: for a caller that needs them more than once.
class JobEvents {
 public:
  [[nodiscard]] Result<std::span<const domain::model::EventRecord>> of(sqlite::Connection& connection,
                                                                      const domain::model::Job& job);
  // Whether no mail bears on any of the job's events (none is marked in
  // event_mail_marks): then each is shown plainly and none holds codes back.
  // Asked once, then kept.
  [[nodiscard]] Result<bool> mail_free(sqlite::Connection& connection, const domain::model::Job& job);
  // As the stored job's mark says, for a job read from its row in the same
  // database job (its links are its events then).
  [[nodiscard]] Result<void> read_mark(sqlite::Connection& connection, const domain::model::Job& job);
  // The job's events are read only when asked for, and mail_free() said so.
  bool free_and_unread() const { return !events_ && free_ == true; }
  // Whether the event at `index` of of()'s list is shown, and not for mails
  // hidden for mixed reasons, once apply_mail_visibility has decided it.
  std::optional<bool> shown_plainly(std::size_t index) const;
  void set_shown_plainly(std::vector<bool> shown) { shown_ = std::move(shown); }

 private:
  std::optional<std::vector<domain::model::EventRecord>> events_;
  std::optional<bool> free_;
  std::vector<bool> shown_;
};

// Why the event's mails are hidden, "mixed" when not for one reason, or none;
// a stored kind outside the table as it was read.
[[nodiscard]] Result<std::optional<VisibilityKindText>> event_visibility_kind(sqlite::Connection& connection,
                                                                              const domain::model::EventRecord& event);

// The mails whose notification is one of the jobs of event ?1, by their
// kind: how many, how many have one, how many are promotions, how many
// codes. The jobs are read in their index's order, each once, not gathered
// into a list first: this runs for every event of every job listed.
inline constexpr const char* kEventMailKindsSql =
    "SELECT count(*),count(v.kind),COALESCE(sum(v.kind='promotion'),0),COALESCE(sum(v.kind='verification'),0) "
    "FROM (SELECT DISTINCT job_id FROM job_event_links WHERE event_id=?1) k CROSS JOIN mail_ledger l ON "
    "l.notification_job=k.job_id LEFT JOIN mail_visibility v ON v.key=l.key";

// Whether a mail names one of the jobs of the events whose ids are the
// JSON array ?1: for a job's events in one statement.
inline constexpr const char* kUnkeyedEventsMailSql =
    "SELECT EXISTS(SELECT 1 FROM json_each(?1) i CROSS JOIN job_event_links k ON k.event_id=i.value CROSS JOIN "
    "mail_ledger l ON l.notification_job=k.job_id)";

using MailAnalysis = std::pair<domain::model::Analysis, domain::model::MailMessage>;
// The done analysis of the mail the event announced, with that mail.
[[nodiscard]] Result<std::optional<MailAnalysis>> event_mail_analysis(sqlite::Connection& connection,
                                                                      const domain::model::EventRecord& event);

[[nodiscard]] Result<bool> is_event_visible(sqlite::Connection& connection, const domain::model::EventRecord& event);
// No usable analysis, and the event stands for mails hidden for different
// reasons or not all hidden.
[[nodiscard]] Result<bool> is_event_visibility_mixed(sqlite::Connection& connection,
                                                     const domain::model::EventRecord& event);

// The sender's display name and the rest of a body that opens with "发件人：".
std::optional<std::pair<std::string, std::string>> split_sender_line(std::string_view body);
// The display-name part of an address text.
using domain::mail_policy::display_name_of;

// The job as it is shown and spoken, or none when nothing of it may be shown.
// Only the returned copy changes.
[[nodiscard]] Result<std::optional<domain::model::Job>> apply_mail_visibility(sqlite::Connection& connection,
                                                                              domain::model::Job job,
                                                                              std::int64_t now_ms);
// As above, its events read through `events` when they count, for a caller
// that reads them too.
[[nodiscard]] Result<std::optional<domain::model::Job>> apply_mail_visibility(sqlite::Connection& connection,
                                                                              domain::model::Job job,
                                                                              std::int64_t now_ms, JobEvents& events);

}  // namespace vurn::storage::db_mail
