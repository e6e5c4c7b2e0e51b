#pragma once
// The launchers' request that the service show the desktop program: the
// service is started (or found running), its session observer must see an
// active, unlocked session, and then the service opens the desktop program
// itself, with its own launch settings. Runs on the launcher's runtime.

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "app/lifecycle/service_start.h"
#include "domain/error.h"

namespace vurn::service {

struct DesktopOpenTiming {
  std::chrono::milliseconds status_limit{3'000};
  std::chrono::milliseconds observation{10'000};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds open_limit{10'000};
};

boost::asio::awaitable<Result<void>> request_desktop_open(lifecycle::StartOptions options, lifecycle::StartHooks hooks,
                                                          DesktopOpenTiming timing = {});

}  // namespace vurn::service
