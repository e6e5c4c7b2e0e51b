/*
 * Loads the popup module and resolves its entry points into one table, all or nothing. The result,
 * success or failure, is held in a static, so later calls return the same pointer without another
 * attempt.
 */
#include "platform/modules/popups_loader.h"

#include <dlfcn.h>

#include <optional>

#include "platform/log/log.h"
#include "platform/modules/program_module.h"

namespace vurn::platform {
namespace {

constexpr std::string_view kLogTarget = "vurn_desktop_lib::platform::popups";

std::optional<PopupsModule> open_module() {
  void* handle = open_program_module(popups::kModuleName, kLogTarget, "POPUP_MODULE_UNAVAILABLE");
  // open_program_module has logged the reason already.
  if (handle == nullptr) return std::nullopt;
  PopupsModule m;
  const bool all = module_entry(handle, "vurn_popups_attach", m.attach) &&
                   module_entry(handle, "vurn_popups_caption_show", m.caption_show) &&
                   module_entry(handle, "vurn_popups_caption_hide", m.caption_hide) &&
                   module_entry(handle, "vurn_popups_caption_finish", m.caption_finish) &&
                   module_entry(handle, "vurn_popups_set_callback", m.set_callback) &&
                   module_entry(handle, "vurn_popups_set_strings", m.set_strings) &&
                   module_entry(handle, "vurn_popups_code_alert_show", m.code_alert_show) &&
                   module_entry(handle, "vurn_popups_code_alert_hide", m.code_alert_hide) &&
                   module_entry(handle, "vurn_popups_set_sms_code_copy", m.set_sms_code_copy) &&
                   module_entry(handle, "vurn_popups_message_box", m.message_box);
  // The && chain stops at the first entry that fails; the handle can be closed then because the
  // half-filled table is dropped with it.
  if (!all) {
    ::dlclose(handle);
    log(LogLevel::warn, kLogTarget, "POPUP_MODULE_UNAVAILABLE; reason=entry");
    return std::nullopt;
  }
  // The handle is left open: closing it could unload the code these pointers lead to.
  return m;
}

}  // namespace

const PopupsModule* popups_module() {
  static const std::optional<PopupsModule> module = open_module();
  return module ? &*module : nullptr;
}

}  // namespace vurn::platform
