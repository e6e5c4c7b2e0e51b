#pragma once
// FakeStream: a ByteStream that serves scripted bytes (in chunks as given)
// and records what was written; the end of the script is the end of the
// stream, or a time-out when `time_out_at_end`.

#include <deque>
#include <string>

#include "platform/tls/tls_client.h"

namespace vurn::test {

class FakeStream final : public platform::ByteStream {
 public:
  explicit FakeStream(std::deque<std::string> chunks = {}) : chunks_(std::move(chunks)) {}
  void add(std::string chunk) { chunks_.push_back(std::move(chunk)); }

  std::expected<std::size_t, platform::StreamFailure> read(std::span<char> into) override {
    while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
    if (chunks_.empty()) {
      return std::unexpected(time_out_at_end ? platform::StreamFailure::timed_out : platform::StreamFailure::closed);
    }
    std::string& front = chunks_.front();
    std::size_t n = std::min(into.size(), front.size());
    front.copy(into.data(), n);
    front.erase(0, n);
    served += n;
    return n;
  }
  std::expected<std::size_t, platform::StreamFailure> write(std::span<const char> bytes) override {
    written.append(bytes.data(), bytes.size());
    return bytes.size();
  }

  std::string written;
  std::size_t served = 0;
  bool time_out_at_end = false;

 private:
  std::deque<std::string> chunks_;
};

}  // namespace vurn::test
