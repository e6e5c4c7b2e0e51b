#pragma once
// The clean-up of mail passwords after a change that may have let one go (a
// mail account saved, a draft discarded, a source deleted): every owned
// credential is taken up once, and one that stayed only because a mail
// operation used it at the time is taken up again when the last user lets
// go of it, until nothing is left that may be removed or the core stops.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace vurn::app::core {

class AppCore;

// A failure is logged as `pending_line` under `target` (neither its text nor
// any secret), and the caller goes on.
boost::asio::awaitable<void> collect_released_mail_credentials(std::shared_ptr<AppCore> core, std::string target,
                                                               std::string pending_line);

}  // namespace vurn::app::core
