#pragma once
// CapabilityCompatStream: the stream under the IMAP command layer. Writing a
// CAPABILITY command switches it into capability mode until the next command
// line is written; in that mode it reads line by line, refuses a line of
// more than 65,536 bytes and strips the spaces some servers leave before the
// CR LF of a "* CAPABILITY " line. Otherwise it passes bytes through.
// One thread at a time.

#include <cstddef>
#include <span>
#include <string>

#include "platform/tls/tls_client.h"

namespace vurn::integrations::mail_protocol {

inline constexpr std::size_t kCapabilityLineLimit = 65536;

class CapabilityCompatStream final : public platform::ByteStream {
 public:
  // `inner` must outlive this stream.
  explicit CapabilityCompatStream(platform::ByteStream& inner) : inner_(inner) {}

  std::expected<std::size_t, platform::StreamFailure> read(std::span<char> into) override;
  std::expected<std::size_t, platform::StreamFailure> write(std::span<const char> bytes) override;

  bool capability_mode() const { return capability_mode_; }

 private:
  static constexpr std::size_t kCaptureLimit = 64;

  void note_written(char byte);
  std::expected<void, platform::StreamFailure> fill_line();

  platform::ByteStream& inner_;
  std::string capture_;
  std::size_t captured_spaces_ = 0;
  bool capability_mode_ = false;
  std::string line_;
  std::size_t line_pos_ = 0;
};

}  // namespace vurn::integrations::mail_protocol
