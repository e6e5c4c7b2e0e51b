#pragma once
// The IMAP responses the mail client reads, and their parser. A response
// arrives as a RawResponse (its lines and the literals between them, read
// within bounds by ImapConnection) and is parsed from memory: status
// responses with their codes, CAPABILITY, FLAGS, EXISTS, RECENT, EXPUNGE,
// SEARCH, FETCH (UID, BODYSTRUCTURE, BODY[...]<origin>, RFC822.HEADER) and
// continuation requests. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/mail_protocol/imap_error.h"

namespace vurn::integrations::mail_protocol {

// One response as read: lines[i] (without CR LF) is followed by literals[i]
// when a literal was announced at its end. A SEARCH answer is read number by
// number: its numbers are in search_numbers and its line is "* SEARCH".
struct RawResponse {
  std::vector<std::string> lines;
  std::vector<std::string> literals;
  bool search = false;
  std::vector<std::uint32_t> search_numbers;
  bool search_malformed = false;
};

// A value of the IMAP grammar: atom (also numbers and section specifiers
// such as BODY[1.MIME]<0>), quoted string, literal, NIL or parenthesised list.
struct ImapValue {
  enum class Kind { atom, string, nil, list };
  Kind kind = Kind::nil;
  std::string text;  // atom or string contents
  std::vector<ImapValue> items;

  bool is_string() const { return kind == Kind::string; }
  std::optional<std::uint32_t> number() const;
  // The text of an atom or string, or none (NIL, list).
  std::optional<std::string_view> nstring() const;
};

enum class StatusWord { ok, no, bad, bye, preauth };

enum class ResponseType {
  status,        // tagged or untagged OK, NO, BAD, BYE, PREAUTH
  capability,    // atoms
  flags,         // atoms
  exists,        // number
  recent,        // number
  expunge,       // number
  search,        // numbers
  fetch,         // number and items
  mailbox_data,  // LIST, LSUB, STATUS and the like
  continuation,  // "+ " and its text
  other,         // anything else that parses
};

struct Response {
  ResponseType type = ResponseType::other;
  std::string tag;  // tagged status only
  StatusWord status = StatusWord::ok;
  std::string code;                     // status response code, upper-cased; empty when none
  std::vector<ImapValue> code_values;   // its arguments
  std::uint32_t number = 0;
  std::vector<std::string> atoms;
  std::vector<std::uint32_t> numbers;
  std::vector<std::pair<std::string, ImapValue>> items;  // FETCH: name upper-cased, value
  std::string text;                                      // continuation text after "+ "

  // The first FETCH item called `name` (upper case).
  const ImapValue* item(std::string_view name) const;
  std::optional<std::uint32_t> uid() const;
};

// The parsed response; an error of kind parse when it is malformed.
ImapResult<Response> parse_response(const RawResponse& raw);
// The same, with the literals moved out of `raw` into the values rather than
// copied: the lines stay, the literals taken are left empty.
ImapResult<Response> parse_response_taking_literals(RawResponse& raw);

}  // namespace vurn::integrations::mail_protocol
