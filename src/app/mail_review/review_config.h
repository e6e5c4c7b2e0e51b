#pragma once
// Where a review run reads its mail: the session configuration of the run's
// mailbox, given while the source still has the run's account and lists
// that mailbox.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "domain/model/review_run.h"
#include "domain/model/source.h"
#include "storage/database/database.h"

namespace vurn::app::mail_review {

inline constexpr const char* kInvalidMailConfigText = "邮箱配置无效";
inline constexpr const char* kReviewSourceGoneText = "原邮箱来源已删除，无法从服务器重新读取";
inline constexpr const char* kReviewFolderChangedText = "邮箱账号或文件夹已改变，请重新检查范围";

std::string invalid_mail_config_error();

// The source's folders in order (at most ten, repeats dropped), and the
// first of them or "INBOX".
std::vector<std::string> configured_mailboxes(const domain::model::MailConfig& config);
std::string first_mailbox(const domain::model::MailConfig& config);

// The source's `config` as a mail configuration of that source (its id
// set); kInvalidMailConfigText when it does not read.
Result<domain::model::MailConfig> source_mail_config(const domain::model::Source& source);

// `config` addressed to the run's mailbox when it still has the run's
// account and lists that mailbox; kReviewFolderChangedText otherwise. The
// session looks its secret up when it connects.
Result<domain::model::MailConfig> review_mail_config(const domain::model::MailConfig& config,
                                                     const domain::model::ReviewRun& run);

// review_mail_config of the run's source; kReviewSourceGoneText for a
// source that cannot be read, kInvalidMailConfigText for one whose
// configuration does not read.
boost::asio::awaitable<Result<domain::model::MailConfig>> review_source_config(storage::Database db,
                                                                               domain::model::ReviewRun run);

}  // namespace vurn::app::mail_review
