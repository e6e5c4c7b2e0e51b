#pragma once
// The password of a mail account: its variable when set, else (for a
// managed account) its stored secret "mail:<credential id or account id>".

#include <string>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "storage/config/environment.h"

namespace vurn::storage {

inline constexpr const char* kMailReferenceUnsetText = "邮箱引用的环境变量尚未配置；请检查 .env 或启动环境";
inline constexpr const char* kMailPasswordMissingText = "IMAP password or authorization code is not configured";

Result<std::string> mail_password(const Environment* env, const domain::model::MailConfig& account);

}  // namespace vurn::storage
