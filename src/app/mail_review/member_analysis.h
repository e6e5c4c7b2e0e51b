#pragma once
// The analysis of one mail of a started review run: passed over when it is
// done in the run's language, re-expressed when it is done in another one,
// else claimed, classified from its body or, without a readable body, from
// its subject and sender, and recorded. What the run's stop rules need is
// reported back.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "domain/error.h"
#include "app/mail/mail_services.h"
#include "domain/model/review_run.h"
#include "storage/stores/mail_review/items.h"

namespace vurn::app::mail_review {

inline constexpr const char* kMailUnreadableText = "邮件已移除或暂时无法读取，可重试";
inline constexpr const char* kSummaryConfigChangedText =
    "AI 摘要配置已变更，已停止本次回顾；已完成结果保留，请重新启动整理";
inline constexpr const char* kNothingToAnalyseText = "正文不可用，且没有可分析的标题或发件人";
inline constexpr const char* kMailContentChangedText = "邮件内容已更新，请重试整理";

struct MemberOutcome {
  enum class Kind {
    passed_over,  // no progress
    analysed,     // progress with a successful analysis
    failed,       // progress with a failed analysis
    other,        // progress without an analysis: re-expressed, not claimed
  };
  Kind kind = Kind::passed_over;
  bool content_failure = false;  // failed: the AI answered, but unusably
  std::string failure_text;      // failed: the user text stored on the mail
};

// Errors end the run with their text.
boost::asio::awaitable<Result<MemberOutcome>> analyse_review_member(
    mail::MailServices core, const domain::model::ReviewRun& run, const storage::db_mail_review::ReviewMemberState& member,
    const std::string& fingerprint);

}  // namespace vurn::app::mail_review
