#pragma once
// The delivery transitions of a stored job: the change rules that the
// delivery pass, the player and the caption delivery hand to the job update
// transaction, and the operations that send them. Every rule tests the job
// as loaded inside the transaction, never the caller's copy; an ended job
// ("completed", "cancelled", "skipped", "expired") never leaves its status.

#include "domain/error.h"
#include "storage/stores/jobs/update.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace vurn::storage {
class Database;
}

namespace vurn::storage::db_jobs {

inline constexpr const char* kPlaybackJobChangedText = "播放任务已改变";
inline constexpr const char* kPlaybackInterruptedReason = "播放已中断，等待恢复";
inline constexpr const char* kNextPartReason = "等待下一语音片段";
inline constexpr const char* kCaptionInterruptedReason = "字幕展示被中断，等待恢复";
inline constexpr const char* kSummaryAgainReason = "摘要语言已改变或尚未整理，请按当前语言重新整理；原文已保留";

// The rules, each deciding on the loaded job alone.
ChangeRule start_delivery_rule();  // rejects with kPlaybackJobChangedText
ChangeRule interrupt_delivery_rule(std::string reason, bool requeue);
ChangeRule fail_delivery_rule(std::string error);
ChangeRule pause_delivery_rule();
ChangeRule resume_delivery_rule();
ChangeRule audio_delivery_mode_rule();
ChangeRule next_part_rule();
ChangeRule interrupted_caption_rule();
ChangeRule unshown_caption_rule();  // as interrupted, and no delivery mode
ChangeRule claim_for_speech_rule();
ChangeRule cancel_delivery_rule();
ChangeRule request_resummary_rule();
ChangeRule expire_rule();

// Playing starts or resumes: a paused or synthesizing job that is not handled
// becomes "playing"; any other job rejects and nothing is written.
[[nodiscard]] boost::asio::awaitable<Result<void>> update_delivery_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> interrupt_delivery_job(const Database& db, std::string id,
                                                                          std::string reason, bool requeue);
[[nodiscard]] boost::asio::awaitable<Result<void>> fail_delivery_job(const Database& db, std::string id,
                                                                     std::string error);
[[nodiscard]] boost::asio::awaitable<Result<void>> pause_delivery_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> resume_delivery_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> set_audio_delivery_mode(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> requeue_for_next_part(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> requeue_interrupted_caption(const Database& db, std::string id);
// A caption claimed but never shown: requeued as interrupted, without the
// caption's delivery mode.
[[nodiscard]] boost::asio::awaitable<Result<void>> requeue_unshown_caption(const Database& db, std::string id);
// True when the queued, due, unhandled job was taken for speaking.
[[nodiscard]] boost::asio::awaitable<Result<bool>> claim_job_for_speech(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> cancel_delivery_job(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> request_resummary(const Database& db, std::string id);
[[nodiscard]] boost::asio::awaitable<Result<void>> expire_job(const Database& db, std::string id);

}  // namespace vurn::storage::db_jobs
