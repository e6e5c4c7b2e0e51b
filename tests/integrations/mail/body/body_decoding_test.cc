/*
 * Runs decode_transfer_encoding on tables of parts and on stored messages, and checks the exact
 * text or the exact error message. Each call gets a candidate with the structure's encoding,
 * charset, declared size and HTML flag, plus the part's own MIME header and the fetched bytes. The
 * expected results follow one path: undo the transfer encoding, then decode the charset to UTF-8,
 * with HTML turned into text and control characters dropped. Fewer fetched bytes than declared
 * make an excerpt, which loses an unfinished end and gains a marker line. One test calls
 * mime_decoded_content instead, to back the direct path for identity encodings.
 */
#include "integrations/mail/body/body_decoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vurn::integrations::mail::body {
namespace {

// The structure's side of a part, as opposed to the header and bytes that are passed beside it.
// The declared size is a parameter of its own so that a test can set it above the content's
// length, which makes the content an excerpt.
TextPartCandidate candidate(std::string_view encoding, std::optional<std::string> charset,
                            std::size_t declared_size, bool is_html = false) {
  TextPartCandidate part;
  part.section_path = {1};
  part.transfer_encoding = encoding;
  part.charset = std::move(charset);
  part.declared_size = static_cast<std::uint32_t>(declared_size);
  part.is_html = is_html;
  return part;
}

// A complete part: its content is as long as its declared size.
Result<std::string> decode_whole(std::string_view encoding, std::optional<std::string> charset,
                                 std::string_view header, std::string_view content,
                                 bool is_html = false) {
  return decode_transfer_encoding(candidate(encoding, std::move(charset), content.size(), is_html),
                                  header, content);
}

std::string read_fixture(std::string_view name) {
  // Binary mode keeps CR LF as stored on platforms that would translate line ends; fixture_section
  // searches for these pairs. A file that can't be opened gives an empty string and no error.
  std::ifstream in(std::string(VURN_TEST_DATA) + "/mail/" + std::string(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Section {
  std::string header;   // with its blank line, as BODY[n.MIME] gives it
  std::string content;  // as BODY[n] gives it
};

// Part `n` (from 1) between the lines "--boundary" of a fixture, or the
// whole message body when `boundary` is empty.
Section fixture_section(std::string_view eml, std::string_view boundary, int n) {
  std::string_view part = eml;
  if (!boundary.empty()) {
    const std::string line = "--" + std::string(boundary) + "\r\n";
    std::size_t start = 0;
    // Each round starts after the line found before, so n rounds leave `start` just past the n-th
    // opening line. The CR LF at the end of `line` keeps the closing "--boundary--" from counting
    // as one. The fixture must hold at least n such lines.
    for (int i = 0; i < n; ++i) start = eml.find(line, start) + line.size();
    // The CR LF ahead of a boundary line belongs to the boundary, so the content ends before it.
    // This is why section 1 of alternative.eml is expected to end without a line break.
    const std::size_t end = eml.find("\r\n--" + std::string(boundary), start);
    part = eml.substr(start, end - start);
  }
  // The first blank line ends the header. Adding 4 keeps both CR LF pairs with the header, so
  // header and content put together give the part again.
  const std::size_t blank = part.find("\r\n\r\n");
  return {std::string(part.substr(0, blank + 4)), std::string(part.substr(blank + 4))};
}

// ASSERT macros return from the function they stand in, which must be void. Here that ends this
// helper only, so a failed case is reported under its name and the caller's loop goes on with the
// next one.
void expect_text(const Result<std::string>& r, std::string_view text, std::string_view name) {
  ASSERT_TRUE(r) << name << ": " << r.error().message();
  EXPECT_EQ(*r, text) << name;
}

// The state is asserted before error() is read, since a result that holds text has no error to
// give. The message is compared in full, so a case that fails for another reason than the expected
// one doesn't pass.
void expect_error(const Result<std::string>& r, std::string_view error, std::string_view name) {
  ASSERT_FALSE(r) << name << ": gave " << *r;
  EXPECT_EQ(r.error().message(), error) << name;
}

// The header's encoding beats the structure's even when it is unsupported: x-uuencode over base64
// fails and doesn't fall back. Complete base64 must end on a whole group, so "aGVsb", one group of
// four and a stray character, is refused. In an excerpt the same kind of remainder is dropped.
TEST(BodyDecodingTest, TransferEncodingsFromTheHeaderOrTheStructure) {
  const struct {
    std::string_view name;
    std::string_view structure_encoding;
    std::string_view header;
    std::string_view content;
    std::string_view text;  // empty: `error` applies
    std::string_view error = {};
  } cases[] = {
      {"header BASE64 with spaces", "7bit", "Content-Transfer-Encoding:  BASE64 \r\n\r\n",
       "aGVsbG8gd29y\r\nbGQ=\r\n", "hello world"},
      {"structure base64, no header", "base64", "", "aGVsbG8=", "hello"},
      {"header wins over structure", "base64", "Content-Transfer-Encoding: 7bit\r\n\r\n",
       "aGVsbG8=", "aGVsbG8="},
      {"quoted-printable soft breaks", "QUOTED-PRINTABLE", "", "caf=C3=A9 =\r\nau lait",
       "café au lait"},
      {"8bit unchanged", "8bit", "", "line one\r\nline two\r\n", "line one\r\nline two\r\n"},
      {"binary unchanged", "binary", "", "a\tb", "a\tb"},
      {"x-uuencode", "x-uuencode", "", "begin 644 x\r\n", "", kUnsupportedTransferEncoding},
      {"header x-uuencode over base64", "base64", "Content-Transfer-Encoding: x-uuencode\r\n\r\n",
       "aGVsbG8=", "", kUnsupportedTransferEncoding},
      {"empty encoding", "", "", "x", "", kUnsupportedTransferEncoding},
      {"broken base64", "base64", "", "aGVsb", "", kInvalidTransferEncoding},
      {"empty base64 part", "base64", "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = decode_whole(c.structure_encoding, std::nullopt, c.header, c.content);
    // `error` decides, not `text`: the empty base64 part has both empty and must succeed with an
    // empty string.
    if (c.error.empty()) {
      expect_text(r, c.text, c.name);
    } else {
      expect_error(r, c.error, c.name);
    }
  }
}

// The three errors stand for different stages: kInvalidCharset for a label with a character such
// as a quote or line feed, kUnsupportedCharset for a label that names no known encoding,
// kInvalidCharsetData for bytes the encoding can't decode. A charset in the header wins without
// fallback, so utf-7 there fails although the structure says utf-8.
TEST(BodyDecodingTest, CharsetFromTheContentTypeTheStructureOrUtf8) {
  // The UTF-16 contents carry an explicit length of 4 because a view of a plain literal ends at
  // its first NUL. Literals such as "ab\xff" "cd" are split because a hex escape would take the
  // following hex digits as its own.
  const struct {
    std::string_view name;
    std::optional<std::string> structure_charset;
    std::string_view header;
    std::string_view content;
    std::string_view text;
    std::string_view error = {};
  } cases[] = {
      {"structure ISO-8859-1 reads as windows-1252", "ISO-8859-1", "", "caf\xe9 \x80 \x93x\x94",
       "café € “x”"},
      {"content type charset wins", "utf-8", "Content-Type: text/plain; charset=gbk\r\n\r\n",
       "\xd6\xd0\xce\xc4", "中文"},
      {"no charset anywhere is UTF-8", std::nullopt, "", "中文", "中文"},
      {"content type without charset takes the structure's", "gbk",
       "Content-Type: text/plain\r\n\r\n", "\xd6\xd0", "中"},
      {"label with spaces and case", " Shift_JIS ", "", "\x82\xa0", "あ"},
      {"unknown label", "x-klingon", "", "abc", "", kUnsupportedCharset},
      {"header names an unknown label", "utf-8",
       "Content-Type: text/plain; charset=\"utf-7\"\r\n\r\n", "abc", "", kUnsupportedCharset},
      {"charset with a double quote", "a\"b", "", "abc", "", kInvalidCharset},
      {"charset with a line feed", "utf-8\nx", "", "abc", "", kInvalidCharset},
      {"invalid UTF-8 byte in the middle", std::nullopt, "", "ab\xff" "cd", "", kInvalidCharsetData},
      {"UTF-8 cut at the end of a complete part", std::nullopt, "", "ab\xe4\xb8", "",
       kInvalidCharsetData},
      {"byte-order mark kept", std::nullopt, "", "\xef\xbb\xbfhi", "\xef\xbb\xbfhi"},
      {"UTF-16LE without sniffing", "utf-16le", "", std::string_view("h\0i\0", 4), "hi"},
      {"lone surrogate in UTF-16LE", "utf-16le", "", std::string_view("\x00\xd8h\0", 4), "",
       kInvalidCharsetData},
      {"replacement encoding refuses any byte", "iso-2022-kr", "", "abc", "", kInvalidCharsetData},
      {"undefined windows-1252 bytes become controls and go", "windows-1252", "", "a\x81\x8d" "b",
       "ab"},
  };
  for (const auto& c : cases) {
    // 8bit leaves the bytes alone, so the charset step sees them as written. The last case goes on
    // to control removal: windows-1252 maps 0x81 and 0x8D to U+0081 and U+008D, and dropping these
    // leaves "ab".
    auto r = decode_whole("8bit", c.structure_charset, c.header, c.content);
    if (c.error.empty()) {
      expect_text(r, c.text, c.name);
    } else {
      expect_error(r, c.error, c.name);
    }
  }
}

// Servers report a part without a charset as us-ascii; 8-bit bytes in it
// that form UTF-8 are read as UTF-8, others as windows-1252 (the label's
// WHATWG encoding).
TEST(BodyDecodingTest, AsciiLabelledPartsWithUtf8BytesReadAsUtf8) {
  // us-ascii and ISO-8859-1 both resolve to windows-1252 in charset_test.cc, so the resolved
  // encoding can't tell them apart and the label has to. The bytes C3 A9 give é under us-ascii but
  // Ã© under ISO-8859-1.
  const struct {
    std::string_view name;
    std::optional<std::string> structure_charset;
    std::string_view header;
    std::string_view content;
    std::size_t declared;  // 0: the content's size
    std::string_view text;
  } cases[] = {
      {"structure us-ascii, UTF-8 bytes", "us-ascii", "", "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87", 0, "café 中文"},
      {"header US-ASCII with spaces, UTF-8 bytes", "utf-8", "Content-Type: text/plain; charset=\" US-ASCII \"\r\n\r\n",
       "\xe4\xb8\xad", 0, "中"},
      {"label ascii", "ascii", "", "\xc3\xa9", 0, "é"},
      {"label ANSI_X3.4-1968", "ANSI_X3.4-1968", "", "\xc3\xa9", 0, "é"},
      {"us-ascii, bytes that are no UTF-8", "us-ascii", "", "caf\xe9 \x93x\x94", 0, "café “x”"},
      {"us-ascii, plain ASCII", "us-ascii", "", "plain", 0, "plain"},
      {"us-ascii excerpt cut inside a UTF-8 character", "us-ascii", "", "ab\xe4\xb8", 40,
       "ab\n[Body excerpt truncated.]"},
      {"ISO-8859-1 keeps windows-1252 for UTF-8 bytes", "ISO-8859-1", "", "caf\xc3\xa9", 0, "cafÃ©"},
  };
  for (const auto& c : cases) {
    // Four bytes against a declared 40 make the cut case an excerpt. Its end E4 B8 must count as
    // an unfinished UTF-8 character; read as windows-1252 it would stay in the text as ä¸.
    const std::size_t declared = c.declared == 0 ? c.content.size() : c.declared;
    auto r = decode_transfer_encoding(candidate("8bit", c.structure_charset, declared), c.header, c.content);
    expect_text(r, c.text, c.name);
  }
}

// A cut can fall inside a base64 group, a quoted-printable escape or a character. Without white
// space "aGVs bG8g\r\nd29yb" has 13 characters: three groups give the nine bytes "hello wor" and
// the last "b" is dropped. "caf=C3=A" needs two repairs: "=A" goes first, then the lone byte C3.
// Only the end is forgiven, so FF in the middle still fails.
TEST(BodyDecodingTest, ExcerptsAreRepairedAtTheCutAndMarked) {
  const std::string marker = "\n" + std::string(kExcerptMarker);
  const struct {
    std::string_view name;
    std::string_view encoding;
    std::string_view content;
    std::size_t declared;
    std::string_view text;
    std::string_view error = {};
  } cases[] = {
      // "hello world" is aGVsbG8gd29ybGQ=; cut inside the second line.
      {"base64 cut in a line", "base64", "aGVs bG8g\r\nd29yb", 40, "hello wor"},
      {"base64 cut at a group", "base64", "aGVsbG8g", 40, "hello "},
      {"quoted-printable ending in =C", "quoted-printable", "caf=C", 40, "caf"},
      {"quoted-printable ending in =", "quoted-printable", "cafe=", 40, "cafe"},
      {"quoted-printable ending in =C3=A", "quoted-printable", "caf=C3=A", 40, "caf"},
      {"UTF-8 cut inside a character", "8bit", "ab\xe4\xb8", 40, "ab"},
      {"invalid UTF-8 inside an excerpt", "8bit", "a\xff" "b\xe4\xb8", 40, "", kInvalidCharsetData},
  };
  for (const auto& c : cases) {
    auto r = decode_transfer_encoding(candidate(c.encoding, std::nullopt, c.declared), "", c.content);
    if (c.error.empty()) {
      // The table holds the repaired text alone; the marker is added here, so each case that
      // succeeds must end in it.
      expect_text(r, std::string(c.text) + marker, c.name);
    } else {
      expect_error(r, c.error, c.name);
    }
  }
}

// Ten declared bytes against three fetched make this an excerpt. Without the repair the lone lead
// byte CE would fail the whole text, as "\xd6" alone does for GBK in charset_test.cc.
TEST(BodyDecodingTest, AnExcerptInAMultiByteCharsetLosesOnlyTheCutCharacter) {
  // 中文 in GBK, cut after the first byte of 文.
  auto r = decode_transfer_encoding(candidate("8bit", "gbk", 10), "", "\xd6\xd0\xce");
  expect_text(r, "中\n" + std::string(kExcerptMarker), "gbk excerpt");
}

// The marker depends on the fetched size against the declared one, not on how large the part is.
TEST(BodyDecodingTest, ACompletePartOfTheFullBoundGetsNoMarker) {
  const std::string content(2'097'152, 'a');
  auto whole = decode_transfer_encoding(candidate("7bit", std::nullopt, content.size()), "", content);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, content);
  // One byte more than declared still counts as complete, since it takes a shortfall to make an
  // excerpt.
  auto longer = decode_transfer_encoding(candidate("7bit", std::nullopt, content.size()), "", content + "b");
  ASSERT_TRUE(longer);
  EXPECT_FALSE(longer->ends_with(kExcerptMarker));
}

TEST(BodyDecodingTest, HtmlPartsBecomeTextAndControlCharactersGo) {
  // The structure's is_html flag is enough to turn markup into text, even with an empty header.
  // With the flag off, as in the next call, the tags are content and stay.
  expect_text(decode_whole("7bit", std::nullopt, "", "<p>Hello</p><p>World</p>", true),
              "Hello\nWorld", "html by structure");
  expect_text(decode_whole("7bit", std::nullopt, "Content-Type: text/plain\r\n\r\n", "<p>x</p>"),
              "<p>x</p>", "plain part keeps its markup");
  // Controls are removed as characters, after the charset is decoded: C2 85 and C2 9F are U+0085
  // and U+009F in UTF-8, and both bytes of each go.
  expect_text(decode_whole("7bit", std::nullopt, "", "a\x01\x1f\x7f\tb\r\n\xc2\x85\xc2\x9f" "c"),
              "a\tb\r\nc", "controls other than tab, line feed and carriage return");
}

// 7bit, 8bit and binary content is taken as it is, without the MIME
// library: that is what the library gives for every such content.
TEST(BodyDecodingTest, IdentityEncodingsGiveWhatTheMimeLibraryGives) {
  using namespace std::string_literals;
  // Far longer than the 998 characters that mail standards allow in a line, to show that the
  // library neither folds nor splits it.
  const std::string long_line = std::string(100'000, 'x') + "\r\n";
  const struct {
    std::string_view name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"lines", "line one\r\nline two\r\n"},
      {"no final line break", "line one\r\nline two"},
      {"bare line feeds and carriage returns", "a\nb\rc\r\r\n\n"},
      {"blank lines first and last", "\r\n\r\nbody\r\n\r\n\r\n"},
      {"a line break alone", "\r\n"},
      {"a carriage return at the end", "text\r"},
      {"NUL and control bytes", "a\0b\x01\x1b\x7f"s},
      {"boundary-like lines", "--boundary\r\nx\r\n--boundary--\r\n"},
      {"mbox From line", "From someone@example.com Sat Dec 26 09:15:00 2026\r\n>From x\r\n"},
      {"header-like first line", "Content-Type: text/html\r\n\r\n<p>x</p>"},
      {"8-bit bytes", "caf\xc3\xa9 \xe9\x80\xff\xfe"},
      {"long line", long_line},
      {"base64-looking text", "aGVsbG8=\r\n"},
      {"quoted-printable-looking text", "caf=C3=A9 =\r\n"},
  };
  for (const auto& c : cases) {
    for (std::string_view encoding : {"7bit", "8bit", "binary"}) {
      // The last charset holds a semicolon and a backslash, which a Content-Type parameter can
      // carry only in quotes. Even such a label must leave the content unchanged.
      for (std::string_view charset : {"utf-8", "us-ascii", "a;b\\"}) {
        // This checks the library, not decode_transfer_encoding. A failure means that taking the
        // content as it is no longer matches what the library would give.
        EXPECT_EQ(mime_decoded_content(charset, encoding, c.content), c.content)
            << c.name << ", " << encoding << ", " << charset;
      }
    }
  }
}

// C1 controls are C2 80 to C2 9F in UTF-8, so C2 alone doesn't mark one: C2 A0 and C2 A9 stay.
// Bytes 80 to 9F can't go on their own value either, as they also continue other characters, such
// as 96 and 87 in 文 (E6 96 87).
TEST(BodyDecodingTest, ControlCharactersGoWhereverTheyStand) {
  using namespace std::string_literals;
  // Long runs on both sides check that the text around a removed character is joined complete and
  // in order.
  const std::string run_a(10'000, 'a');
  const std::string run_b(10'000, 'b');
  const struct {
    std::string_view name;
    std::string text;
    std::string clean;
  } cases[] = {
      {"none", "plain\ttext\r\n", "plain\ttext\r\n"},
      {"first", "\x01text", "text"},
      {"last", "text\x7f", "text"},
      {"only controls", "\0\x01\x1f\x7f"s, ""},
      {"side by side", "a\x01\x02\x03" "b", "ab"},
      {"C1 controls", "a\xc2\x80\xc2\x9f" "b", "ab"},
      {"C1 control last", "a\xc2\x85", "a"},
      {"other characters after C2 stay", "a\xc2\xa0\xc2\xa9" "b", "a\xc2\xa0\xc2\xa9" "b"},
      {"between multi-byte characters", "\xc3\xa9\x1b\xe4\xb8\xad", "\xc3\xa9\xe4\xb8\xad"},
      {"in long runs", run_a + "\x01" + run_b + "\xc2\x9f", run_a + run_b},
  };
  for (const auto& c : cases) expect_text(decode_whole("8bit", "utf-8", "", c.text), c.clean, c.name);
}

TEST(BodyDecodingTest, FixturePartsDecodeToCleanText) {
  const std::string marker = "\n" + std::string(kExcerptMarker);
  // `section` has no effect when `boundary` is empty. `encoding` and `charset` play the
  // structure's part; the header from the file is passed too and wins where it names its own.
  // Plain parts keep their CR LF, while HTML parts come out with bare line feeds.
  const struct {
    std::string_view file;
    std::string_view boundary;
    int section;
    std::string_view encoding;
    std::optional<std::string> charset;
    bool is_html;
    std::string_view text;
  } cases[] = {
      {"gbk_base64.eml", "", 0, "base64", "gbk", false,
       "您好：\r\n本周的会议改到周四下午三点，地点在三楼会议室。\r\n谢谢！\r\n"},
      {"latin1_qp.eml", "", 0, "quoted-printable", "iso-8859-1", false,
       "Café crème: € 5 – “quoted” naïve\r\nA long line that goes on and on and on so that the "
       "encoder has to break it softly somewhere here.\r\n"},
      {"utf8.eml", "", 0, "8bit", "utf-8", false,
       "项目已经完成第一阶段 ✓\r\nNext step: review on Monday — café at 10:00.\r\n"},
      {"html_only.eml", "", 0, "8bit", "utf-8", true,
       "Example Logo\nHello & welcome to the <monthly> newsletter 中文.\n"
       "[Latest news](<https://example.com/news>) | Click | Account | Relative\n"
       "Unsubscribe: https://example.com/unsubscribe"},
      {"alternative.eml", "alt-boundary", 2, "quoted-printable", "utf-8", true,
       "Weekly report is ready.\n[Read more](<https://example.com/report?id=7&v=2>)\n"
       "Questions: mailto:team@example.com"},
      {"alternative.eml", "alt-boundary", 1, "7bit", "utf-8", false,
       "Plain version of the weekly report.\r\nRead more: https://example.com/report"},
      {"mixed_pdf.eml", "mixed-inner", 2, "7bit", "utf-8", true,
       "Please find the invoice attached."},
  };
  for (const auto& c : cases) {
    const std::string eml = read_fixture(c.file);
    // In the test body itself ASSERT ends the whole test, unlike in expect_text, so no section is
    // searched for in an empty message.
    ASSERT_FALSE(eml.empty()) << c.file;
    const Section s = fixture_section(eml, c.boundary, c.section);
    TextPartCandidate part = candidate(c.encoding, c.charset, s.content.size(), c.is_html);
    expect_text(decode_transfer_encoding(part, s.header, s.content), c.text, c.file);
  }
}

TEST(BodyDecodingTest, TheLargeFixtureCutAtTheFetchBoundEndsInTheMarker) {
  const std::string eml = read_fixture("large_text.eml");
  const Section s = fixture_section(eml, "", 0);
  // The fixture must be longer than the bound, or the cut below would remove nothing and no marker
  // would be due.
  ASSERT_GT(s.content.size(), 2'097'152u);
  const std::string cut = s.content.substr(0, 2'097'152);
  // The declared size is that of the full content while `cut` is shorter, which is what makes this
  // an excerpt.
  auto r = decode_transfer_encoding(candidate("7bit", "utf-8", s.content.size()), s.header, cut);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->starts_with("000000 Line of the long report"));
  // The cut text comes back byte for byte. That needs a cut that splits no character and a fixture
  // whose only control characters are tab, carriage return and line feed.
  EXPECT_EQ(*r, cut + "\n" + std::string(kExcerptMarker));
}

}  // namespace
}  // namespace vurn::integrations::mail::body
