/*
 * Derives the mail configuration a review session uses, from the stored source down to one folder.
 * review_source_config chains the steps: load the source, parse its configuration, then check it
 * against the run.
 */
#include "app/mail_review/review_config.h"

#include <utility>

#include "domain/json/record.h"
#include "integrations/mail/mail_source.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::mail_review {

using domain::model::MailConfig;
using domain::model::ReviewRun;

std::string invalid_mail_config_error() { return kInvalidMailConfigText; }

std::vector<std::string> configured_mailboxes(const MailConfig& config) {
  return domain::model::mail_folder_list(config);
}

std::string first_mailbox(const MailConfig& config) { return domain::model::primary_mail_folder(config); }

Result<MailConfig> source_mail_config(const domain::model::Source& source) {
  auto config = domain::json::from_value<MailConfig>(source.config);
  if (!config) return fail(kInvalidMailConfigText);
  // The id is taken from the source, whatever the stored configuration says.
  config->id = source.id;
  return config;
}

Result<MailConfig> review_mail_config(const MailConfig& config, const ReviewRun& run) {
  // The account is compared before the folders, because the same folder name in another account
  // would hold other mails.
  if (integrations::mail::mail_account_digest(config) != run.account) return fail(kReviewFolderChangedText);
  for (const std::string& mailbox : configured_mailboxes(config)) {
    if (domain::model::mail_folder_name_matches(mailbox, run.mailbox)) {
      // The run's own spelling of the folder is used, not the configured one that matched it, in
      // line with the ledger keys built from run.mailbox.
      return domain::model::config_for_folder(config, run.mailbox);
    }
  }
  return fail(kReviewFolderChangedText);
}

boost::asio::awaitable<Result<MailConfig>> review_source_config(storage::Database db, ReviewRun run) {
  auto source = co_await storage::db_sources::get_source(db, run.source_id);
  if (!source) co_return fail(kReviewSourceGoneText);
  auto config = source_mail_config(*source);
  if (!config) co_return std::unexpected(config.error());
  co_return review_mail_config(*config, run);
}

}  // namespace vurn::app::mail_review
