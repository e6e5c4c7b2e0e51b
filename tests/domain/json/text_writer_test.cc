/*
 * Checks the JSON text output: string escaping, the choice between plain and exponent form for
 * floats, key order, and the indented layout. The low-level writers append to a string supplied by
 * the caller, so each check starts from an empty one. Whole values go through to_text or
 * to_pretty_text, while pretty_text lays out text that is already JSON.
 */
#include "domain/json/text_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "domain/json/record.h"

namespace vurn::domain::json {
namespace {

TEST(TextWriterTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
  std::string out;
  write_string(out, "a\tb\nc\x01\"\\/é\x7f\b\f\r\x1b");
  EXPECT_EQ(out, "\"a\\tb\\nc\\u0001\\\"\\\\/é\x7f\\b\\f\\r\\u001b\"");
}

TEST(TextWriterTest, FloatRule) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {0.1, "0.1"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.45, "123.45"},
      {0.00123, "0.00123"},
      {1200.0, "1200.0"},
      {5.0, "5.0"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e+20"},
      {123456789012345.6, "123456789012345.6"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
  }
}

TEST(TextWriterTest, NonFiniteFloatIsNullAndBecomesNullInAValue) {
  // JSON has no notation for infinity or NaN. The writer puts null, and a Value built from such a
  // number is already null before anything is written.
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::nan("")}) {
    std::string out;
    write_float(out, v);
    EXPECT_EQ(out, "null");
    EXPECT_TRUE(Value(v).is_null());
  }
}

TEST(TextWriterTest, SinglePrecisionUsesItsOwnShortestDigits) {
  std::string out;
  // The float argument must not be widened first: the nearest float to 0.1 needs many more digits
  // once it is a double, as the last check shows.
  write_float(out, 0.1f);
  EXPECT_EQ(out, "0.1");
  EXPECT_EQ(format_float(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(TextWriterTest, ObjectsListKeysInByteOrder) {
  // Keys are set out of order on purpose. Capital B sorts before the small letters, "a" before the
  // longer "ab", and é last because its first UTF-8 byte is above ASCII. Array elements keep their
  // order.
  Value v;
  v.set("b", 1);
  v.set("a", Value(Array{Value(true), Value(), Value(-3), Value("x")}));
  v.set("B", 2.5);
  v.set("é", Object{});
  v.set("ab", Array{});
  EXPECT_EQ(to_text(v), R"({"B":2.5,"a":[true,null,-3,"x"],"ab":[],"b":1,"é":{}})");
}

TEST(TextWriterTest, PrettyFormIndentsTwoSpacesPerLevel) {
  // Empty containers stay on one line at any depth, as "a" and the last array element show.
  Value v;
  v.set("b", Object{{"x", Array{Value(1), Value(Object{{"y", "你\"好"}}), Value(Array{})}}});
  v.set("a", Object{});
  EXPECT_EQ(to_pretty_text(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      {\n"
            "        \"y\": \"你\\\"好\"\n"
            "      },\n"
            "      []\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_pretty_text(Value()), "null");
  EXPECT_EQ(to_pretty_text(Value(Array{})), "[]");
  // Inside a string, brackets, commas and colons are text; an escaped
  // backslash does not escape the closing quote.
  EXPECT_EQ(to_pretty_text(Value(Array{Value("{[,: ]}\\"), Value(1)})), "[\n  \"{[,: ]}\\\\\",\n  1\n]");
  // White space between tokens is dropped, also inside an empty array.
  EXPECT_EQ(pretty_text(" {\"a\" : [ ] ,\n\t\"b\":[1 ,\r\n2], \"c\": \" x \"} "),
            to_pretty_text(*parse(R"({"a":[],"b":[1,2],"c":" x "})")));
}

}  // namespace
}  // namespace vurn::domain::json
