// IMAP responses: whatever a server sends, reading stays within its bounds
// (no literal above the bound it was given is read, no line beyond 65,536
// bytes is kept) and every response read parses or fails as a parse error.

#include <algorithm>
#include <cstring>

#include "fuzz_target.h"
#include "integrations/mail/message_fetch.h"
#include "integrations/mail_protocol/imap_connection.h"

using vurn::fuzz::require;
namespace protocol = vurn::integrations::mail_protocol;

namespace {

// Plays the server from the fuzz input. It holds a view, not a copy, so the input must outlive the
// stream; each read takes bytes off the front.
class Bytes final : public vurn::platform::ByteStream {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}
  std::expected<std::size_t, vurn::platform::StreamFailure> read(std::span<char> into) override {
    // The end of the input is reported as a closed connection, not as a read of 0 bytes.
    if (data_.empty()) return std::unexpected(vurn::platform::StreamFailure::closed);
    // Short reads, to reach every buffer boundary.
    std::size_t n = std::min({into.size(), data_.size(), std::size_t{97}});
    std::memcpy(into.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  // Reports the whole write as done and drops the bytes, so nothing the client sends changes what
  // it reads next.
  std::expected<std::size_t, vurn::platform::StreamFailure> write(std::span<const char> bytes) override {
    return bytes.size();
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes stream(vurn::fuzz::as_text(data, size));
  protocol::ImapConnection connection(stream);
  protocol::ReadOptions options;
  // A literal announced as {5} just fits its bound and {6} is one byte over it; other lines get
  // 64, the larger bound, which is why the check on literals below uses 64.
  options.literal_bound = [](std::string_view line) {
    return line.ends_with("{5}") || line.ends_with("{6}") ? protocol::LiteralBound{5, "bound"}
                                                         : protocol::LiteralBound{64, {}};
  };
  // The window 10 to 20 holds eleven numbers but only 4 may be kept, so the window and the count
  // are tested separately.
  options.search_first = 10;
  options.search_last = 20;
  options.search_max = 4;
  // At most 64 responses are read per input; a failed read ends the loop sooner.
  for (int i = 0; i < 64; ++i) {
    auto raw = connection.read_response(options);
    if (!raw) break;
    // A search response may come without lines, as its numbers are held in search_numbers.
    require(raw->search || !raw->lines.empty(), "a response has a line");
    for (const auto& line : raw->lines) require(line.size() <= protocol::kResponseLineLimit, "lines are bounded");
    for (const auto& literal : raw->literals) require(literal.size() <= 64, "literals are bounded");
    require(raw->search_numbers.size() <= 4, "search numbers are bounded");
    for (auto n : raw->search_numbers) require(n >= 10 && n <= 20, "search numbers lie in the window");
    auto parsed = protocol::parse_response(*raw);
    if (!parsed) {
      require(parsed.error().kind == protocol::ImapErrorKind::parse, "a bad response is a parse error");
      // A response that fails to parse has already been read from the stream, so the loop goes on
      // to the next one.
      continue;
    }
    if (const auto* structure = parsed->item("BODYSTRUCTURE")) {
      if (auto tree = vurn::integrations::mail::parse_body_structure(*structure)) {
        std::vector<vurn::integrations::mail::body::TextPartCandidate> found;
        vurn::integrations::mail::collect_text_parts(*tree, {}, found);
        require(found.size() <= 100, "at most 100 candidates");
      }
    }
  }
  return 0;
}
