#pragma once
// A modal error message box with one OK button and no owner window, for a
// program that ends with a failure the user must see (the launchers). Shown
// on the calling thread, which it blocks until the box is closed.

#include <memory>
#include <string_view>

namespace vurn::platform {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Nothing is shown when the box cannot be (no display); the caller
  // reports the text elsewhere as well.
  virtual void show_error(std::string_view caption, std::string_view text) = 0;
};

// A GTK message dialog with the error icon.
std::unique_ptr<MessageBox> system_message_box();

}  // namespace vurn::platform
