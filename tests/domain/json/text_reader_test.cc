/*
 * Checks the JSON reader through its two routes: parse, which builds a value, and TextReader,
 * which can skip a value without building it. Two helpers turn either outcome into a string, the
 * error message or "<ok>", so that the routes can be compared by plain equality. One table of
 * malformed texts drives both the parse test and the skip test, so a row added there is checked on
 * both routes. The remaining tests cover how numbers choose their kind, how strings are decoded,
 * what happens to a repeated key and how deep nesting may go.
 */
#include "domain/json/text_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "domain/json/record.h"

namespace vurn::domain::json {
namespace {

// Returning "<ok>" on success makes a wrongly accepted text fail as an ordinary mismatch, and the
// error is read only when there is one.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("<ok>") : r.error().message();
}

struct SyntaxError {
  std::string_view text;
  const char* error;
};

constexpr SyntaxError kSyntaxErrors[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"[}", "expected value at line 1 column 2"},
    {"x", "expected value at line 1 column 1"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
    {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.a", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1ea", "invalid number at line 1 column 3"},
    {"1e999", "number out of range at line 1 column 5"},
    {"-1.5e400", "number out of range at line 1 column 8"},
    // Exponents at and past the edge of a 64-bit integer.
    {"1E9223372036854775807", "number out of range at line 1 column 21"},
    {"10E9223372036854775807", "number out of range at line 1 column 22"},
    {"-10.5E+9223372036854775807", "number out of range at line 1 column 26"},
    {"10E99999999999999999999", "number out of range at line 1 column 23"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"[\n1,\n2 3]", "expected `,` or `]` at line 3 column 3"},
};

TEST(TextReaderTest, SyntaxErrorsCarryTheirPosition) {
  // Positions are part of the compared message, so a change in when the reader consumes a
  // character fails here even if the wording stays the same.
  for (const auto& c : kSyntaxErrors) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// Builds balanced empty arrays, so nested(2) is "[[]]" and the number of levels equals depth.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// What skip_value makes of a text, then only whitespace after it.
std::string skip_error(std::string_view text) {
  // TextReader reports errors by throwing, while parse returns them in its result. Catching
  // ReadFailure here brings both to the same string form.
  TextReader reader(text);
  try {
    reader.skip_value();
    // Without this call "1 2" would give "<ok>" after the 1 was skipped, while parse refuses it
    // for trailing characters.
    reader.end();
  } catch (ReadFailure& failure) {
    return failure.text();
  }
  return "<ok>";
}

// Skipping takes a shortcut through plain values: every text, inside
// containers too, is accepted as parse accepts it, or refused with its error.
TEST(TextReaderTest, SkippingAcceptsAndRefusesWhatParsingDoes) {
  std::vector<std::string> texts;
  for (const auto& c : kSyntaxErrors) {
    texts.emplace_back(c.text);
    // The wrapped copy puts the text last in an array, behind plain values that have to be skipped
    // first. Its error may differ from the table's: the empty text now follows a comma and is
    // closed by "]". That is why the loop below takes the expected error from parse_error and not
    // from the table.
    texts.push_back(R"({"k": [1, {"a": "x"}, )" + std::string(c.text) + "]}");
  }
  // The four strings of escaped bytes are malformed UTF-8 of different sorts: a three-byte
  // sequence cut short, an encoded surrogate, a code point above U+10FFFF and an overlong form of
  // "/". The last two texts end inside a string, one of them straight after a backslash.
  for (const char* text : {
           R"( { "a" : [ 1 , -2 , 0 , true , false , null , "" , {} , [] ] , "b" : { "c" : "d" } } )",
           R"({"é":"季度预算","a":["x\ny",1.5,-0,12345678901234567890,1e3],"b":"\u00e9"})",
           "[\"\xe6\x9c\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xc0\xaf\"]",
           "{\"a\":\"b\x1f\"}", "[tru]", "[nul", "[1,2,]", "[-]", "[00]", "{\"a\" 1}", "{\"a\":1 \"b\":2}",
           "[1]]", "{\"a\":{\"b\":1,}}", "[\"abcdefgh\\", "[\"abcdefghijklmnop"}) {
    texts.emplace_back(text);
  }
  // The object around the second text adds a level of its own, so depth 127 is accepted bare but
  // refused inside {"a":...}, while 126 passes in both forms.
  for (int depth : {31, 32, 33, 126, 127, 128}) {
    texts.push_back(nested(depth));
    texts.push_back(R"({"a":)" + nested(depth) + "}");
  }
  for (const std::string& text : texts) EXPECT_EQ(skip_error(text), parse_error(text)) << text;
}

TEST(TextReaderTest, NumbersKeepTheirKind) {
  // These are the largest unsigned and the smallest signed 64-bit integers, the last ones that
  // stay integers on either side.
  EXPECT_EQ(*parse("18446744073709551615"), Value(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(*parse("-9223372036854775808"), Value(std::int64_t{INT64_MIN}));
  // One past the unsigned maximum becomes a float and is not an error. The value is 2^64, which a
  // double holds exactly, so the equality check needs no tolerance.
  auto big = parse("18446744073709551616");
  ASSERT_TRUE(big && big->kind() == Value::Kind::kFloat);
  EXPECT_EQ(big->as_float(), 18446744073709551616.0);
  auto below = parse("-9223372036854775809");
  ASSERT_TRUE(below && below->kind() == Value::Kind::kFloat);
  // An integer cannot hold a negative zero, so "-0" has to be a float. The sign is tested with
  // signbit because -0.0 compares equal to 0.0.
  auto neg_zero = parse("-0");
  ASSERT_TRUE(neg_zero && neg_zero->kind() == Value::Kind::kFloat);
  EXPECT_TRUE(std::signbit(neg_zero->as_float()));
  // A number too small for a double becomes zero, unlike 1e999, which is out of range. In the next
  // two lines the digits after the point push the effective exponent even lower than the one
  // written, which must not wrap round to a large positive one.
  EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
  EXPECT_EQ(parse("0.1E-9223372036854775808")->as_float(), 0.0);
  EXPECT_EQ(parse("0.01e-99999999999999999999")->as_float(), 0.0);
  EXPECT_EQ(parse("0.1")->as_float(), 0.1);
  EXPECT_EQ(parse("-12")->as_signed(), -12);
  EXPECT_EQ(parse("12")->as_unsigned(), 12u);
}

TEST(TextReaderTest, StringsDecodeEscapesAndSurrogatePairs) {
  // The raw string passes the backslashes on to the reader. The last two escapes are one surrogate
  // pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, a single character.
  EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")")->as_string(),
            "\"\\/\b\f\n\r\tAé😀");
}

// A string's plain bytes are read many at a time: a quote, a backslash, a
// control character or a byte of no valid character is found wherever it
// lies among them, and skipping the string says the same as parsing it.
TEST(TextReaderTest, AStringsSpecialBytesCountWhereverTheyLie) {
  struct Special {
    std::string_view bytes;
    std::string_view decoded;
    // Null means the string is accepted. Otherwise this is just a part of the message, since the
    // position in it moves with the padding.
    const char* error;
  };
  constexpr Special kSpecials[] = {
      {"\\n", "\n", nullptr},
      {"\xc3\xa9", "\xc3\xa9", nullptr},
      {"\x01", "", "control character"},
      {"\x1f", "", "control character"},
      {"\xff", "", "invalid unicode code point"},
      {"\xc3", "", "invalid unicode code point"},
      {"\xff\\n", "", "invalid unicode code point"},  // just before an escape
  };
  // The padding moves the special bytes through 41 offsets, and the lengths after them fall on
  // both sides of 16 and just past 32. With before 3 and after 1 the first special gives "aaa\nb",
  // where \n is still two characters.
  for (std::size_t before = 0; before <= 40; ++before) {
    for (std::size_t after : {0, 1, 15, 16, 17, 33}) {
      for (const Special& special : kSpecials) {
        const std::string text =
            "\"" + std::string(before, 'a') + std::string(special.bytes) + std::string(after, 'b') + "\"";
        auto parsed = parse(text);
        if (special.error == nullptr) {
          ASSERT_TRUE(parsed) << text;
          EXPECT_EQ(parsed->as_string(),
                    std::string(before, 'a') + std::string(special.decoded) + std::string(after, 'b'))
              << text;
        } else {
          ASSERT_FALSE(parsed) << text;
          EXPECT_NE(parsed.error().message().find(special.error), std::string::npos) << text;
        }
        // As a member value the same string starts five bytes later, so its special bytes fall at
        // other offsets in the text.
        const std::string member = R"({"k":)" + text + "}";
        EXPECT_EQ(skip_error(text), parse_error(text)) << text;
        EXPECT_EQ(skip_error(member), parse_error(member)) << text;
      }
    }
  }
}

TEST(TextReaderTest, DuplicateKeysInAValueKeepTheLast) {
  EXPECT_EQ(*parse(R"({"a":1,"a":2})"), *parse(R"({"a":2})"));
}

TEST(TextReaderTest, NestingIsLimitedTo127Levels) {
  EXPECT_TRUE(parse(nested(127)));
  // The error comes at the bracket that opens level 128. In the next check the prefix is six
  // characters long and opens two levels, so the 126th bracket after it is again level 128, at
  // column 6 + 126 = 132.
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_error("[{\"a\":" + nested(126) + "}]"),
            "recursion limit exceeded at line 1 column 132");
}

}  // namespace
}  // namespace vurn::domain::json
