#pragma once
// The user actions of the SMS source and of original mail: rechecking the
// SMS status on this platform, storing the topics the SMS source ignores
// (its "exclude_keywords"), and reading the original text of the mail
// behind a spoken job again from its server.

#include "app/router/dispatcher.h"
#include "domain/json/value.h"

namespace vurn::app::actions {

inline constexpr const char* kSmsPermissionCheckFailedText = "短信权限检查失败";
inline constexpr const char* kSmsTopicsInvalidText = "最多添加 50 个主题，每项最多 200 字节且不能包含换行";
inline constexpr const char* kNotSmsSourceText = "此来源不是短信来源";

// The status to store after a recheck: the fresh one, keeping a previous
// "watching" or "needs_ai" while the fresh one is available, and the
// previous "counts".
domain::json::Value merge_sms_status(const domain::json::Value& previous, domain::json::Value fresh);

// Registers recheck_sms, save_sms_topics and get_mail_original.
void add_sms_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
