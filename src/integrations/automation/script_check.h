#pragma once
// The check of an automation rule's script before it is saved or run: an
// absolute path to an existing regular file the user may execute, at most
// 32 arguments of at most 4,096 bytes each, and a time limit of 1 to 120 s.

#include "domain/error.h"
#include "domain/model/automation.h"

namespace vurn::integrations::automation {

inline constexpr const char* kScriptPathRequiredText = "请选择脚本或填写完整路径";
inline constexpr const char* kScriptMissingText = "找不到所选脚本，请重新选择";
inline constexpr const char* kScriptIsFolderText = "请选择文件，不能选择文件夹";
inline constexpr const char* kScriptNotExecutableText =
    "On Windows, select an executable or interpreter such as powershell.exe or python.exe, then add the script "
    "path to its arguments.";
inline constexpr const char* kScriptArgumentsText = "脚本参数过多或过长";
inline constexpr const char* kScriptTimeoutText = "执行时限应为 1–120 秒";

inline constexpr std::size_t kMaxScriptArguments = 32;
inline constexpr std::size_t kMaxScriptArgumentBytes = 4096;
inline constexpr std::uint64_t kMaxScriptTimeoutSeconds = 120;

// The first failing check's text.
Result<void> validate_automation_script(const domain::model::AutomationRule& rule);

}  // namespace vurn::integrations::automation
