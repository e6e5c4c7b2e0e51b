/*
 * Feeds scripted server bytes through the IMAP reader and parser and checks what comes out.
 * FakeStream hands its chunks to an ImapConnection, read_response() cuts them into a RawResponse
 * of lines and literals, and parse_response() turns that into a typed Response. The read tests
 * stop at the raw stage to check bounds on lines and literals, independence from how the bytes are
 * split, and the state of the connection after a refusal. The last tests cover the command side:
 * tags, statuses turned into errors, and quoting of arguments.
 */
#include "integrations/mail_protocol/imap_response.h"

#include <gtest/gtest.h>

#include <deque>

#include "integrations/mail_protocol/imap_connection.h"
#include "integrations/mail_protocol/fake_stream.h"

namespace vurn::integrations::mail_protocol {
namespace {

// Goes through a real connection because parse_response() takes a RawResponse, not text. A read
// failure and a parse failure come back in the same error type, so tests that care must look at
// the kind.
ImapResult<Response> parse_text(const std::string& wire) {
  test::FakeStream stream({wire});
  ImapConnection connection(stream);
  auto raw = connection.read_response();
  if (!raw) return std::unexpected(raw.error());
  return parse_response(*raw);
}

TEST(ImapResponseTest, StatusResponsesKeepTheirCodeAndDropTheText) {
  struct Case {
    std::string wire;
    std::string tag;
    StatusWord status;
    std::string code;
    std::vector<std::string> values;
  };
  // An untagged response has an empty tag. Status words and codes are matched without regard to
  // case and the code is stored in upper case: "* ok [unseen 12]" gives UNSEEN with the value 12.
  // The human text after the code is not expected anywhere in the result.
  const std::vector<Case> cases = {
      {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", "", StatusWord::ok, "UIDVALIDITY", {"3857529045"}},
      {"* OK [UIDNEXT 4392] Predicted next UID\r\n", "", StatusWord::ok, "UIDNEXT", {"4392"}},
      {"* ok [unseen 12]\r\n", "", StatusWord::ok, "UNSEEN", {"12"}},
      {"* OK\r\n", "", StatusWord::ok, "", {}},
      {"* NO [ALERT] disk full\r\n", "", StatusWord::no, "ALERT", {}},
      {"* BYE server going away\r\n", "", StatusWord::bye, "", {}},
      {"* PREAUTH welcome\r\n", "", StatusWord::preauth, "", {}},
      {"a7 OK [READ-ONLY] EXAMINE completed\r\n", "a7", StatusWord::ok, "READ-ONLY", {}},
      {"a8 NO [AUTHENTICATIONFAILED] nope\r\n", "a8", StatusWord::no, "AUTHENTICATIONFAILED", {}},
      {"a9 BAD what\r\n", "a9", StatusWord::bad, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    auto r = parse_text(c.wire);
    ASSERT_TRUE(r) << static_cast<int>(r.error().kind);
    EXPECT_EQ(r->type, ResponseType::status);
    EXPECT_EQ(r->tag, c.tag);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->code, c.code);
    std::vector<std::string> values;
    for (const auto& v : r->code_values) values.push_back(v.text);
    EXPECT_EQ(values, c.values);
  }
}

TEST(ImapResponseTest, PermanentFlagsCodeCarriesItsList) {
  // The list is one code value with three items, not three values. After C++ unescaping the last
  // item on the wire is a backslash and an asterisk.
  auto r = parse_text("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->code_values.size(), 1U);
  ASSERT_EQ(r->code_values[0].items.size(), 3U);
  EXPECT_EQ(r->code_values[0].items[2].text, "\\*");
}

TEST(ImapResponseTest, MailboxDataAndContinuations) {
  struct Case {
    std::string wire;
    ResponseType type;
    std::uint32_t number;
    std::vector<std::string> atoms;
    std::string text;
  };
  // A number before the keyword is kept even when the keyword is unknown, so "* 3 WHATEVER x" is
  // of type other with number 3. A bare "+" and "+ " both give an empty continuation text.
  const std::vector<Case> cases = {
      {"* 172 EXISTS\r\n", ResponseType::exists, 172, {}, ""},
      {"* 1 RECENT\r\n", ResponseType::recent, 1, {}, ""},
      {"* 44 EXPUNGE\r\n", ResponseType::expunge, 44, {}, ""},
      {"* FLAGS (\\Answered \\Flagged $Junk)\r\n", ResponseType::flags, 0, {"\\Answered", "\\Flagged", "$Junk"}, ""},
      {"* CAPABILITY IMAP4rev1 IDLE AUTH=XOAUTH2\r\n", ResponseType::capability, 0,
       {"IMAP4rev1", "IDLE", "AUTH=XOAUTH2"}, ""},
      {"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", ResponseType::mailbox_data, 0, {}, ""},
      {"* STATUS INBOX (MESSAGES 3)\r\n", ResponseType::mailbox_data, 0, {}, ""},
      {"+ idling\r\n", ResponseType::continuation, 0, {}, "idling"},
      {"+\r\n", ResponseType::continuation, 0, {}, ""},
      {"+ \r\n", ResponseType::continuation, 0, {}, ""},
      {"* 3 WHATEVER x\r\n", ResponseType::other, 3, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    auto r = parse_text(c.wire);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->number, c.number);
    EXPECT_EQ(r->atoms, c.atoms);
    EXPECT_EQ(r->text, c.text);
  }
}

TEST(ImapResponseTest, MalformedResponsesAreParseErrors) {
  // These are complete lines, so reading succeeds and the parser must refuse them: missing
  // keywords, unclosed lists or brackets, a tag without a status, a non-number in SEARCH.
  // 99999999999 does not fit the 32-bit number, whose largest value is 4294967295, and must not
  // wrap.
  for (std::string wire : {"*\r\n", "* \r\n", "* EXISTS\r\n", "* 12 FETCH (UID\r\n", "* 12 FETCH (UID 4\r\n",
                           "* 12 FETCH UID 4\r\n", "a1 HELLO there\r\n", "* OK [UIDNEXT 4\r\n",
                           "* FLAGS \\Seen\r\n", "* 99999999999 EXISTS\r\n", "a1\r\n", "* SEARCH 1 x 3\r\n"}) {
    SCOPED_TRACE(wire);
    auto r = parse_text(wire);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ImapErrorKind::parse);
  }
}

TEST(ImapResponseTest, FetchItemsWithSectionsOriginsAndLiterals) {
  const std::string header = "Subject: hi\r\n\r\n";
  // The literal's length is computed from the header, here {15}: 11 characters and two CRLF pairs.
  // A wrong count would shift where the reader resumes the line and break the items after it.
  auto r = parse_text("* 3 FETCH (UID 42 FLAGS (\\Seen) BODY[HEADER]<0> {" + std::to_string(header.size()) +
                      "}\r\n" + header +
                      " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL "
                      "NIL) BODY[1.MIME] \"Content-Type: text/plain\" BODY[HEADER.FIELDS (SUBJECT)] NIL)\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, ResponseType::fetch);
  EXPECT_EQ(r->number, 3U);
  EXPECT_EQ(r->uid(), 42U);
  // An item is looked up by its full name, with section and origin as the server sent them. The
  // null check must come first and be fatal, as the next line dereferences the pointer.
  ASSERT_NE(r->item("BODY[HEADER]<0>"), nullptr);
  EXPECT_EQ(r->item("BODY[HEADER]<0>")->text, header);
  ASSERT_NE(r->item("BODYSTRUCTURE"), nullptr);
  // Only top-level values count: the charset list is one of the twelve, next to the strings, the
  // two numbers and the NILs.
  EXPECT_EQ(r->item("BODYSTRUCTURE")->items.size(), 12U);
  ASSERT_NE(r->item("BODY[1.MIME]"), nullptr);
  EXPECT_EQ(r->item("BODY[1.MIME]")->text, "Content-Type: text/plain");
  ASSERT_NE(r->item("BODY[HEADER.FIELDS (SUBJECT)]"), nullptr);
  // NIL is a kind of its own, so an absent section can be told from an empty text.
  EXPECT_EQ(r->item("BODY[HEADER.FIELDS (SUBJECT)]")->kind, ImapValue::Kind::nil);
}

TEST(ImapResponseTest, TakingTheLiteralsGivesTheSameValues) {
  // Three literals of 5, 2 and 1 bytes. The first holds a CRLF, which counts towards its length
  // and must not end the line.
  test::FakeStream stream({"* 3 FETCH (UID 42 BODY[1] {5}\r\nab\r\nc BODY[2] {2}\r\nde X {1}\r\nf)\r\n"});
  ImapConnection connection(stream);
  auto raw = connection.read_response();
  ASSERT_TRUE(raw);
  // The copy has to be made before taking, because taking empties the literals in *raw. For the
  // same reason the copying parse runs first.
  const RawResponse before = *raw;
  auto copied = parse_response(*raw);
  auto taken = parse_response_taking_literals(*raw);
  ASSERT_TRUE(copied);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->items.size(), 4U);
  for (std::size_t i = 0; i < taken->items.size(); ++i) {
    EXPECT_EQ(taken->items[i].first, copied->items[i].first);
    EXPECT_EQ(taken->items[i].second.text, copied->items[i].second.text);
  }
  EXPECT_EQ(taken->item("BODY[1]")->text, "ab\r\nc");
  EXPECT_EQ(raw->lines, before.lines);
  // The three slots stay in place and only their contents are gone, so *raw must not be parsed for
  // its literals again.
  EXPECT_EQ(raw->literals, (std::vector<std::string>{"", "", ""}));
}

TEST(ImapResponseTest, DeepNestingIsRefusedNotRecursedWithoutEnd) {
  // About 10,000 bytes, well under the line bound, so the refusal comes from the parser's nesting
  // limit and not from the reader.
  std::string wire = "* 1 FETCH (BODYSTRUCTURE " + std::string(5000, '(') + std::string(5000, ')') + ")\r\n";
  auto r = parse_text(wire);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImapErrorKind::parse);
}

TEST(ImapReadTest, LinesAreBoundedTo65536Bytes) {
  // "* OK " takes 5 bytes and CRLF 2, so 65529 filler bytes make exactly 65536: the bound includes
  // the line ending. One more filler byte makes 65537, which is refused below.
  std::string fits = "* OK " + std::string(kResponseLineLimit - 7, 'x') + "\r\n";
  ASSERT_EQ(fits.size(), kResponseLineLimit);
  EXPECT_TRUE(parse_text(fits));
  std::string over = "* OK " + std::string(kResponseLineLimit - 6, 'x') + "\r\n";
  test::FakeStream stream({over});
  ImapConnection connection(stream);
  auto r = connection.read_response();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImapErrorKind::io);
  // The reader must give up within one buffer of the bound instead of collecting the whole line
  // first.
  EXPECT_LE(stream.served, kResponseLineLimit + kBufferSize);
}

// Lines are taken from the buffer in runs up to their line feed: however the
// bytes arrive, the same responses come out, and a line one byte over the
// bound still fails.
TEST(ImapReadTest, ResponsesAreTheSameWhateverPiecesTheBytesArriveIn) {
  const std::string long_line = "* OK " + std::string(kResponseLineLimit - 7, 'x') + "\r\n";
  // Eight responses chosen for awkward splits: SEARCH with and without numbers, a keyword that
  // merely starts with SEARCH, a 7-byte literal containing line feeds, an empty literal, a line of
  // the greatest length, a lone line feed, and two ordinary lines.
  const std::string wire = "* SEARCH 3 1 2\r\n* SEARCH\r\n* SEARCHES x\r\n"
                           "* 1 FETCH (UID 1 BODY[1] {7}\r\nab\r\n\ncd BODY[2] {0}\r\n)\r\n" +
                           long_line + "\n* 2 EXISTS\na1 OK done\r\n";
  // Reads until the first error, which for a good script is the end of the stream. A failure
  // midway would also end the loop quietly, so the count must be checked before the contents are
  // compared.
  auto read_all = [](test::FakeStream& stream) {
    ImapConnection connection(stream);
    std::vector<RawResponse> out;
    for (auto raw = connection.read_response(); raw; raw = connection.read_response()) out.push_back(*raw);
    return out;
  };
  test::FakeStream whole({wire});
  const std::vector<RawResponse> expected = read_all(whole);
  ASSERT_EQ(expected.size(), 8U);
  EXPECT_EQ(expected[0].search_numbers, (std::vector<std::uint32_t>{3, 1, 2}));
  // A SEARCH without numbers is kept as an ordinary line, not marked as one read number by number.
  EXPECT_FALSE(expected[1].search);
  EXPECT_EQ(expected[3].literals, (std::vector<std::string>{"ab\r\n\ncd", ""}));
  // The stored line has lost its CRLF, hence two bytes less than the bound.
  EXPECT_EQ(expected[4].lines.front().size(), kResponseLineLimit - 2);
  // The lone line feed comes out as a response with one empty line; it is neither skipped nor
  // joined to its neighbour.
  EXPECT_EQ(expected[5].lines, std::vector<std::string>{""});
  // Size 1 splits CRLF pairs and literal headers at each byte. Sizes 8, 9 and 10 end the first
  // chunk after "* SEARCH", after its space and after the first digit. 65535 is one byte short of
  // the line bound.
  for (std::size_t piece : {1, 2, 3, 5, 8, 9, 10, 13, 4096, 65535}) {
    std::deque<std::string> chunks;
    for (std::size_t at = 0; at < wire.size(); at += piece) chunks.push_back(wire.substr(at, piece));
    test::FakeStream stream(chunks);
    const std::vector<RawResponse> got = read_all(stream);
    ASSERT_EQ(got.size(), expected.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].lines, expected[i].lines) << "pieces of " << piece << ", response " << i;
      EXPECT_EQ(got[i].literals, expected[i].literals) << "pieces of " << piece << ", response " << i;
      EXPECT_EQ(got[i].search, expected[i].search) << "pieces of " << piece << ", response " << i;
      EXPECT_EQ(got[i].search_numbers, expected[i].search_numbers) << "pieces of " << piece;
    }
    // Again 65537 bytes, now in pieces: the bound must count across refills of the buffer, not per
    // read.
    const std::string over = "* OK " + std::string(kResponseLineLimit - 6, 'x') + "\r\n";
    std::deque<std::string> over_chunks;
    for (std::size_t at = 0; at < over.size(); at += piece) over_chunks.push_back(over.substr(at, piece));
    test::FakeStream over_stream(over_chunks);
    ImapConnection connection(over_stream);
    auto refused = connection.read_response();
    ASSERT_FALSE(refused) << "pieces of " << piece;
    EXPECT_EQ(refused.error().kind, ImapErrorKind::io);
  }
}

TEST(ImapReadTest, ALiteralOverItsBoundIsRefusedAndReadOffToTheNextResponse) {
  // The callback sees the line up to the literal's announcement and returns the size allowed with
  // the error text to use. Just the 2097153-byte literal is given a bound, one byte below its
  // size; other lines get a default LiteralBound.
  ReadOptions options;
  options.literal_bound = [](std::string_view line) {
    return line.ends_with("BODY[1]<0> {2097153}") ? LiteralBound{2097152, "too big"} : LiteralBound{};
  };
  // The tail of the refused response has another literal, which must be read off as well.
  // Otherwise the next read would start in the middle of the first FETCH and not at "* 2 FETCH".
  test::FakeStream stream({"* 1 FETCH (UID 5 BODY[1]<0> {2097153}\r\n", std::string(2097153, 'a'),
                           " BODY[2] {3}\r\nbbb)\r\n", "* 2 FETCH (UID 6)\r\n"});
  ImapConnection connection(stream);
  auto r = connection.read_response(options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImapErrorKind::limit);
  EXPECT_EQ(r.error().text, "too big");
  auto next = connection.read_response(options);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->lines, std::vector<std::string>{"* 2 FETCH (UID 6)"});

  // More than may be read off ends the connection at once.
  test::FakeStream huge({"* 1 FETCH (UID 5 BODY[1]<0> {99999999999}\r\n", std::string(70000, 'a')});
  ImapConnection ended(huge);
  options.literal_bound = [](std::string_view) { return LiteralBound{2097152, "too big"}; };
  auto cut = ended.read_response(options);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text, "too big");
  EXPECT_LT(huge.served, 70000U);  // the announced bytes were never read
  // After the cut the position in the stream is unknown, so both reading and sending must fail
  // from here on.
  EXPECT_FALSE(ended.read_response(options));
  EXPECT_FALSE(ended.send_command("NOOP"));

  // Without a bound of its own a literal may be as long as a line.
  test::FakeStream other({"* 1 FETCH (X {65537}\r\n"});
  ImapConnection second(other);
  // 65537 is one above the line bound. The script has no literal bytes, so the kind io, not
  // closed, shows that the announcement alone was refused.
  auto refused = second.read_response();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ImapErrorKind::io);
}

TEST(ImapReadTest, SearchIsReadNumberByNumberInsideTheWindow) {
  // Far longer than a line, yet only the window is kept.
  std::string wire = "* SEARCH";
  // This makes 168,904 bytes, more than twice the line bound, so the read can succeed only if
  // SEARCH is not collected as a line.
  for (int i = 1; i <= 30000; ++i) wire += " " + std::to_string(i);
  wire += "\r\n";
  ReadOptions options;
  // Both ends of the window are included: 101 to 105 keeps five numbers.
  options.search_first = 101;
  options.search_last = 105;
  test::FakeStream stream({wire});
  ImapConnection connection(stream);
  auto raw = connection.read_response(options);
  ASSERT_TRUE(raw);
  auto r = parse_response(*raw);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, ResponseType::search);
  EXPECT_EQ(r->numbers, (std::vector<std::uint32_t>{101, 102, 103, 104, 105}));

  // An empty result is a success with no numbers, not a parse error.
  test::FakeStream empty({"* SEARCH\r\n"});
  ImapConnection none(empty);
  auto nothing = none.read_response();
  ASSERT_TRUE(nothing);
  auto parsed = parse_response(*nothing);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->numbers.empty());
}

TEST(ImapReadTest, CommandsAreTaggedInOrderAndStatusesBecomeErrors) {
  test::FakeStream stream({"* 2 EXISTS\r\na1 OK done\r\n", "a2 NO nope\r\n", "a3 BAD bad\r\n"});
  ImapConnection connection(stream);
  auto first = connection.run("NOOP");
  ASSERT_TRUE(first);
  // The EXISTS line came before the tagged OK, so it is handed back with the result of the command
  // that was running.
  EXPECT_EQ(first->untagged.size(), 1U);
  auto second = connection.run("NOOP");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ImapErrorKind::no);
  auto third = connection.run("NOOP");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind, ImapErrorKind::bad);
  // The tag number goes up after failed commands too, so a late answer cannot be matched to a
  // newer command.
  EXPECT_EQ(stream.written, "a1 NOOP\r\na2 NOOP\r\na3 NOOP\r\n");
  // The script is used up, so the stream reports its end, and that has a kind different from a
  // refusal by the server.
  auto closed = connection.run("NOOP");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ImapErrorKind::closed);
}

TEST(ImapQuoteTest, QuotedStrings) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Quotes and backslashes get a backslash in front, and non-ASCII bytes pass unchanged. CR and LF
  // are refused because they would end the command line and let the rest of the argument be read
  // as a new command.
  const std::vector<Case> cases = {
      {"INBOX", "\"INBOX\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"工作", "\"工作\""},
      {"", "\"\""},
      {"line\nfeed", std::nullopt},
      {"carriage\rreturn", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = imap_quote(c.in);
    if (c.out) {
      ASSERT_TRUE(q);
      EXPECT_EQ(*q, *c.out);
    } else {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().kind, ImapErrorKind::argument);
    }
  }
}

}  // namespace
}  // namespace vurn::integrations::mail_protocol
