#include "app/mail_review/member_analysis.h"

#include <utility>

#include "domain/content/utf8_text.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/model/mail_analysis_state.h"
#include "integrations/ai/mail_classification.h"
#include "integrations/ai/mail_reexpression.h"
#include "storage/stores/mail_review/ledger_rows.h"

namespace vurn::app::mail_review {

namespace store = storage::db_mail_review;
using domain::model::Analysis;
using domain::model::MailMessage;
using domain::model::ReviewRun;
using Kind = MemberOutcome::Kind;

namespace {

bool blank(std::string_view text) { return domain::content::trim(text).empty(); }

MemberOutcome outcome_of(Kind kind) { return MemberOutcome{kind, false, {}}; }

// The stored analysis in the run's language, cached only while the mail and
// its analysis are still those it was made from.
boost::asio::awaitable<Result<MemberOutcome>> reexpress(const mail::MailServices& core, const ReviewRun& run,
                                                        const std::string& key, MailMessage mail,
                                                        domain::model::SummaryServiceConfig service) {
  auto stored = co_await store::load_mail_analysis(core.db, key);
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return outcome_of(Kind::other);
  // The texts as the ledger writes them: in the records' own key order.
  std::string base_analysis = domain::json::to_text(**stored);
  std::string base_message = domain::json::to_text(mail);
  auto localized =
      co_await integrations::reexpress_mail_analysis(mail, **stored, run.output_language, std::move(service));
  if (!localized) co_return std::unexpected(localized.error());
  auto written = co_await store::store_localized_analysis(core.db, key, std::move(*localized), std::move(base_analysis),
                                                          std::move(base_message));
  if (!written) co_return std::unexpected(written.error());
  if (!*written) co_return fail(kMailContentChangedText);
  co_return outcome_of(Kind::other);
}

MemberOutcome failure_of(const integrations::ProviderFailure& failure) {
  return MemberOutcome{Kind::failed, failure.answer_unusable, failure.text};
}

}  // namespace

boost::asio::awaitable<Result<MemberOutcome>> analyse_review_member(mail::MailServices core, const ReviewRun& run,
                                                                    const store::ReviewMemberState& member,
                                                                    const std::string& fingerprint) {
  auto item = co_await store::mail_review_item(core.db, member.key, run.id);
  if (!item) co_return std::unexpected(item.error());
  if (domain::model::analysis_settled(item->state)) co_return outcome_of(Kind::passed_over);
  if (!item->message && !item->header) {
    auto failed = co_await store::fail_mail_analysis(core.db, member.key, kMailUnreadableText);
    if (!failed) co_return std::unexpected(failed.error());
    co_return outcome_of(Kind::passed_over);
  }
  MailMessage mail = item->message ? *item->message : *item->header;

  auto service = co_await core.check_summary_service_unchanged(fingerprint);
  if (!service) co_return fail(kSummaryConfigChangedText);

  auto ledger = co_await store::mail_ledger_item(core.db, member.key);
  if (!ledger) co_return std::unexpected(ledger.error());
  if (ledger->state == domain::model::MailAnalysisState::done)
    co_return co_await reexpress(core, run, member.key, std::move(mail), std::move(*service));

  auto claimed = co_await store::claim_mail_analysis(core.db, member.key, run.id);
  if (!claimed) co_return std::unexpected(claimed.error());
  if (!*claimed) co_return outcome_of(Kind::other);

  MemberOutcome outcome;
  store::AnalysisOutcome stored;
  if (mail.has_readable_body()) {
    auto verdict = co_await integrations::classify_history_mail(mail, run.output_language, false, *service);
    if (!verdict && verdict.error().answer_unusable) {
      verdict = co_await integrations::classify_history_mail(mail, run.output_language, false, *service);
    }
    if (verdict) {
      outcome.kind = Kind::analysed;
      stored = std::move(*verdict);
    } else {
      outcome = failure_of(verdict.error());
    }
  } else if (!blank(mail.subject) || !blank(mail.from)) {
    auto verdict = co_await integrations::classify_history_mail(mail, run.output_language, true, *service);
    if (verdict) {
      Analysis analysis = std::move(*verdict);
      domain::model::rest_on_headers(analysis);
      outcome.kind = Kind::analysed;
      stored = std::move(analysis);
    } else {
      outcome = failure_of(verdict.error());
    }
  } else {
    outcome = MemberOutcome{Kind::failed, true, kNothingToAnalyseText};
  }
  if (outcome.kind == Kind::failed) stored = outcome.failure_text;
  auto finished = co_await store::finish_mail_analysis(core.db, member.key, run.id, std::move(stored));
  if (!finished) co_return std::unexpected(finished.error());
  co_return outcome;
}

}  // namespace vurn::app::mail_review
