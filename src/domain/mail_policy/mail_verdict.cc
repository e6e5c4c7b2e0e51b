/*
 * Decides whether a classified mail counts as a code notice or a promotion, largely by searching
 * phrase tables in lower-cased text. When the mail is given, a substantive notice in it or in the
 * analysis rules out either verdict. A purpose stated by the analysis then decides in place of the
 * phrase tables, which serve analyses that have none.
 */
#include "domain/mail_policy/mail_verdict.h"

#include <array>
#include <initializer_list>
#include <string>

#include "domain/mail_policy/code_context.h"
#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"

namespace vurn::domain::mail_policy {
namespace {

// Entries are found as substrings of lower-cased text, so an English entry written with a capital
// would never match. The same holds for the tables below.
constexpr std::array<std::string_view, 60> kNoticePhrases = {
    "申请通过", "申请已通过", "审核已通过", "申请已获批", "申请被拒绝", "申请获批", "申请被拒", "申请拒绝",
    "审核通过", "审核未通过", "账户停用", "账号停用", "账户已停用", "账户被停用", "账号被停用", "账号已停用",
    "账户受限", "账户已激活", "账号已激活", "账户验证成功", "邮箱验证成功", "验证已完成", "验证通过", "注册成功",
    "功能已停用", "服务已停用", "安全警报", "异常登录", "密码已更改", "即将到期", "续费失败", "付款失败",
    "支付失败", "application approved", "application rejected", "has been approved", "has been rejected",
    "account has been suspended", "account is suspended", "account has been disabled", "account is disabled",
    "账户已被停用", "申请未通过", "审核失败", "安全通知", "服务到期", "subscription will expire",
    "account suspended", "account disabled", "security alert", "unusual sign-in", "password changed",
    "payment failed", "subscription expires", "account activated", "verification completed", "email verified",
    "registration approved", "account approved", "account rejected",
};

constexpr std::array<std::string_view, 11> kPromotionNegations = {
    "不是营销", "并非营销", "非营销", "不是推广", "not a marketing", "not marketing",
    "not promotional", "not a promotional", "非推广", "非促销", "不是促销",
};

constexpr std::array<std::string_view, 7> kPromotionPhrases = {
    "营销邮件", "推广邮件", "促销邮件", "营销通知", "产品功能宣传与可选使用邀请", "marketing email", "promotional email",
};

constexpr std::array<std::string_view, 4> kCodeRequestPhrases = {
    "要求使用验证码", "使用提供的验证码验证", "验证码完成验证", "one-time verification code",
};

template <std::size_t N>
bool contains_any(std::string_view lowered, const std::array<std::string_view, N>& phrases) {
  for (std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += separator;
    out += part;
    first = false;
  }
  return out;
}

}  // namespace

bool has_substantive_keyword(std::string_view text) {
  return contains_any(text::unicode_lowercase(text), kNoticePhrases);
}

bool is_verification_code_analysis(const model::Analysis& analysis, const model::MailMessage* mail) {
  // Skipped without a mail; from there only a stated purpose can still give true.
  if (mail && has_substantive_keyword(joined({mail->subject, mail->body, analysis.summary, analysis.reason}, " "))) {
    return false;
  }
  // A stated purpose is final, whatever the category says.
  if (analysis.purpose) return analysis.purpose->kind == model::PurposeKind::verification_code;
  if (analysis.category != "action" || !mail || text::is_blank(mail->body)) return false;
  if (has_substantive_keyword(joined({analysis.summary, analysis.reason, mail->subject, mail->body}, " "))) {
    return false;
  }
  if (!contains_any(text::unicode_lowercase(joined({analysis.summary, analysis.reason}, " ")), kCodeRequestPhrases)) {
    return false;
  }
  // Wording in the summary or reason is not enough: the evidence must itself hold one of
  // VERIFICATION_KEYWORDS.
  return find_code_keyword(analysis.evidence).has_value();
}

}  // namespace vurn::domain::mail_policy

namespace vurn::domain::model {

bool Analysis::is_promotion(const MailMessage* mail) const {
  if (category != "low" || deadline || basis == kBasisHeaders) return false;
  // The line breaks keep a phrase from forming across two parts: a subject ending in "payment" and
  // a body starting with "failed" do not read as "payment failed".
  const std::string notice = summary + "\n" + reason + "\n" + (mail ? mail->subject : std::string()) + "\n" +
                             (mail ? mail->body : std::string());
  if (mail_policy::has_substantive_keyword(notice)) return false;
  if (purpose) {
    // A promotion purpose that is flagged as a substantive notice or has blank evidence gives
    // false; it does not fall back to the phrases below.
    return purpose->kind == PurposeKind::promotion && !purpose->substantive_notice &&
           !text::trim_white_space(purpose->evidence).empty();
  }
  // Only the analysis is searched here, so a mail that calls itself marketing does not count by
  // its own words.
  const std::string marketing = text::unicode_lowercase(reason + " " + summary);
  // Must come before the phrase test, because a denial contains the phrase it denies: "not a
  // marketing email" holds "marketing email".
  if (mail_policy::contains_any(marketing, mail_policy::kPromotionNegations)) return false;
  return mail_policy::contains_any(marketing, mail_policy::kPromotionPhrases);
}

}  // namespace vurn::domain::model
