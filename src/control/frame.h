#pragma once
// Reading and writing one frame (frame_format.h) on a control stream. Only
// one task reads a stream and one writes it at a time; callers bound both by
// their own time limits (deadline.h).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::control {

using ControlSocket = boost::asio::local::stream_protocol::socket;

// The payload of the next frame, or nothing when the peer closed the stream
// before its first byte. Fails with "early eof", "Invalid frame length" (no
// buffer is allocated before the length is checked) or the system's text.
boost::asio::awaitable<Result<std::optional<std::string>>> read_frame(ControlSocket& socket);

// Writes the value's compact JSON text as one frame; a text that is empty or
// over 1 MiB fails with "Response exceeds frame limit" and nothing is written.
boost::asio::awaitable<Result<void>> write_frame(ControlSocket& socket, const domain::json::Value& value);
// The same for a text already written; the caller keeps it until the write ends.
boost::asio::awaitable<Result<void>> write_text_frame(ControlSocket& socket, std::string_view text);

}  // namespace vurn::control
