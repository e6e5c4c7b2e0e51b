#pragma once
// FramedWriter: the one way frames are written to a control connection once
// it is authenticated. One frame at a time under a lock, each within 5 s; a
// lock not obtained or a frame not written in time marks the connection
// closed, which wakes its reading loop. Shared by the connection loop and its
// request tasks, which all run on the connection's strand.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "control/frame.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "platform/clock/system_clock.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/notify.h"

namespace vurn::control {

class FramedWriter {
 public:
  // The 5 s limits run on `clock`.
  explicit FramedWriter(std::shared_ptr<ControlSocket> socket,
                        std::shared_ptr<const runtime::Clock> clock = platform::system_clock())
      : socket_(std::move(socket)), clock_(std::move(clock)) {}

  // Fails with "Control write backpressure", "Control connection closed" or
  // the write's own error.
  boost::asio::awaitable<Result<void>> send(const domain::json::Value& message);
  // The same for the message's compact text, kept by the caller until it is sent.
  boost::asio::awaitable<Result<void>> send_text(std::string_view text);

  void mark_closed();
  bool closed() const { return closed_.load(); }
  // Returns once the connection was marked closed.
  boost::asio::awaitable<void> wait_closed();

 private:
  std::shared_ptr<ControlSocket> socket_;  // null once a write failed
  std::shared_ptr<const runtime::Clock> clock_;
  runtime::AsyncMutex lock_;
  std::atomic<bool> closed_{false};
  runtime::Notify closed_changed_;
};

}  // namespace vurn::control
