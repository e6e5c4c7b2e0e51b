#pragma once
// Modal message boxes with no owner window, for programs that must tell the
// user an outcome (the launchers, the interactive uninstall). Shown on the
// calling thread, which each call blocks until the box is closed.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vurn::platform {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Nothing is shown when the box cannot be (no display), and a box whose
  // display goes away ends unanswered; the caller reports the text elsewhere
  // as well.
  virtual void show_error(std::string_view caption, std::string_view text) = 0;
  virtual void show_information(std::string_view caption, std::string_view text) = 0;
  // An information box with Retry and Cancel: true only for Retry (false
  // when no box can be shown).
  virtual bool ask_retry(std::string_view caption, std::string_view text) = 0;
  // A question box with Yes and No: true only for Yes; absent when no box
  // could be shown or its display went away before an answer.
  virtual std::optional<bool> ask_yes_no(std::string_view caption, std::string_view text) = 0;
};

// Told why a box could not be shown, in one English sentence.
using UnshownBoxNote = std::function<void(std::string_view why)>;

// GTK message dialogs with the error, information or question icon, from
// the popup module (platform/modules/popups_loader.h). A named display that
// cannot be opened yet (one still starting) is waited for a few seconds
// before a box gives up; `note` hears of every box that was not shown.
std::unique_ptr<MessageBox> system_message_box(UnshownBoxNote note = nullptr);

}  // namespace vurn::platform
