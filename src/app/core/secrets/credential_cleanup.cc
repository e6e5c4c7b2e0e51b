#include "app/core/secrets/credential_cleanup.h"

#include <string>
#include <utility>

#include "app/core/app_core.h"
#include "platform/log/log.h"
#include "storage/config/credential_usage.h"
#include "storage/stores/mail_setup/owned_credentials.h"

namespace vurn::app::core {

boost::asio::awaitable<void> collect_released_mail_credentials(std::shared_ptr<AppCore> core, std::string target,
                                                               std::string pending_line) {
  auto round = co_await storage::db_mail_setup::collect_unused_mail_credentials_round(core->db);
  if (!round) {
    platform::log(platform::LogLevel::warn, target, pending_line);
    co_return;
  }
  std::weak_ptr<AppCore> weak = core;
  for (const std::string& variable : round->in_use) {
    auto again = [weak, target, pending_line] {
      auto held = weak.lock();
      if (!held || held->is_stopping()) return;
      held->tasks->spawn(collect_released_mail_credentials(held, target, pending_line));
    };
    if (!storage::credential_usage_registry()->when_free(variable, std::move(again))) {
      platform::log(platform::LogLevel::warn, target, pending_line);
    }
  }
}

}  // namespace vurn::app::core
