#pragma once
// The user actions on configured sources: creating one (a webhook source
// answers its new access token once), saving an edit under the rules of its
// kind and deleting one with the work still waiting on it. Nothing of a
// changed or deleted source keeps playing under its old rules. A webhook
// token is read back only when the environment supplies it, and can be
// replaced; the service keeps only its digest.

#include <boost/asio/awaitable.hpp>

#include "app/router/dispatcher.h"

namespace vurn::app::actions {

inline constexpr const char* kSourceKindOrNameText = "请选择来源类型并填写名称";
inline constexpr const char* kSmsSourceUnsupportedText = "短信来源目前仅支持 macOS";
inline constexpr const char* kMailEnvSaveText = "此邮箱由环境配置管理，请修改对应 VURN_IMAP_* 变量后重启";
inline constexpr const char* kMailEnvDeleteText = "此邮箱由环境配置管理，请移除对应 VURN_IMAP_* 变量后重启";
inline constexpr const char* kSourceNotEditableText = "此来源不可编辑或配置格式无效";
inline constexpr const char* kSourceNameRequiredText = "请填写来源名称";
inline constexpr const char* kDebounceRangeText = "合并等待时长须为1至60秒";
inline constexpr const char* kBundleRequiredText = "请选择要接收通知的应用";
inline constexpr const char* kBundleTakenText = "这个应用已经添加，请编辑已有的通知来源";
inline constexpr const char* kMailFieldsRequiredText = "请填写 IMAP 服务器、用户名和端口";
inline constexpr const char* kLocalSourceDeleteText = "不能删除本机播报来源";
inline constexpr const char* kNoAccessTokenText = "此来源不使用访问令牌";
inline constexpr const char* kTokenNotKeptText = "旧令牌未保留明文，请从原调用工具取回；现有连接不受影响";
inline constexpr const char* kTokenMismatchText = "已保存令牌与来源不一致，请检查来源配置";
inline constexpr const char* kOnlyWebhookTokensText = "只有接口来源使用令牌";
inline constexpr const char* kTokenFromEnvironmentText = "此来源令牌由环境变量提供，不能在界面静默替换";
inline constexpr const char* kNotMailSourceText = "此来源不是邮箱";
inline constexpr const char* kUnknownCredentialKindText = "未知凭据类型";
inline constexpr const char* kLegacyImportFailedText = "Legacy credential import failed";

// Registers create_source, save_source, delete_source, get_source_token,
// rotate_source_token and authorize_secret (a credential import, which then
// re-synchronises the stored credentials with the environment).
void add_source_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
