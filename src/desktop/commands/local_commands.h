#pragma once
// The rules of the commands that act in the desktop program itself: which
// links may be opened, which folders, and what a failed page operation logs.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "desktop/commands.h"
#include "desktop/page_host.h"
#include "domain/error.h"

namespace vurn::desktop::commands {

// The key console page of the MiniMax speech service (its China site).
inline constexpr std::string_view kMinimaxKeyConsoleUrl = "https://platform.minimaxi.com/console/keys";

inline constexpr std::string_view kInvalidLinkError = "链接地址无效";
inline constexpr std::string_view kLinkNotAllowedError = "仅支持网页与邮件链接";
inline constexpr std::string_view kBrowserOpenError = "无法打开默认浏览器";
inline constexpr std::string_view kFolderOpenError = "Cannot open local folder";
inline constexpr std::string_view kPasteUnavailableError = "Paste unavailable";
inline constexpr std::string_view kChooseScriptTitle = "选择要运行的脚本或程序";
inline constexpr std::string_view kChooserThreadStoppedError = "File chooser thread stopped";
inline constexpr std::string_view kFileSelectionFailedError = "File selection failed";

// The serialised form of a web or mail link the page asked to open: it must
// parse as an absolute URL ("链接地址无效"), and have the scheme http, https
// or mailto, no user name or password, and no control character in the text
// as given ("仅支持网页与邮件链接").
Result<std::string> checked_link(std::string_view text);

// Opens a checked link with the desktop's default application
// ("无法打开默认浏览器" when it is not taken).
Result<void> open_link(PageHost* host, std::string_view text);

// The file:// address of an absolute path, each byte outside the path's
// safe set percent-encoded.
std::string file_uri(const std::filesystem::path& folder);

// Opens a folder's file:// address with the desktop's default application,
// without waiting and without checking that the folder exists ("Cannot open
// local folder").
Result<void> open_folder(PageHost* host, const std::filesystem::path& folder);

// The folders the page may open: the service data directory and its logs.
std::filesystem::path config_folder(const std::filesystem::path& data_dir);
std::filesystem::path logs_folder(const std::filesystem::path& data_dir);

inline constexpr std::string_view kOperationFailureTarget = "vurn_desktop_lib::app::actions";

// "UI_OPERATION_FAILED operation=<name> category=<category>; detail=redacted",
// with "unknown" for a name that is longer than 64 characters or holds
// anything but ASCII letters, digits, "-" and "_", and for a category that is
// not one of the six known ones (compared case-sensitively).
std::string operation_failure_message(std::string_view operation, std::string_view category);

// Writes that message as one warning to the process's log.
void report_operation_failure(const std::string& operation, const std::string& category);

// The bodies of the local commands, by name; report_operation_failure is
// the synchronous one above.
std::span<const CommandEntry> local_commands();

}  // namespace vurn::desktop::commands
