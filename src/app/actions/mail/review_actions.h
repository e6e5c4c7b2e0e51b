#pragma once
// The user actions of the mail review: planning, starting and cancelling a
// run, the review history and the reuse of finished results, a run's item
// pages and one mail's body, the run's spoken summary and its replays, and
// the evidence behind a spoken summary. Each checks the history lock before
// it starts and again just before it answers or stores the decisive step.

#include "app/router/dispatcher.h"

namespace vurn::app::actions {

inline constexpr const char* kSummaryNotConfiguredText = "请先在AI摘要设置中填写有效服务地址、模型与可用密钥";
inline constexpr const char* kReviewStatusUnreadableText = "回顾状态无法读取";
inline constexpr const char* kResultsUnreadableText = "结果暂不可读";
inline constexpr const char* kSummaryNotPossibleText = "仍有未完成项或没有可用结果，暂不能生成汇总";
inline constexpr const char* kSummarySourceGoneText = "原邮箱来源已删除，不能补入队列";
inline constexpr const char* kSummaryNotMadeText = "汇总未生成，请检查回顾状态";
inline constexpr const char* kOtherLanguageText = "这次回顾使用其他语言，请按当前语言重新检查日期范围";
inline constexpr const char* kInvalidReplayRequestText = "重播请求标识无效";
inline constexpr const char* kReplayDeletedText = "该次重播已删除";
inline constexpr const char* kEventNotInSummaryText = "消息不属于此播报记录";

// Registers plan_mail_review, start_mail_review, cancel_mail_review,
// get_mail_reviews, reuse_mail_review_results, get_mail_review_items,
// get_mail_review_body, enqueue_mail_review_summary,
// replay_mail_review_summary and get_summary_evidence.
void add_mail_review_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
