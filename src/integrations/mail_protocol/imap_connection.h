#pragma once
// ImapConnection: the command layer of the mail client over one stream.
// Commands get the tags "a1", "a2", ...; responses are read line by line
// with 8 KiB buffers, every line bounded to 65,536 bytes and every literal
// refused as soon as its size is announced above the bound the command set,
// so memory stays bounded whatever a server sends. A refused literal and the
// rest of its answer are read off and dropped, so the connection stays at a
// response boundary; where that cannot be done the connection is ended and
// every later call fails. A SEARCH answer is read number by number. One
// thread at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/mail_protocol/imap_error.h"
#include "integrations/mail_protocol/imap_response.h"
#include "platform/tls/tls_client.h"

namespace vurn::integrations::mail_protocol {

inline constexpr std::size_t kResponseLineLimit = 65536;
inline constexpr std::size_t kBufferSize = 8192;
// What one command may gather before its tagged response.
inline constexpr std::size_t kCommandByteLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kCommandResponseLimit = 100000;

// The largest literal one place of a response may carry, and the error
// (kind limit with this text) when a server announces more; without a text
// the error is an I/O one.
struct LiteralBound {
  std::size_t max = kResponseLineLimit;
  std::string text;
};

struct ReadOptions {
  // Given the line up to a literal's "{N}", the bound of that literal.
  std::function<LiteralBound(std::string_view line_before)> literal_bound;
  // SEARCH numbers outside [first, last] are dropped; at most `max` are kept.
  std::uint32_t search_first = 0;
  std::uint32_t search_last = UINT32_MAX;
  std::size_t search_max = 100000;
};

// One response read while several commands are outstanding, tagged or not.
// `over_bound` is the bound's text when one of its literals was over its
// bound: the response was then read off with its literals dropped.
struct PipelinedResponse {
  RawResponse raw;
  std::optional<std::string> over_bound;
};

// The untagged responses of one command and its tagged status.
struct CommandResult {
  std::vector<RawResponse> untagged;
  Response tagged;
};

// "\"" + text + "\"" with backslashes doubled and double quotes escaped; an
// argument error when it holds a CR or LF.
ImapResult<std::string> imap_quote(std::string_view text);

class ImapConnection {
 public:
  // `stream` must outlive the connection.
  explicit ImapConnection(platform::ByteStream& stream) : stream_(stream) {}

  // The next tag that send_command will use.
  std::string next_tag() const { return "a" + std::to_string(counter_); }

  // Writes "TAG command\r\n" (after what was queued); the tag.
  ImapResult<std::string> send_command(std::string_view command);
  // Queues "TAG command\r\n"; the tag. What is queued goes out in one write
  // before the next read or write, so commands sent together cost one
  // segment rather than one each.
  std::string queue_command(std::string_view command);
  // Writes `line` and CR LF (a continuation reply, DONE).
  ImapResult<void> send_line(std::string_view line);

  // One response with its literals; after a literal over its bound, the
  // bound's error once the response was read off.
  ImapResult<RawResponse> read_response(const ReadOptions& options = {});
  // One plain line without its CR LF (the greeting), bounded like any line.
  ImapResult<std::string> read_line();

  // Reads responses up to the one tagged `tag`; tagged NO and BAD are errors.
  // After a literal over its bound: that bound's error, once the responses up
  // to the tagged one were read off.
  ImapResult<CommandResult> read_until_tagged(const std::string& tag, const ReadOptions& options = {});
  // The next response of commands sent together, for a caller that tells
  // their answers apart itself. A literal over its bound fails only the
  // response it is in; one that cannot be read off ends the connection.
  ImapResult<PipelinedResponse> read_pipelined(const ReadOptions& options);
  // send_command and read_until_tagged.
  ImapResult<CommandResult> run(std::string_view command, const ReadOptions& options = {});

 private:
  // A literal over its bound: its text, and what may still be dropped.
  struct Overflow {
    std::optional<std::string> text;
    std::uint64_t drain_left = 0;
  };

  // Reads more into the buffer when it is empty (after sending what is queued).
  ImapResult<void> fill();
  ImapResult<char> next_byte();
  ImapResult<void> discard(std::uint64_t bytes);
  ImapResult<RawResponse> read_response(const ReadOptions& options, Overflow& overflow);
  ImapResult<void> write_all(std::string_view bytes);
  ImapResult<void> flush();
  ImapResult<void> read_search_numbers(RawResponse& raw, const ReadOptions& options);

  platform::ByteStream& stream_;
  std::uint64_t counter_ = 1;
  bool broken_ = false;
  std::string queued_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The error of a stream failure.
ImapError stream_error(platform::StreamFailure failure);

}  // namespace vurn::integrations::mail_protocol
