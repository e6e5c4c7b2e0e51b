/*
 * Runs read_frame and write_frame over a connected pair of local sockets. A frame is a four-byte
 * length, high byte first, followed by that many bytes of JSON text. The read tests send hand-made
 * bytes, so that they can cut a frame short or lie about its length; the write test lets writer
 * and reader meet directly.
 */
#include "control/frame.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "control/frame_format.h"
#include "runtime/runtime_fixture.h"

namespace vurn::control {
namespace {

namespace asio = boost::asio;

// Each cast keeps the low eight bits of the shifted value: 1048577 becomes 00 10 00 01.
std::string prefix(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

class FrameTest : public runtime::testing::RuntimeTest {
 protected:
  // Writes `bytes` from one end, closes it, and reads one frame at the other.
  Result<std::optional<std::string>> read_after(const std::string& bytes) {
    return run(read_after_task(bytes));
  }

 private:
  // Takes the bytes by value, so the copy lives in the coroutine frame that the feeding thread
  // refers to.
  asio::awaitable<Result<std::optional<std::string>>> read_after_task(std::string bytes) {
    ControlSocket reader(runtime_->executor());
    ControlSocket writer(runtime_->executor());
    asio::local::connect_pair(reader, writer);
    // The writer runs beside the reader: a large frame does not fit the socket buffer.
    std::thread feed([&writer, &bytes] {
      if (!bytes.empty()) asio::write(writer, asio::buffer(bytes));
      // Gives the reader an end of stream after the last byte. Without it, a read of a cut frame
      // would wait for the rest for ever.
      writer.shutdown(ControlSocket::shutdown_send);
    });
    auto frame = co_await read_frame(reader);
    // The thread uses locals of this coroutine, so it must have ended before they are destroyed.
    feed.join();
    co_return frame;
  }
};

// An end before the first byte is a success without a frame. An end inside the length, or after 2
// of 5 promised bytes, is an error.
TEST_F(FrameTest, EndOfStreamBetweenFramesAndEarlyEofInsideOne) {
  auto clean = read_after("");
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->has_value());

  const std::string cut_cases[] = {std::string(1, '\0'), std::string(2, '\0'), std::string(3, '\0'),
                                   prefix(5) + "ab"};
  for (const auto& bytes : cut_cases) {
    auto cut = read_after(bytes);
    ASSERT_FALSE(cut) << bytes.size();
    EXPECT_EQ(cut.error().message(), "early eof");
  }
}

TEST_F(FrameTest, LengthBounds) {
  // One byte follows each length, fewer than the two large ones promise. The answer is still the
  // length error and not "early eof", so the length is judged before the payload is awaited.
  for (std::uint32_t n : {0u, 1048577u, 0xFFFFFFFFu}) {
    auto refused = read_after(prefix(n) + "x");
    ASSERT_FALSE(refused) << n;
    EXPECT_EQ(refused.error().message(), "Invalid frame length");
  }
  auto one = read_after(prefix(1) + "7");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, "7");
  const std::string big(kMaxFramePayload, 'a');
  auto largest = read_after(prefix(kMaxFramePayload) + big);
  ASSERT_TRUE(largest && *largest);
  EXPECT_EQ(**largest, big);
}

TEST_F(FrameTest, WriteRefusesAnOversizedTextAndWritesNothing) {
  auto outcome = run([this]() -> asio::awaitable<std::pair<std::string, std::string>> {
    ControlSocket a(runtime_->executor());
    ControlSocket b(runtime_->executor());
    asio::local::connect_pair(a, b);
    using namespace asio::experimental::awaitable_operators;
    // The two quotes of the JSON string count: kMaxFramePayload - 1 characters make a text one
    // byte too long, and kMaxFramePayload - 2 make one that just fits.
    auto too_long = co_await write_frame(a, domain::json::Value(std::string(kMaxFramePayload - 1, 'x')));
    const domain::json::Value largest(std::string(kMaxFramePayload - 2, 'x'));
    // Both sides must run together, since a frame this large may not fit the socket buffer and the
    // writer would then wait for a reader.
    auto [fits, frame] = co_await (write_frame(a, largest) && read_frame(b));
    a.close();
    // Bytes left behind by the refused write would have come before the good frame or spoiled it.
    // One whole frame and then a clean end show that there were none.
    auto end = co_await read_frame(b);
    std::string first = too_long ? "written" : too_long.error().message();
    std::string second = fits && frame && *frame && frame->value().size() == kMaxFramePayload && end &&
                                 !end->has_value()
                             ? "one frame"
                             : "wrong";
    co_return std::pair{first, second};
  }());
  EXPECT_EQ(outcome.first, "Response exceeds frame limit");
  EXPECT_EQ(outcome.second, "one frame");
}

}  // namespace
}  // namespace vurn::control
