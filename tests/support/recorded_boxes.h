#pragma once
// Message boxes that are recorded as "kind|caption|text" and answered as
// scripted: Retry as often as `retries` says, Yes when `yes` is set, the
// question unshown when `unshown` is.

#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace vurn::testing {

class RecordedBoxes final : public platform::MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override { shown("error", caption, text); }
  void show_information(std::string_view caption, std::string_view text) override {
    shown("information", caption, text);
  }
  bool ask_retry(std::string_view caption, std::string_view text) override {
    shown("retry", caption, text);
    const bool retry = retries > 0;
    retries -= retry ? 1 : 0;
    return retry;
  }
  std::optional<bool> ask_yes_no(std::string_view caption, std::string_view text) override {
    shown("question", caption, text);
    if (unshown) return std::nullopt;
    return yes;
  }
  void shown(const std::string& kind, std::string_view caption, std::string_view text) {
    boxes.push_back(kind + "|" + std::string(caption) + "|" + std::string(text));
  }
  std::vector<std::string> boxes;
  int retries = 0;
  bool yes = false;
  bool unshown = false;  // the question cannot be shown
};

}  // namespace vurn::testing
