#pragma once
// The texts both popups show: the eleven replaceable slots (Chinese by
// default) and the fixed texts, whose language follows slot 0.

#include <array>
#include <string>

namespace vurn::platform::native {

inline constexpr std::size_t kPopupTextCount = 11;

// Slot order: skip, handled, snooze, close, copy, copied, copy failed,
// heading before the source, heading after the source, default source,
// default description.
struct PopupTexts {
  std::array<std::string, kPopupTextCount> slots{
      "跳过", "已处理", "延后 10 分钟", "关闭", "复制", "已复制到剪贴板", "复制失败，请重试", "来自 ", " · 验证码", "邮件",
      "身份验证"};

  // Replaces every slot whose argument is non-empty; slots 7 and 8 whenever
  // their argument is not null (an empty one clears them).
  void replace(const std::array<const char*, kPopupTextCount>& values);
};

struct FixedTexts {
  const char* later;
  const char* cancel;
  const char* confirm;
  std::array<const char*, 4> picker;  // 5, 10, 30 minutes, custom
};

// English only when slot 0 is exactly "Skip".
const FixedTexts& fixed_texts(const std::string& skip_label);

// Valid UTF-8 as it is; null or invalid as empty.
std::string popup_text(const char* value);

}  // namespace vurn::platform::native
