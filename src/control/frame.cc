#include "control/frame.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "control/frame_format.h"
#include "domain/json/text_writer.h"

namespace vurn::control {
namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

Error io_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return Error("early eof");
  return Error(ec.message());
}

}  // namespace

asio::awaitable<Result<std::optional<std::string>>> read_frame(ControlSocket& socket) {
  std::array<unsigned char, 4> prefix{};
  auto [first_ec, first] = co_await socket.async_read_some(asio::buffer(prefix.data(), 1), kTuple);
  if (first_ec == asio::error::eof) co_return std::optional<std::string>();
  if (first_ec) co_return std::unexpected(io_error(first_ec));
  if (first == 0) co_return std::optional<std::string>();
  auto [rest_ec, rest] = co_await asio::async_read(socket, asio::buffer(prefix.data() + 1, 3), kTuple);
  if (rest_ec) co_return std::unexpected(io_error(rest_ec));
  const std::size_t length = (std::size_t{prefix[0]} << 24) | (std::size_t{prefix[1]} << 16) |
                             (std::size_t{prefix[2]} << 8) | std::size_t{prefix[3]};
  if (length == 0 || length > kMaxFramePayload) co_return fail("Invalid frame length");
  std::string payload(length, '\0');
  auto [body_ec, body] = co_await asio::async_read(socket, asio::buffer(payload), kTuple);
  if (body_ec) co_return std::unexpected(io_error(body_ec));
  co_return std::optional<std::string>(std::move(payload));
}

asio::awaitable<Result<void>> write_frame(ControlSocket& socket, const domain::json::Value& value) {
  std::string text;
  domain::json::write_value(text, value);
  co_return co_await write_text_frame(socket, text);
}

asio::awaitable<Result<void>> write_text_frame(ControlSocket& socket, std::string_view text) {
  if (text.empty() || text.size() > kMaxFramePayload) co_return fail("Response exceeds frame limit");
  const auto n = static_cast<std::uint32_t>(text.size());
  const std::array<unsigned char, 4> prefix{static_cast<unsigned char>(n >> 24),
                                            static_cast<unsigned char>(n >> 16),
                                            static_cast<unsigned char>(n >> 8),
                                            static_cast<unsigned char>(n)};
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(prefix), asio::buffer(text)};
  auto [ec, written] = co_await asio::async_write(socket, buffers, kTuple);
  if (ec) co_return std::unexpected(Error(ec.message()));
  co_return Result<void>();
}

}  // namespace vurn::control
