/*
 * Checks charset handling apart from the rest of body decoding: encoding_for_label turns a label
 * into an encoding name, and decode_charset turns bytes in that encoding into UTF-8 or fails with
 * kInvalidCharsetData. Decoding must fail rather than put in U+FFFD, and it drops an unfinished
 * end when asked to. The last tests compare decode_charset with decode_charset_converted on the
 * same bytes, because its shortcut past the converter must change neither text nor error.
 */
#include "integrations/mail/body/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/mail/body/body_decoding.h"

namespace vurn::integrations::mail::body {
namespace {

// Case is ignored and white space around a label is trimmed, but a vertical tab isn't white space
// in the Encoding Standard, so "utf-8\v" matches nothing. An unknown or empty label gives nullopt,
// not a default; the caller has to choose what that means.
TEST(CharsetTest, LabelsResolveAsTheEncodingStandardDefinesThem) {
  const struct {
    std::string_view label;
    std::optional<std::string_view> encoding;
  } cases[] = {
      {"utf-8", "UTF-8"},           {" UTF8\t", "UTF-8"},           {"unicode-1-1-utf-8", "UTF-8"},
      {"ISO-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"latin1", "windows-1252"},
      {"iso-8859-9", "windows-1254"}, {"tis-620", "windows-874"},   {"gb2312", "GBK"},
      {"GB18030", "gb18030"},         {"big5-hkscs", "Big5"},       {"ks_c_5601-1987", "EUC-KR"},
      {"ms932", "Shift_JIS"},         {"iso-2022-kr", "replacement"}, {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},    {"x-user-defined", "x-user-defined"},
      {"iso-8859-16", "ISO-8859-16"}, {"logical", "ISO-8859-8-I"},
      {"utf-7", std::nullopt},        {"x-klingon", std::nullopt},  {"", std::nullopt},
      {"utf-8\v", std::nullopt},      {"iso-8859-1 x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.encoding) << c.label;
}

TEST(CharsetTest, EveryEncodingDecodesAsciiAndNeverReplaces) {
  // The UTF-16 encodings and replacement are left out because ASCII bytes aren't ASCII text to
  // them: UTF-16 reads two bytes as one unit, and replacement refuses any byte.
  const std::string_view encodings[] = {
      "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",
      "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",
      "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",
      "KOI8-R",       "KOI8-U",       "macintosh",    "windows-874",  "windows-1250",
      "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
      "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
      "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",
      "EUC-KR",       "x-user-defined",
  };
  for (std::string_view e : encodings) {
    auto text = decode_charset(e, "Plain ASCII 123");
    ASSERT_TRUE(text) << e << ": " << text.error().message();
    EXPECT_EQ(*text, "Plain ASCII 123") << e;
  }
  // A byte every decoder maps or refuses: never U+FFFD.
  for (std::string_view e : encodings) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      const std::string byte(1, static_cast<char>(b));
      // The byte is doubled so that two-byte encodings get a full pair: D6 alone is merely cut in
      // GBK, D6 D6 is a complete sequence. A refusal is fine here; what must not happen is success
      // with EF BF BD, which is U+FFFD, in the text.
      auto text = decode_charset(e, byte + byte);
      if (text) {
        EXPECT_EQ(text->find("\xEF\xBF\xBD"), std::string::npos) << e << " " << b;
      }
    }
  }
}

TEST(CharsetTest, DecodesEachFamily) {
  // Control characters and byte-order marks stay at this level: windows-1252 0x81 becomes U+0081,
  // written C2 81, and FE FF in UTF-16BE becomes U+FEFF. Removing controls is left to body
  // decoding.
  const struct {
    std::string_view encoding;
    std::string_view bytes;
    std::string_view text;  // empty: fails
  } cases[] = {
      {"windows-1252", "\x80\x93\x94\xe9", "€“”é"},
      {"windows-1252", "\x81", "\xc2\x81"},
      {"ISO-8859-16", "\xaa\xba\xde\xfe\xa4", "ȘșȚț€"},
      {"x-user-defined", "a\x80\xff", "a\uf780\uf7ff"},
      {"GBK", "\xd6\xd0\xce\xc4", "中文"},
      {"gb18030", "\x81\x30\x81\x30", "\u0080"},
      {"Big5", "\xa4\xa4\xa4\xe5", "中文"},
      {"Shift_JIS", "\x93\xfa\x96\x7b", "日本"},
      {"EUC-JP", "\xc6\xfc\xcb\xdc", "日本"},
      {"ISO-2022-JP", "\x1b$BF|K\\\x1b(B", "日本"},
      {"EUC-KR", "\xc7\xd1\xb1\xb9", "한국"},
      {"KOI8-R", "\xf2\xd5\xd3\xd8", "Русь"},
      {"UTF-16BE", std::string_view("\x4e\x2d\x00\x41", 4), "中A"},
      {"UTF-16BE", std::string_view("\xfe\xff\x00\x41", 4), "\ufeffA"},
      {"UTF-8", "\xed\xa0\x80", ""},      // a surrogate
      {"UTF-8", "\xc0\xaf", ""},          // overlong
      {"UTF-8", "\xf4\x90\x80\x80", ""},  // above U+10FFFF
      {"ISO-8859-3", "\xa5", ""},         // unmapped
      {"GBK", "\xd6", ""},                // cut
      {"UTF-16LE", "A", ""},              // odd length
      {"replacement", "", ""},
  };
  for (const auto& c : cases) {
    auto text = decode_charset(c.encoding, c.bytes);
    // Empty text means failure only when there are bytes to decode. The replacement encoding with
    // no input is the exception and must succeed with an empty string.
    if (c.text.empty() && !c.bytes.empty()) {
      ASSERT_FALSE(text) << c.encoding << " gave " << *text;
      EXPECT_EQ(text.error().message(), kInvalidCharsetData);
    } else {
      ASSERT_TRUE(text) << c.encoding << ": " << text.error().message();
      EXPECT_EQ(*text, c.text) << c.encoding;
    }
  }
}

TEST(CharsetTest, ACutEndIsDroppedOnlyWhenAsked) {
  // Without the third argument an unfinished end is an error, so a complete part can't lose bytes
  // unnoticed.
  EXPECT_FALSE(decode_charset("UTF-8", "ab\xe4\xb8"));
  EXPECT_EQ(decode_charset("UTF-8", "ab\xe4\xb8", true), "ab");
  EXPECT_EQ(decode_charset("GBK", "\xd6\xd0\xce", true), "中");
  EXPECT_EQ(decode_charset("UTF-16LE", std::string_view("A\0B", 3), true), "A");
  // An invalid sequence before the end still fails.
  EXPECT_FALSE(decode_charset("UTF-8", "\xff" "ab\xe4", true));
  // E4 is followed by 41, which can't continue a character. The sequence is therefore broken, not
  // cut, and isn't dropped even though it stands at the end.
  EXPECT_FALSE(decode_charset("UTF-8", "ab\xe4\x41", true));
}

// UTF-8, and ASCII read as windows-1252, pass through without a converter;
// every input must still give exactly what the converter gives.
void expect_same_as_converter(std::string_view encoding, std::string_view bytes, bool cut_end,
                              std::string_view name) {
  const auto fast = decode_charset(encoding, bytes, cut_end);
  const auto converted = decode_charset_converted(encoding, bytes, cut_end);
  // Both must agree on success before either is read, as the lines below take the text or the
  // error of both.
  ASSERT_EQ(fast.has_value(), converted.has_value()) << name << " in " << encoding << ", cut " << cut_end;
  if (fast) {
    EXPECT_EQ(*fast, *converted) << name << " in " << encoding << ", cut " << cut_end;
  } else {
    EXPECT_EQ(fast.error().message(), converted.error().message()) << name << " in " << encoding;
  }
}

TEST(CharsetTest, TheShortcutGivesWhatTheConverterGives) {
  std::string all_ascii;
  for (int b = 0; b < 0x80; ++b) all_ascii += static_cast<char>(b);
  std::string latin1;
  for (int b = 0x80; b <= 0xFF; ++b) latin1 += static_cast<char>(b);
  // The length is 10'009 bytes, or 8 * 1251 + 1, so a scan in steps of eight has one byte left
  // over. The cases that start with "12345678" put the first other byte right after one such step.
  const std::string long_ascii = std::string(10'007, 'x') + "\r\n";
  const struct {
    std::string_view name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"ASCII", "Plain ASCII, with\r\nlines\r\n"},
      {"every ASCII byte", all_ascii},
      {"long ASCII", long_ascii},
      {"UTF-8 of every length", "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z"},
      {"UTF-8 after eight ASCII bytes", "12345678\xe4\xb8\xad"},
      {"byte-order mark", "\xef\xbb\xbfhi"},
      {"the edges of UTF-8", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80"
                             "\xf4\x8f\xbf\xbf"},
      {"noncharacters", "\xef\xbf\xbe\xef\xb7\x90"},
      {"U+FFFD as written", "\xef\xbf\xbd"},
      {"C1 controls", "\xc2\x85\xc2\x9f"},
      {"Latin-1 bytes", latin1},
      {"Latin-1 text", "caf\xe9 \x80 \x93x\x94"},
      {"lone continuation byte", "ab\x80" "cd"},
      {"overlong", "\xc0\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80"},
      {"F5", "\xf5\x80\x80\x80"},
      {"FF", "ab\xff"},
      {"cut in the middle", "ab\xe4\xb8" "cd"},
      {"cut at the end", "ab\xe4\xb8"},
      {"invalid, then cut at the end", "\xff" "ab\xe4"},
      {"cut four-byte sequence", "a\xf0\x9f\x98"},
      {"invalid byte after ASCII at the end", "12345678\x80"},
  };
  for (const auto& c : cases) {
    // The same bytes go through both encodings because the shortcut differs: C3 A9 may pass
    // unchanged as UTF-8, but as windows-1252 it has to become Ã©.
    for (std::string_view encoding : {"UTF-8", "windows-1252"}) {
      for (bool cut_end : {false, true}) expect_same_as_converter(encoding, c.bytes, cut_end, c.name);
    }
  }
}

TEST(CharsetTest, EveryCutEndIsJudgedAsTheConverterJudgesIt) {
  // Bytes at the edges of UTF-8's lead and continuation ranges, as the last
  // one to three bytes of a text.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> tails;
  for (unsigned char a : edges) {
    tails.emplace_back(1, static_cast<char>(a));
    for (unsigned char b : edges) {
      tails.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (unsigned char c : edges) tails.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
    }
  }
  for (const std::string& tail : tails) {
    std::string hex;
    // The label for failures lists the byte values in decimal: the tail E0 A0 shows as "224 160 ".
    for (unsigned char b : tail) hex += std::to_string(b) + " ";
    // The ASCII text in front shows that what precedes a dropped end is kept: with cut_end set, E1
    // 80 at the end leaves "text ".
    for (bool cut_end : {false, true}) expect_same_as_converter("UTF-8", "text " + tail, cut_end, hex);
  }
}

}  // namespace
}  // namespace vurn::integrations::mail::body
