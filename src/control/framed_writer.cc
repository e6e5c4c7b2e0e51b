/*
 * Writes one text frame at a time: each send waits for the lock, checks that the connection still
 * stands, then writes, with a separate limit on the wait and on the write. A late lock marks the
 * connection closed; a late or failed write also shuts the sending side and drops the socket.
 * Later sends then end at the check behind the lock, and wait_closed returns.
 */
#include "control/framed_writer.h"

#include <boost/system/error_code.hpp>

#include <chrono>

#include "control/deadline.h"
#include "domain/json/text_writer.h"

namespace vurn::control {

namespace {
constexpr auto kWriteLimit = std::chrono::seconds(5);
}

void FramedWriter::mark_closed() {
  closed_.store(true);
  closed_changed_.notify_one();
}

boost::asio::awaitable<void> FramedWriter::wait_closed() {
  while (!closed_.load()) co_await closed_changed_.wait();
}

boost::asio::awaitable<Result<void>> FramedWriter::send(const domain::json::Value& message) {
  // Lives in this coroutine's frame, so the view passed to send_text stays valid across its
  // awaits.
  std::string text;
  domain::json::write_value(text, message);
  co_return co_await send_text(text);
}

boost::asio::awaitable<Result<void>> FramedWriter::send_text(std::string_view text) {
  auto locked = co_await within(*clock_, kWriteLimit, lock_.lock());
  if (!locked) {
    mark_closed();
    co_return fail("Control write backpressure");
  }
  if (!*locked) co_return fail("Control connection closed");
  // Tested with the lock held, since an earlier holder may have dropped the socket during the
  // wait.
  if (closed_.load() || !socket_) co_return fail("Control connection closed");
  auto written = co_await within(*clock_, kWriteLimit, write_text_frame(*socket_, text));
  // The outer value is absent on a timeout, the inner one carries the write's own error.
  if (!written || !*written) {
    mark_closed();
    boost::system::error_code ignored;
    socket_->shutdown(ControlSocket::shutdown_send, ignored);
    socket_.reset();
    if (!written) co_return fail("Control write backpressure");
    co_return std::unexpected(written->error());
  }
  if (closed_.load()) co_return fail("Control connection closed");
  co_return Result<void>();
}

}  // namespace vurn::control
