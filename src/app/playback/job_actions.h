#pragma once
// run_job_action: the one entry for a user's operation on one stored job
// (play, replay, play_original, pause, skip, retry, snooze, cancel, delete,
// archive, restore, handled, unhandled, and the reminder-time answer). It
// never speaks: it changes the stored job, DeliveryState and the audio
// output, then wakes the delivery worker. A play request reaches the worker
// as DeliveryState's play request with the job queued.
//
// Callers must not hold the delivery mutex. Every failure is one text, shown
// to the user as it stands; steps already done stay done.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/playback/action_context.h"
#include "app/playback/player_context.h"
#include "domain/error.h"

namespace vurn::app::core {
class IngestDoor;
struct DeliveryState;
}

namespace vurn::app::playback {

inline constexpr const char* kUnknownJobActionText = "未知任务操作";
inline constexpr const char* kJobDeletedText = "记录已删除";
inline constexpr const char* kInReturnBriefingText = "消息已归入返回简报，请播放该简报";
inline constexpr const char* kSenderOnlyNoReplayText = "此应用已改为仅播报发件人，旧正文播报不可重播";
inline constexpr const char* kUnlockComputerText = "请先解锁电脑";
inline constexpr const char* kSummaryLanguageText =
    "这条摘要的语言与当前设置不同，请重新整理；原文仍可查看或明确选择播放原文";
inline constexpr const char* kAlreadyPlayingText = "已有内容正在播放，请先暂停或结束";
inline constexpr const char* kNoSummaryYetText = "摘要尚未生成，请重试摘要或明确选择播放原文";
inline constexpr const char* kEndPlaybackBeforeReplayText = "请先结束当前播放再重播";
inline constexpr const char* kSenderOnlyNoOriginalText = "此应用仅播报发件人；如需朗读正文，请先关闭该选项";
inline constexpr const char* kOriginalFromMessageText = "请从原消息中选择播放原文";
inline constexpr const char* kEndPlaybackFirstText = "请先结束当前播放";
inline constexpr const char* kOriginalTooLongText = "原文超过手动播报预算，完整正文已保留；请使用简报与详细要点";
inline constexpr const char* kOriginalTitlePrefix = "原文 · ";  // then the job's title
inline constexpr std::size_t kOriginalBudgetChars = 10000;

// Asks the delivery worker to play `job_id` before the normal queue,
// unpausing the player; the caller holds the delivery state.
void request_play(core::DeliveryState& state, const std::string& job_id);

// The player context and the core's ingest door (the reminder-time answer
// may store a new reminder job); the caller keeps the core alive until the
// action ends. With this machine's session state and clock. `confirm_private`
// is taken for the callers' sake; no operation asks for it yet.
// `operation_id` is the control operation the action runs for.
boost::asio::awaitable<Result<void>> run_job_action(PlayerContext core, core::IngestDoor& ingest, std::string job_id,
                                                    std::string action, bool confirm_private = false,
                                                    std::optional<std::string> operation_id = std::nullopt);
boost::asio::awaitable<Result<void>> run_job_action(PlayerContext core, core::IngestDoor& ingest,
                                                    const ActionContext& context, std::string job_id,
                                                    std::string action);

}  // namespace vurn::app::playback
