#pragma once
// The SMS watcher: every 3 s, or at once after a configuration change, it
// takes the first source of kind "sms", asks the platform whether the
// message database can be read and publishes the SMS status with the
// source's counters into the delivery state (the snapshot's "sms"). The
// code-copy flag of the alert window is turned off whenever no SMS source
// is watched.
//
//   core->tasks->spawn(run_live_sms(services));

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/live_sms/pass.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/source.h"
#include "platform/sms/sms_platform.h"

namespace vurn::app::live_sms {

inline constexpr std::string_view kLiveSmsTarget = "vurn_desktop_lib::app::live_sms";
inline constexpr const char* kSmsCheckedText = "短信状态已检查";
inline constexpr const char* kSmsReadErrorText = "短信读取或保存未完成，未按原文播报；稍后重试。";
inline constexpr const char* kSmsDisabledText = "短信接收已关闭。";
inline constexpr std::chrono::seconds kSmsCyclePeriod{3};

// The source's read-position generation: config "sms_epoch" when it is a
// text, else "initial".
std::string sms_epoch_of(const domain::model::Source& source);

// Replaces the core's SMS status with `status`, its "counts" set from the
// source's stored counters (zeros when none or unreadable; left as given
// when the read fails), then wakes the workers and clients.
boost::asio::awaitable<void> publish_sms_status(const LiveSmsServices& services, const domain::model::Source* source,
                                                domain::json::Value status);

// One pass for one enabled SMS source (live_sms_pass): on this platform it
// publishes the platform's "unsupported_platform" and turns code copying off.
boost::asio::awaitable<Result<void>> live_sms_step(const LiveSmsServices& services, const domain::model::Source& source,
                                                   const platform::SmsPlatform& platform);

// One watcher cycle, steps 1 to 6 (without the wait).
boost::asio::awaitable<void> live_sms_cycle(const LiveSmsServices& services, const platform::SmsPlatform& platform);

// The worker: cycles until cancelled, waiting `period` or a configuration
// change between them.
boost::asio::awaitable<void> run_live_sms(LiveSmsServices services,
                                          std::shared_ptr<const platform::SmsPlatform> platform,
                                          std::chrono::steady_clock::duration period);
boost::asio::awaitable<void> run_live_sms(LiveSmsServices services);

}  // namespace vurn::app::live_sms
