/*
 * Turns a byte stream into tagged IMAP commands and whole responses. Commands gather in queued_
 * and leave through flush, which fill calls before it reads, and all readers take their bytes from
 * buffer_ between begin_ and end_. The private read_response assembles one response; its callers
 * decide what a literal over its bound means for them, with an Overflow carrying that state. Once
 * broken_ is set, fill and write_all refuse to work, since the place in the stream is no longer
 * known.
 */
#include "integrations/mail_protocol/imap_connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vurn::integrations::mail_protocol {

namespace {

// What may be read off and dropped after a literal over its bound, so that
// the connection reaches the end of the answer; beyond it the connection ends.
constexpr std::uint64_t kDrainLimit = 64 * 1024 * 1024;

// Folds only `text`, so `prefix` must be given in upper case.
bool ieq_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The size of a "{N}" or "{N+}" at the end of `line`, if any.
std::optional<std::uint64_t> announced_literal(std::string_view line) {
  if (line.size() < 3 || line.back() != '}') return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  // Nineteen digits always fit in 64 bits, so the sum below cannot wrap.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// A stream's own limit becomes io, because the limit kind is raised here only for a literal over
// its bound.
ImapError stream_error(platform::StreamFailure failure) {
  switch (failure) {
    case platform::StreamFailure::timed_out:
      return {ImapErrorKind::timed_out, {}};
    case platform::StreamFailure::closed:
      return {ImapErrorKind::closed, {}};
    case platform::StreamFailure::tls:
      return {ImapErrorKind::tls, {}};
    case platform::StreamFailure::io:
    case platform::StreamFailure::limit:
      break;
  }
  return {ImapErrorKind::io, {}};
}

ImapResult<std::string> imap_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A line break would end the command line early, and the rest of the text would be taken as
    // another command.
    if (c == '\r' || c == '\n') return imap_fail(ImapErrorKind::argument);
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

ImapResult<void> ImapConnection::write_all(std::string_view bytes) {
  if (broken_) return imap_fail(ImapErrorKind::io);
  while (!bytes.empty()) {
    auto chunk = bytes.substr(0, kBufferSize);
    auto n = stream_.write(std::span<const char>(chunk.data(), chunk.size()));
    if (!n) return std::unexpected(stream_error(n.error()));
    // A write that takes nothing would keep this loop running forever, so it counts as a failure.
    if (*n == 0) return imap_fail(ImapErrorKind::io);
    bytes.remove_prefix(std::min(*n, bytes.size()));
  }
  return {};
}

std::string ImapConnection::queue_command(std::string_view command) {
  // Taken before the counter moves, so it is the tag next_tag() announced.
  std::string tag = next_tag();
  ++counter_;
  queued_ += tag;
  queued_ += ' ';
  queued_ += command;
  queued_ += "\r\n";
  return tag;
}

ImapResult<void> ImapConnection::flush() {
  if (queued_.empty()) return {};
  // The queue is emptied before the write, so a failed write is not sent again by a later flush.
  std::string bytes = std::exchange(queued_, std::string());
  return write_all(bytes);
}

ImapResult<std::string> ImapConnection::send_command(std::string_view command) {
  std::string tag = queue_command(command);
  auto written = flush();
  if (!written) return std::unexpected(written.error());
  return tag;
}

ImapResult<void> ImapConnection::send_line(std::string_view text) {
  // Goes behind commands still queued, which keeps the order in which they were issued.
  queued_ += text;
  queued_ += "\r\n";
  return flush();
}

ImapResult<void> ImapConnection::fill() {
  if (broken_) return imap_fail(ImapErrorKind::io);
  if (begin_ == end_) {
    // Without this the read would wait for the answer to a command that has not been sent yet.
    if (auto sent = flush(); !sent) return std::unexpected(sent.error());
    auto n = stream_.read(std::span<char>(buffer_.data(), buffer_.size()));
    if (!n) return std::unexpected(stream_error(n.error()));
    // Zero bytes into a non-empty buffer means the end of the stream.
    if (*n == 0) return imap_fail(ImapErrorKind::closed);
    begin_ = 0;
    end_ = *n;
  }
  return {};
}

ImapResult<char> ImapConnection::next_byte() {
  if (auto filled = fill(); !filled) return std::unexpected(filled.error());
  return buffer_[begin_++];
}

ImapResult<std::string> ImapConnection::read_line() {
  std::string line;
  for (;;) {
    auto byte = next_byte();
    if (!byte) return std::unexpected(byte.error());
    line.push_back(*byte);
    // The bound counts the CR LF too.
    if (line.size() > kResponseLineLimit) return imap_fail(ImapErrorKind::io);
    if (*byte == '\n') break;
  }
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

ImapResult<void> ImapConnection::read_search_numbers(RawResponse& raw, const ReadOptions& options) {
  raw.search = true;
  // The caller has already consumed this prefix; the line is put back so that lines is never empty
  // for read_until_tagged.
  raw.lines = {"* SEARCH"};
  std::uint64_t value = 0;
  int digits = 0;
  auto finish_number = [&] {
    if (digits == 0) return;
    // Catches ten-digit values such as 4294967296, which the digit count lets through and the cast
    // would turn into 0.
    if (value > UINT32_MAX) raw.search_malformed = true;
    auto n = static_cast<std::uint32_t>(value);
    if (!raw.search_malformed && n >= options.search_first && n <= options.search_last &&
        raw.search_numbers.size() < options.search_max) {
      raw.search_numbers.push_back(n);
    }
    value = 0;
    digits = 0;
  };
  for (;;) {
    auto byte = next_byte();
    if (!byte) return std::unexpected(byte.error());
    char c = *byte;
    if (c >= '0' && c <= '9') {
      // From the eleventh digit on the value is left alone, so it cannot overflow.
      if (++digits > 10) raw.search_malformed = true;
      else value = value * 10 + static_cast<std::uint64_t>(c - '0');
      continue;
    }
    // Any other byte closes a number: "3 17\r\n" yields 3 and 17, and the line feed, closing
    // nothing after the CR, ends the answer.
    finish_number();
    if (c == '\n') return {};
    if (c != ' ' && c != '\r') raw.search_malformed = true;
  }
}

ImapResult<void> ImapConnection::discard(std::uint64_t bytes) {
  while (bytes > 0) {
    if (begin_ == end_) {
      // next_byte refills the empty buffer and consumes one byte of it, which is counted here.
      auto byte = next_byte();
      if (!byte) return std::unexpected(byte.error());
      --bytes;
      continue;
    }
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - begin_, bytes));
    begin_ += take;
    bytes -= take;
  }
  return {};
}

ImapResult<RawResponse> ImapConnection::read_response(const ReadOptions& options) {
  Overflow overflow{std::nullopt, kDrainLimit};
  auto raw = read_response(options, overflow);
  if (!overflow.text) return raw;
  // The answer was not read to its end, so the next bytes could be the middle of a literal.
  if (!raw) broken_ = true;
  return imap_fail(ImapErrorKind::limit, *overflow.text);
}

ImapResult<RawResponse> ImapConnection::read_response(const ReadOptions& options, Overflow& overflow) {
  RawResponse raw;
  std::string line;
  std::size_t total = 0;
  for (;;) {
    if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    // What is buffered up to the line feed, but never past the line bound,
    // nor past the ninth byte of a first line that may begin "* SEARCH ".
    const bool search_undecided = raw.lines.empty() && line.size() < 9;
    // One byte more than the bound, so that the check below can see a line that is too long.
    std::size_t want = std::min(end_ - begin_, kResponseLineLimit + 1 - line.size());
    // "* SEARCH " is nine bytes long; taking more would swallow digits that read_search_numbers
    // has to see.
    if (search_undecided) want = std::min(want, 9 - line.size());
    const char* from = buffer_.data() + begin_;
    const auto* feed = static_cast<const char*>(std::memchr(from, '\n', want));
    const std::size_t take = feed == nullptr ? want : static_cast<std::size_t>(feed - from) + 1;
    line.append(from, take);
    begin_ += take;
    if (line.size() > kResponseLineLimit) return imap_fail(ImapErrorKind::io);
    // An answer without numbers, "* SEARCH\r\n", has a CR as its ninth byte and is read as an
    // ordinary line.
    if (search_undecided && line.size() == 9 && ieq_prefix(line, "* SEARCH ")) {
      auto read = read_search_numbers(raw, options);
      if (!read) return std::unexpected(read.error());
      return raw;
    }
    if (line.back() != '\n') continue;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    total += line.size();
    auto size = announced_literal(line);
    if (!size) {
      raw.lines.push_back(std::move(line));
      return raw;
    }
    LiteralBound bound = options.literal_bound ? options.literal_bound(line) : LiteralBound{};
    if (*size > bound.max) {
      if (bound.text.empty()) return imap_fail(ImapErrorKind::io);
      // The first text is kept, whatever later literals exceed.
      if (!overflow.text) overflow.text = bound.text;
    }
    if (overflow.text) {
      // Nothing of the answer is used any more: its literals are dropped.
      if (*size > overflow.drain_left) {
        broken_ = true;
        return imap_fail(ImapErrorKind::io);
      }
      // The allowance is shared by all literals read with this Overflow: after one of 40 MiB, one
      // of 30 MiB no longer fits in 64 MiB and ends the connection.
      overflow.drain_left -= *size;
      if (auto dropped = discard(*size); !dropped) {
        broken_ = true;
        return std::unexpected(dropped.error());
      }
      raw.lines.push_back(std::move(line));
      // An empty entry keeps lines and literals paired: literals[i] still follows lines[i].
      raw.literals.emplace_back();
      line.clear();
      continue;
    }
    total += *size;
    // Checked before the reserve, so an announced size alone cannot claim the memory.
    if (total > kCommandByteLimit) return imap_fail(ImapErrorKind::io);
    std::string literal;
    literal.reserve(static_cast<std::size_t>(*size));
    while (literal.size() < *size) {
      if (begin_ == end_) {
        auto byte = next_byte();
        if (!byte) return std::unexpected(byte.error());
        literal.push_back(*byte);
        continue;
      }
      std::size_t take = std::min<std::size_t>(end_ - begin_, static_cast<std::size_t>(*size) - literal.size());
      literal.append(buffer_.data() + begin_, take);
      begin_ += take;
    }
    raw.lines.push_back(std::move(line));
    raw.literals.push_back(std::move(literal));
    line.clear();
  }
}

ImapResult<CommandResult> ImapConnection::read_until_tagged(const std::string& tag, const ReadOptions& options) {
  CommandResult result;
  std::size_t bytes = 0;
  Overflow overflow{std::nullopt, kDrainLimit};
  for (;;) {
    auto raw = read_response(options, overflow);
    if (!raw) {
      // After a literal over its bound the bound is the failure, whether or
      // not the rest of the answer could be read off.
      if (overflow.text) {
        broken_ = true;
        return imap_fail(ImapErrorKind::limit, *overflow.text);
      }
      return std::unexpected(raw.error());
    }
    const std::string& first = raw->lines.front();
    // The space test keeps tag "a1" from matching "a10 OK". A response with another tag is
    // gathered among the untagged ones.
    if (!raw->search && first.size() > tag.size() && first.starts_with(tag) && first[tag.size()] == ' ') {
      // The bound's error comes before the status, even when the server answered NO or BAD.
      if (overflow.text) return imap_fail(ImapErrorKind::limit, *overflow.text);
      auto tagged = parse_response(*raw);
      if (!tagged) return std::unexpected(tagged.error());
      if (tagged->status == StatusWord::no) return imap_fail(ImapErrorKind::no);
      if (tagged->status == StatusWord::bad) return imap_fail(ImapErrorKind::bad);
      result.tagged = std::move(*tagged);
      return result;
    }
    // Nothing is gathered any more, but reading goes on so that the next command starts at its own
    // answer.
    if (overflow.text) continue;
    for (const auto& l : raw->lines) bytes += l.size();
    for (const auto& l : raw->literals) bytes += l.size();
    bytes += raw->search_numbers.size() * sizeof(std::uint32_t);
    // Counts text, literals and four bytes per kept SEARCH number, over all responses of the
    // command.
    if (bytes > kCommandByteLimit || result.untagged.size() >= kCommandResponseLimit) {
      return imap_fail(ImapErrorKind::other);
    }
    result.untagged.push_back(std::move(*raw));
  }
}

ImapResult<PipelinedResponse> ImapConnection::read_pipelined(const ReadOptions& options) {
  // Each call starts with a fresh drain allowance, unlike read_until_tagged, where one covers the
  // whole command.
  Overflow overflow{std::nullopt, kDrainLimit};
  auto raw = read_response(options, overflow);
  if (!raw) {
    if (!overflow.text) return std::unexpected(raw.error());
    broken_ = true;
    return imap_fail(ImapErrorKind::limit, *overflow.text);
  }
  // A literal over its bound that was read off is no error here: the caller still needs the lines
  // to tell which command it belongs to.
  return PipelinedResponse{std::move(*raw), std::move(overflow.text)};
}

ImapResult<CommandResult> ImapConnection::run(std::string_view command, const ReadOptions& options) {
  auto tag = send_command(command);
  if (!tag) return std::unexpected(tag.error());
  return read_until_tagged(*tag, options);
}

}  // namespace vurn::integrations::mail_protocol
