/*
 * Shows message boxes through the popup module and turns its integer answers into results. The
 * four public calls go through run_box, which fetches the module, passes it the texts and reports
 * an unshown box to the note before returning. A negative answer means nobody answered; the calls
 * that return nothing ignore it.
 */
#include "platform/message_box.h"

#include <string>
#include <utility>

#include "platform/modules/popups_loader.h"
#include "platform/session/named_display.h"

namespace vurn::platform {
namespace {

using popups::BoxKind;

// The module's answer when the display went away before the box was answered.
constexpr int kDisplayLost = -2;

std::string unshown_reason(bool module_open, int answer) {
  const std::string prefix = "No message box could be shown: ";
  // The module is checked first, because without it the answer is only run_box's starting -1 and
  // says nothing about the display.
  if (!module_open) return prefix + "the popup module is unavailable";
  const std::string display = named_display();
  if (display.empty()) return prefix + "no display is set";
  if (answer == kDisplayLost) return prefix + "display " + display + " went away";
  return prefix + "cannot open display " + display;
}

class ModuleMessageBox final : public MessageBox {
 public:
  explicit ModuleMessageBox(UnshownBoxNote note) : note_(std::move(note)) {}

  void show_error(std::string_view caption, std::string_view text) override {
    run_box(BoxKind::error, false, caption, text);
  }
  void show_information(std::string_view caption, std::string_view text) override {
    run_box(BoxKind::information, false, caption, text);
  }
  bool ask_retry(std::string_view caption, std::string_view text) override {
    // Cancel, a missing box and a lost display (0, -1, -2) all come out as false.
    return run_box(BoxKind::information, true, caption, text) == 1;
  }
  std::optional<bool> ask_yes_no(std::string_view caption, std::string_view text) override {
    const int answer = run_box(BoxKind::question, false, caption, text);
    if (answer < 0) return std::nullopt;
    return answer == 1;
  }

 private:
  // The module's answer: 1 Retry or Yes, 0 another, -1 no box (no display or
  // no module), -2 the display went away.
  int run_box(BoxKind kind, bool retry, std::string_view caption, std::string_view text) {
    const PopupsModule* module = popups_module();
    int answer = -1;
    if (module != nullptr) {
      // Copies give the C interface the terminating null that a string_view does not promise.
      const std::string title(caption);
      const std::string message(text);
      answer = module->message_box(static_cast<std::int32_t>(kind), retry ? 1 : 0, title.c_str(), message.c_str());
    }
    // The note may be empty, its default, and calling an empty std::function throws.
    if (answer < 0 && note_) note_(unshown_reason(module != nullptr, answer));
    return answer;
  }

  UnshownBoxNote note_;
};

}  // namespace

std::unique_ptr<MessageBox> system_message_box(UnshownBoxNote note) {
  return std::make_unique<ModuleMessageBox>(std::move(note));
}

}  // namespace vurn::platform
