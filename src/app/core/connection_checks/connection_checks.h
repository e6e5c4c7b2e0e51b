#pragma once
// The connection tests behind the user action "test_connection": the login
// test of a stored mail source, the primary and the fallback summary
// service, MiniMax speech on the configured endpoint or a named site, OpenAI
// speech, and the voice preview's start and stop. Each runs the real request
// with the current settings and stored keys inside the asking request; mail
// tests and passed speech tests are recorded in the meta table, and passed
// speech tests lift a billing block of the same key.
//
//   auto text = co_await run_connection_test(core, caller, "summary", std::nullopt);

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/playback/voice_preview.h"
#include "control/request_handler.h"
#include "domain/error.h"

namespace vurn::app::core {

class AppCore;

inline constexpr const char* kUnknownConnectionKindText = "未知连接类型";
inline constexpr const char* kInvalidPreviewIdText = "Invalid preview ID";
inline constexpr const char* kMailSourceMissingText = "缺少邮箱来源";
inline constexpr std::string_view kMailTestKeyPrefix = "mail_test:";
inline constexpr const char* kSummaryTestOkText = "Summary provider returned a valid summary with its source ID";
inline constexpr const char* kFallbackSummaryTestOkText =
    "Fallback summary provider returned a valid summary with its source ID";
inline constexpr const char* kConnectionTestSourceId = "vurn-connection-test";

// The test's result text, or its failure text. `id` is the preview id of
// the "voice_preview_" kinds; the other kinds ignore it.
boost::asio::awaitable<Result<std::string>> run_connection_test(AppCore& core, const control::RequestContext* caller,
                                                                std::string kind, std::optional<std::string> id,
                                                                playback::PreviewOptions preview = {});

// The summary test: the primary service with its fallback, or the fallback
// alone, asked for a spoken summary of one fixed test record.
boost::asio::awaitable<Result<std::string>> run_summary_test(AppCore& core, bool fallback_only);

}  // namespace vurn::app::core
