#pragma once
// Opens the popup module beside the running program on first use and keeps
// it for the life of the process. Thread-safe.

#include "platform/popups/popups_module.h"

namespace vurn::platform {

struct PopupsModule {
  decltype(&vurn_popups_attach) attach = nullptr;
  decltype(&vurn_popups_caption_show) caption_show = nullptr;
  decltype(&vurn_popups_caption_hide) caption_hide = nullptr;
  decltype(&vurn_popups_caption_finish) caption_finish = nullptr;
  decltype(&vurn_popups_set_callback) set_callback = nullptr;
  decltype(&vurn_popups_set_strings) set_strings = nullptr;
  decltype(&vurn_popups_code_alert_show) code_alert_show = nullptr;
  decltype(&vurn_popups_code_alert_hide) code_alert_hide = nullptr;
  decltype(&vurn_popups_set_sms_code_copy) set_sms_code_copy = nullptr;
  decltype(&vurn_popups_message_box) message_box = nullptr;
};

// The module's entries; none when the module is missing or lacks an entry
// (logged once). Tried once per process. The popups attach the program's
// session state (platform/native/popup.cc), so that a program that shows
// only message boxes, such as the console, links no session, audio or
// display layer.
const PopupsModule* popups_module();

}  // namespace vurn::platform
