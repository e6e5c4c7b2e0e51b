#pragma once
// The words around a verification code in mail: keywords that introduce a
// code, labels that name some other number, the phrases that may link a code
// to either, and the marks that are trimmed around them. Table order matters:
// it decides ties and which keyword is reported.

#include <array>
#include <string_view>

namespace vurn::domain::mail_policy {

// English entries are lower case and are searched in ASCII-lowercased text.
inline constexpr std::array<std::string_view, 20> VERIFICATION_KEYWORDS = {
    "验证码",           "校验码",       "验证代码",          "登录代码",
    "登入代码",         "驗證碼",       "动态密码",          "一次性密码",
    "verification code", "security code", "login code",        "sign-in code",
    "sign in code",     "authentication code", "auth code",   "one-time code",
    "one time code",    "one-time password", "one time password", " otp ",
};

inline constexpr std::array<std::string_view, 14> NON_CODE_LABELS = {
    "订单号",       "订单编号",      "订单",           "发票号",          "运单号",
    "order number", "order id",      "order #",        "invoice number",  "invoice id",
    "invoice:",     "tracking number", "receipt number", "reference number",
};

// Allowed between a code and a keyword or label that follows it; so is "".
inline constexpr std::array<std::string_view, 10> CODE_LINK_PHRASES = {
    "是", "为", "is a", "is the", "您的", "你的", "is your", "是您的", "是你的", "就是您的",
};

// Allowed between two alternative codes after one keyword; so is "".
inline constexpr std::array<std::string_view, 7> CODE_ALTERNATIVE_JOINERS = {
    "/", "or", "或", "and", "和", "或者", "或是",
};

// Empty, or one of CODE_LINK_PHRASES.
bool is_code_link(std::string_view text);
// Empty, or one of CODE_ALTERNATIVE_JOINERS.
bool is_code_alternative_joiner(std::string_view text);

// White space and ，,：:()（）[]【】-=–.
bool is_context_mark(char32_t c);
// White space and ：:="'，,.
bool is_label_mark(char32_t c);

// Removes white space and ，,：:()（）[]【】-=– from both ends.
std::string_view trim_context_marks(std::string_view text);
// Removes white space and ：:="'，, from both ends.
std::string_view trim_label_marks(std::string_view text);
// Removes white space, then ，,、 from both ends.
std::string_view trim_joiner_marks(std::string_view text);

}  // namespace vurn::domain::mail_policy
