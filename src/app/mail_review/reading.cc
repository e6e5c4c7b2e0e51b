/*
 * Fills the ledger with headers and bodies of a run's mails and answers single items from it. Both
 * entry points load the run first, build ledger keys from its account, mailbox and UID validity,
 * and obtain a session through review_source_config. Failures to get that session or to read from
 * the server are mostly turned into ledger entries, while errors of the store itself go back to
 * the caller.
 */
#include "app/mail_review/reading.h"

#include <utility>

#include "app/history/history_guard.h"
#include "app/mail_review/review_config.h"
#include "domain/model/mail_account.h"
#include "domain/model/mail_body_state.h"
#include "integrations/mail/mail_tasks.h"
#include "storage/stores/mail_review/items.h"
#include "storage/stores/mail_review/ledger_rows.h"
#include "storage/stores/mail_review/runs.h"

namespace vurn::app::mail_review {

namespace store = storage::db_mail_review;
using domain::model::ReviewItem;

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A stored body that still looks encoded does not count as usable, so load_review_body tries the
// server again for it.
bool served_from_ledger(const ReviewItem& item) {
  return domain::model::body_was_read(item.body_state) && item.message &&
         !looks_quoted_printable(item.message->body);
}

}  // namespace

// With 8 escapes the left side is 24, so a text of 47 bytes passes (47 / 2 is 23) and one of 48
// does not (24 is not above 24). Seven escapes fail at any length.
bool looks_quoted_printable(std::string_view text) {
  if (text.size() <= 2) return false;
  std::size_t escapes = 0;
  // Written as i + 2 < size so that both digits are in range when they are looked at.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '=' && is_hex(text[i + 1]) && is_hex(text[i + 2])) ++escapes;
  }
  return escapes > 7 && escapes * 3 > text.size() / 2;
}

boost::asio::awaitable<Result<void>> ensure_review_headers(mail::MailServices core, std::string run_id,
                                                           std::vector<std::uint32_t> uids) {
  auto run = co_await store::get_mail_review(core.db, run_id);
  if (!run) co_return std::unexpected(run.error());
  // Collects the text of whichever step fails: the configuration, the server read or the
  // recording. Success returns early, so the loop at the end runs only after a failure.
  std::string header_error;
  auto config = co_await review_source_config(core.db, *run);
  if (!config) {
    header_error = config.error().message();
  } else {
    auto headers =
        co_await integrations::mail::read_history_headers(*config, core.environment(), run->uid_validity, uids);
    if (!headers) {
      header_error = headers.error().message();
    } else {
      auto recorded = co_await store::record_review_headers(core.db, run_id, run->account, run->mailbox,
                                                            run->uid_validity, uids, std::move(*headers));
      if (recorded) co_return Result<void>{};
      header_error = recorded.error().message();
    }
  }
  // One failure marks the whole list, since the headers were asked for together. With no uids
  // nothing is marked and the call still succeeds.
  for (std::uint32_t uid : uids) {
    std::string key = domain::model::mail_ledger_key(run->account, run->mailbox, run->uid_validity, uid);
    store::ReviewBodyOutcome failed = store::BodyFailed{store::kHeaderReadFailedPrefix + header_error};
    auto marked = co_await store::record_review_body(core.db, run_id, std::move(key), std::move(failed));
    if (!marked) co_return std::unexpected(marked.error());
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<ReviewItem>> load_review_body(mail::MailServices core, const control::RequestContext* caller,
                                                            std::string run_id, std::uint32_t uid) {
  auto run = co_await store::get_mail_review(core.db, run_id);
  if (!run) co_return std::unexpected(run.error());
  const std::string key = domain::model::mail_ledger_key(run->account, run->mailbox, run->uid_validity, uid);
  // Membership is settled before the item is loaded, so a uid outside the run is refused without a
  // server request.
  auto member = co_await store::is_review_member(core.db, run_id, key);
  if (!member) co_return std::unexpected(member.error());
  if (!*member) co_return fail(kNotInReviewText);
  auto item = co_await store::mail_review_item(core.db, key, run_id);
  if (!item) co_return std::unexpected(item.error());
  if (served_from_ledger(*item)) {
    if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
    co_return std::move(*item);
  }

  // This value stands when the server read succeeds but returns no message for the uid.
  store::ReviewBodyOutcome outcome = store::BodyMissing{};
  auto config = co_await review_source_config(core.db, *run);
  if (!config) {
    outcome = store::BodyFailed{config.error().message()};
  } else {
    std::vector<std::uint32_t> one{uid};
    auto read =
        co_await integrations::mail::read_history_batch(*config, core.environment(), run->uid_validity, std::move(one));
    if (!read) {
      outcome = store::BodyFailed{read.error().message()};
    } else if (!read->empty()) {
      outcome = store::BodyLoaded{std::move(read->back())};
    }
  }
  // An old body that is only badly encoded is still held by the ledger. The failed attempt is
  // reported to the caller and not recorded, so the ledger entry stays as it was.
  if (const auto* failed = std::get_if<store::BodyFailed>(&outcome);
      failed && item->message && looks_quoted_printable(item->message->body)) {
    co_return fail(kOldBodyUnreadablePrefix + failed->error);
  }
  if (auto recorded = co_await store::record_review_body(core.db, run_id, key, std::move(outcome)); !recorded) {
    co_return std::unexpected(recorded.error());
  }
  // The outcome is already recorded here, so a lock set during the read withholds the item but
  // does not lose a body that was loaded.
  if (auto open = co_await history::history_unlocked(core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  co_return co_await store::mail_review_item(core.db, key, run_id);
}

}  // namespace vurn::app::mail_review
