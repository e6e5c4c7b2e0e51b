/*
 * Watches the bytes going out to learn which command is in flight, and edits the bytes coming in
 * only while that command is CAPABILITY. write feeds each accepted byte to note_written, which
 * settles the mode at a line feed; read then serves line_, refilled by fill_line, or goes straight
 * to the inner stream.
 */
#include "integrations/mail_protocol/capability_compat_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "domain/text/case_mapping.h"
#include "integrations/mail_protocol/imap_error.h"
#include "platform/log/log.h"

namespace vurn::integrations::mail_protocol {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr std::string_view kCapabilityPrefix = "* CAPABILITY ";

}  // namespace

void CapabilityCompatStream::note_written(char byte) {
  if (byte == '\n') {
    // The second token of the command line (the first is the tag).
    std::string_view text = capture_;
    std::size_t at = 0;
    int index = 0;
    std::string_view second;
    while (at < text.size()) {
      while (at < text.size() && is_ascii_space(text[at])) ++at;
      std::size_t start = at;
      while (at < text.size() && !is_ascii_space(text[at])) ++at;
      if (start == at) break;
      if (++index == 2) {
        second = text.substr(start, at - start);
        break;
      }
    }
    // Decided anew at each line feed, so a line with fewer than two tokens ends the mode. In "a1
    // CAPABILITY\r\n" the CR counts as space and does not spoil the match.
    capability_mode_ = domain::text::ascii_lowercase(second) == "capability";
    capture_.clear();
    captured_spaces_ = 0;
    return;
  }
  // Two spaces are enough to delimit the second token: of "a1 LOGIN user" only "a1 LOGIN " is
  // kept, never the arguments.
  if (captured_spaces_ < 2 && capture_.size() < kCaptureLimit) {
    capture_.push_back(byte);
    if (byte == ' ') ++captured_spaces_;
  }
}

std::expected<std::size_t, platform::StreamFailure> CapabilityCompatStream::write(std::span<const char> bytes) {
  auto written = inner_.write(bytes);
  if (!written) return written;
  // Only accepted bytes count; after a short write the caller sends the rest again, and it would
  // be captured twice.
  for (std::size_t i = 0; i < *written && i < bytes.size(); ++i) note_written(bytes[i]);
  return written;
}

std::expected<void, platform::StreamFailure> CapabilityCompatStream::fill_line() {
  line_.clear();
  line_pos_ = 0;
  char byte = 0;
  for (;;) {
    // One byte at a time, so nothing beyond the line feed is taken from the inner stream.
    auto n = inner_.read(std::span<char>(&byte, 1));
    if (!n) {
      // A last line cut off by the close is still delivered; the close is reported once nothing
      // more was read.
      if (n.error() == platform::StreamFailure::closed && !line_.empty()) break;
      return std::unexpected(n.error());
    }
    line_.push_back(byte);
    if (line_.size() > kCapabilityLineLimit) {
      line_.clear();
      // "IMAP capability response exceeds limit": an I/O error to the layer above.
      return std::unexpected(platform::StreamFailure::io);
    }
    if (byte == '\n') break;
  }
  std::string_view line = line_;
  if (line.starts_with(kCapabilityPrefix) && line.size() >= kCapabilityPrefix.size() + 2 && line.ends_with("\r\n")) {
    std::size_t end = line.size() - 2;
    std::size_t spaces = 0;
    while (end - spaces > kCapabilityPrefix.size() && line[end - spaces - 1] == ' ') ++spaces;
    if (spaces > 0) {
      // The CR LF stays: "* CAPABILITY IDLE  \r\n" becomes "* CAPABILITY IDLE\r\n".
      line_.erase(end - spaces, spaces);
      platform::log(platform::LogLevel::info, kImapLogTarget,
                    "IMAP_CAPABILITY_COMPAT trailing_spaces=" + std::to_string(spaces));
    }
  }
  return {};
}

std::expected<std::size_t, platform::StreamFailure> CapabilityCompatStream::read(std::span<char> into) {
  if (into.empty()) return 0;
  // The rest of a line already read goes out first, even if the mode has changed meanwhile.
  if (line_pos_ >= line_.size()) {
    if (!capability_mode_) return inner_.read(into);
    auto filled = fill_line();
    if (!filled) return std::unexpected(filled.error());
  }
  std::size_t n = std::min(into.size(), line_.size() - line_pos_);
  std::memcpy(into.data(), line_.data() + line_pos_, n);
  line_pos_ += n;
  return n;
}

}  // namespace vurn::integrations::mail_protocol
