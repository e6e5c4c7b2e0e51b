#pragma once
// The SMS watcher's services of a test core, as the service hands them over.

#include <memory>

#include "app/core/app_core.h"
#include "app/live_sms/pass.h"

namespace vurn::app::live_sms::testing {

inline LiveSmsServices services_of(const std::shared_ptr<core::AppCore>& core) {
  return {core->db,
          {core, &core->settings},
          {core, &core->delivery},
          {core, &core->refresh},
          {core, &core->ingest},
          {core, &core->operation_lock}};
}

}  // namespace vurn::app::live_sms::testing
