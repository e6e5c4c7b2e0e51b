#pragma once
// The task of one started review run: it takes the core's mail server
// permit, marks the queued run "running", reads the bodies of its members
// five at a time and analyses each of them, saving the counts after every
// mail that made progress, and finishes the run, whatever state it reached.
// Cancellation and restarts come only through the store: the run's stored
// state "cancelled" or a new attempt is noticed before every chunk, after a
// body read and before every member.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "domain/error.h"
#include "app/mail/mail_services.h"
#include "domain/model/review_run.h"

namespace vurn::app::core {
class AppCore;
}

namespace vurn::app::mail_review {

inline constexpr std::size_t kReviewChunk = 5;
inline constexpr std::uint32_t kMaxFailuresInRow = 2;
inline constexpr const char* kSourceGoneText = "邮箱来源已删除，未生成汇总";
inline constexpr const char* kSummarySaveFailedPrefix = "回顾汇总保存失败：";
inline constexpr const char* kSourceDeletedStopText = "来源已删除，回顾停止；已完成结果保留";
inline constexpr const char* kAccountChangedText = "邮箱账号或文件夹已改变，请重新检查日期范围";
inline constexpr const char* kUidValidityChangedMark = "邮箱版本已改变";
inline constexpr const char* kStoppedSuffix = "；已停止后续AI调用，请修复后重试";
inline constexpr const char* kFailuresInRowText = "连续3次AI分析失败，已停止后续调用；请检查摘要服务后重试未完成项";

// The body of the task spawned for a started run; the core is kept alive.
boost::asio::awaitable<void> mail_review_task(std::shared_ptr<core::AppCore> core, std::string run_id);

// Carries `run` (changed in place) through its members; `fingerprint` is
// the summary service the task started with. The run is not finished here.
boost::asio::awaitable<Result<void>> mail_review_worker(mail::MailServices core, domain::model::ReviewRun& run,
                                                        std::string fingerprint);

}  // namespace vurn::app::mail_review
