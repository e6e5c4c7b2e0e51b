#include "platform/message_box.h"

#include <string>

#include "platform/modules/popups_loader.h"

namespace vurn::platform {
namespace {

using popups::BoxKind;

// The module's answer: 1 Retry or Yes, 0 another, -1 no box (no display or
// no module).
int run_box(BoxKind kind, bool retry, std::string_view caption, std::string_view text) {
  const PopupsModule* module = popups_module();
  if (module == nullptr) return -1;
  const std::string title(caption);
  const std::string message(text);
  return module->message_box(static_cast<std::int32_t>(kind), retry ? 1 : 0, title.c_str(), message.c_str());
}

class ModuleMessageBox final : public MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    run_box(BoxKind::error, false, caption, text);
  }
  void show_information(std::string_view caption, std::string_view text) override {
    run_box(BoxKind::information, false, caption, text);
  }
  bool ask_retry(std::string_view caption, std::string_view text) override {
    return run_box(BoxKind::information, true, caption, text) == 1;
  }
  bool ask_yes_no(std::string_view caption, std::string_view text) override {
    return run_box(BoxKind::question, false, caption, text) == 1;
  }
};

}  // namespace

std::unique_ptr<MessageBox> system_message_box() { return std::make_unique<ModuleMessageBox>(); }

}  // namespace vurn::platform
