/*
 * Table-driven checks of the HTML reader behind mail bodies: each row pairs an input with the
 * exact output wanted, and a failing row prints its input. The first two tests run whole fragments
 * through html_to_text, while the later ones call html_attribute_value and decode_html_entities
 * directly. A link target passes through attribute lookup and entity decoding before it reaches
 * the text, so a change in either helper can also fail the html_to_text rows. The tests share no
 * state and can run in any order.
 */
#include "integrations/mail/body/html_text.h"

#include <gtest/gtest.h>

namespace vurn::integrations::mail::body {
namespace {

// Line breaks come from block ends and br, and blocks without text add none: three empty
// paragraphs before "x" give just "x". Table cells are not blocks, so the two rows of the table
// give "ab" and "c". Runs of blanks, U+3000 and U+00A0 included, shrink to one space, and the
// blanks at both ends go.
TEST(HtmlTextTest, ConvertsMarkupToLines) {
  const struct {
    std::string_view html;
    std::string_view text;
  } cases[] = {
      {"<p>Hello</p><p>World</p>", "Hello\nWorld"},
      {"Hello<br>World", "Hello\nWorld"},
      {"Hello<br/>World<BR />again", "Hello\nWorld\nagain"},
      {"Hello<span>World</span>", "HelloWorld"},
      {"<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "ab\nc"},
      {"<h1>Title</h1>text", "Titletext"},
      {"<div>a</div><footer>f</footer>", "a\nf"},
      {"<p></p><p></p><p></p>x", "x"},
      {"  lots   of \t space \r\n\r\n  here  ", "lots of space\nhere"},
      {"a\u3000\u00a0b", "a b"},
      {"<img alt=\"[Logo]\">", "Logo"},
      {"a<img alt=\"  \">b<img src=x>c<img alt='x[1]'>", "abcx1"},
      {"<style>p{}</style>Text", "Text"},
      {"<head><title>T</title></head>Body", "Body"},
      {"<head><style>s</style><title>T</title></head>Body", "TBody"},
      {"<script>x = '<p>';</script>after", "after"},
      {"<SCRIPT>x</SCRIPT >after", "after"},
      {"a < b", "a"},
      {"a <", "a"},
      {"before<!-- hidden -->after", "beforeafter"},
      {"before<!-->after", "beforeafter"},
      {"before<!-- never closed <p>x</p>", "before"},
      {"<p title=\"a>b\">quoted</p>", "quoted"},
      {"<p title='it\"s'>x</p>y", "x\ny"},
      {"<!DOCTYPE html><html><body>x</body></html>", "x"},
      {"&amp;lt; &#x4E2D; &#55296; &copy;", "&lt; 中 &#55296; &copy;"},
      {"<p>&lt;b&gt; is bold</p>", "<b> is bold"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// A kept link reads [label](<target>). The target stands alone when the label is empty or repeats
// it. Relative, ftp and javascript targets and targets with user information leave only the label,
// as does an anchor that is never closed. A second anchor opened inside the first replaces it, so
// "one" stays plain and "two" gets the link. The scheme is matched in any case but written as it
// came.
TEST(HtmlTextTest, KeepsLinksWithSafeAbsoluteTargets) {
  const struct {
    std::string_view html;
    std::string_view text;
  } cases[] = {
      {"<a href=\"https://example.com/a\">Read more</a>", "[Read more](<https://example.com/a>)"},
      {"<a href=\"https://example.com/a\">https://example.com/a</a>", "https://example.com/a"},
      {"<a href=\"https://example.com/a\"></a>", "https://example.com/a"},
      {"<a href=\"https://example.com/a\"> <img alt=\"\"> </a>", "https://example.com/a"},
      {"<a href=\"mailto:me@example.com\">Write</a>", "[Write](<mailto:me@example.com>)"},
      {"<A HREF='HTTP://Example.COM/x?a=1&amp;b=2'>x</A>", "[x](<HTTP://Example.COM/x?a=1&b=2>)"},
      {"<a href=\" https://example.com/t \">[Tag]</a>", "[Tag](<https://example.com/t>)"},
      {"<a href=\"javascript:alert(1)\">Click</a>", "Click"},
      {"<a href=\"ftp://example.com/f\">Click</a>", "Click"},
      {"<a href=\"/relative\">Click</a>", "Click"},
      {"<a href=\"https://user@example.com/\">Click</a>", "Click"},
      {"<a href=\"https://user:pw@example.com/\">Click</a>", "Click"},
      {"<a name=\"top\">Click</a>", "Click"},
      {"<a href=\"https://example.com/a\">never closed", "never closed"},
      {"<a href=\"https://a.example/\">one<a href=\"https://b.example/\">two</a>",
       "one[two](<https://b.example/>)"},
      {"x</a>y", "xy"},
      {"<a href=\"https://example.com/a\">two<br>lines</a>", "[two\nlines](<https://example.com/a>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlTextTest, AttributeValues) {
  const struct {
    // The inside of a tag without its angle brackets, element name first.
    std::string_view tag;
    std::string_view name;
    // No value and an empty value differ: a bare "href" gives nullopt, href="" gives an empty
    // string.
    std::optional<std::string> value;
  } cases[] = {
      {"a href=\"x\"", "href", "x"},
      {"a HREF = 'x y' ", "href", "x y"},
      {"a href=x title=y", "title", "y"},
      {"a href", "href", std::nullopt},
      {"a nohref href=\"z\"", "href", "z"},
      {"a href=\"x", "href", "x"},
      {"a href=\"&lt; x &amp; y &gt;\"", "href", "< x & y >"},
      {"a href=\"  spaced  \"", "href", "spaced"},
      {"a href=\"\"", "href", ""},
      {"a data-href=\"q\" href=\"r\"", "href", "r"},
      {"a href=first href=second", "href", "first"},
      {"abbr title=t", "title", "t"},
      {"a", "href", std::nullopt},
      {"", "href", std::nullopt},
  };
  // Names match whole and in any case, so "nohref" and "data-href" do not count as "href", and the
  // first of two equal names wins.
  for (const auto& c : cases) EXPECT_EQ(html_attribute_value(c.tag, c.name), c.value) << c.tag;
}

// Decoding is a single pass: "&amp;lt;" becomes "&lt;" and stops there. What cannot be decoded
// stays byte for byte, such as surrogates (55296 is 0xD800), numbers past 0x10FFFF (1114112 is
// 0x110000), names in capitals and a reference with more than 10 bytes between "&" and ";".
TEST(HtmlTextTest, EntityReferences) {
  const struct {
    std::string_view text;
    std::string_view decoded;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;&#39;&nbsp;", "<>&\"'' "},
      {"&amp;lt;", "&lt;"},
      {"&#x4E2D;&#X4e2d;&#20013;&#x+4E2D;&#+20013;", "中中中中中"},
      {"&#x1F600;", "\U0001F600"},
      {"&#55296;&#xD800;&#x110000;&#1114112;", "&#55296;&#xD800;&#x110000;&#1114112;"},
      {"&copy; &LT; &#; &#x; &#-1; &#12a;", "&copy; &LT; &#; &#x; &#-1; &#12a;"},
      {"a & b", "a & b"},
      {"&", "&"},
      {"x&y;z", "x&y;z"},
      {"&#000000060;", "<"},              // "&", 10 bytes, ";"
      {"&#0000000060;", "&#0000000060;"},  // one byte longer
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace vurn::integrations::mail::body
