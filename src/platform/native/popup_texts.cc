#include "platform/native/popup_texts.h"

#include "platform/utf8_scan.h"

namespace vurn::platform::native {

void PopupTexts::replace(const std::array<const char*, kPopupTextCount>& values) {
  for (std::size_t slot = 0; slot < kPopupTextCount; ++slot) {
    const char* value = values[slot];
    if (value == nullptr) continue;
    if (*value == '\0' && slot != 7 && slot != 8) continue;
    slots[slot] = popup_text(value);
  }
}

const FixedTexts& fixed_texts(const std::string& skip_label) {
  static const FixedTexts english{"Remind me later", "Cancel", "Confirm",
                                  {"In 5 minutes", "In 10 minutes", "In 30 minutes", "Custom"}};
  static const FixedTexts chinese{"稍后提醒我", "取消", "确定", {"5 分钟后", "10 分钟后", "30 分钟后", "自定义"}};
  return skip_label == "Skip" ? english : chinese;
}

std::string popup_text(const char* value) {
  if (value == nullptr) return {};
  std::string text(value);
  if (!is_utf8(text)) return {};
  return text;
}

}  // namespace vurn::platform::native
