#include "app/live_mail/code_alert.h"

#include <utility>

#include "domain/ui_language/ui_text.h"
#include "platform/log/log.h"
#include "platform/native/popup.h"
#include "platform/log/log_field.h"
#include "platform/native_host.h"

namespace vurn::app::live_mail {
namespace {

// A text as a C string, or none when it holds a NUL.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::array<std::string, 11> popup_texts(std::string_view language) {
  const bool english = language == "en";
  using domain::ui_language::ui_text;
  return {ui_text(language, "跳过"),
          ui_text(language, "已处理"),
          ui_text(language, "延后 10 分钟"),
          ui_text(language, "关闭"),
          ui_text(language, "复制"),
          ui_text(language, "已复制到剪贴板"),
          ui_text(language, "复制失败，请重试"),
          english ? "From " : "来自 ",
          english ? " · Verification code" : " · 验证码",
          ui_text(language, "邮件"),
          ui_text(language, "身份验证")};
}

void apply_popup_texts(std::string_view language) {
  std::array<std::string, 11> texts = popup_texts(language == "en" ? "en" : "zh");
  for (std::string& text : texts) {
    if (has_nul(text)) text.clear();
  }
  vurn_win_popup_set_strings(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                             texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), texts[7].c_str(),
                             texts[8].c_str(), texts[9].c_str(), texts[10].c_str());
}

Result<void> show_code_alert(std::string_view id, std::string_view source, std::string_view description,
                             std::string_view code, std::uint64_t expires_at_ms) {
  if (has_nul(id) || has_nul(source) || has_nul(description) || has_nul(code)) return fail(kCodeAlertFormatText);
  const std::string id_text(id);
  const std::string source_text(source);
  const std::string description_text(description);
  const std::string code_text(code);
  const std::int32_t shown = vurn_win_code_alert_show(id_text.c_str(), source_text.c_str(), description_text.c_str(),
                                                      code_text.c_str(), static_cast<std::int64_t>(expires_at_ms));
  if (shown != 1) return fail(kCodeAlertNotShownText);
  return {};
}

void dispatch_code_alert(std::string prefix, std::string id, std::string source, std::string description,
                         std::string code, std::uint64_t expires_at_ms) {
  const std::string refused_event = prefix + "_CODE_ALERT_DISPATCH_FAILED";
  auto task = [prefix = std::move(prefix), id = std::move(id), source = std::move(source),
               description = std::move(description), code = std::move(code), expires_at_ms] {
    if (auto shown = show_code_alert(id, source, description, code, expires_at_ms); !shown) {
      platform::log(platform::LogLevel::warn, kLiveMailTarget,
                    prefix + "_CODE_ALERT_FAILED" + platform::log_field("reason", shown.error().message()));
    }
  };
  if (auto queued = platform::NativeHost::dispatch(std::move(task)); !queued) {
    platform::log(platform::LogLevel::warn, kLiveMailTarget,
                  refused_event + platform::log_field("reason", queued.error().message()));
  }
}

}  // namespace vurn::app::live_mail
