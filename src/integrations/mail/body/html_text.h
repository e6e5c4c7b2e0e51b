#pragma once
// HTML to plain text in one forward scan: head, style and script dropped,
// paragraphs and line breaks as line feeds, links kept as [text](<url>) when
// their target is an absolute http, https or mailto URL without user
// information, image alt texts kept, no blank lines. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::integrations::mail::body {

// Never fails; malformed markup only loses text.
std::string html_to_text(std::string_view html);

// `tag` is the text between "<" and ">", trimmed; the value of the first
// attribute named `name` (ASCII case-insensitive), entity-decoded and
// trimmed.
std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name);

// Replaces &lt; &gt; &amp; &quot; &apos; &#39; &nbsp; (as a plain space) and
// numeric references to Unicode scalar values; leaves anything else as
// written. One level: "&amp;lt;" gives "&lt;".
std::string decode_html_entities(std::string_view text);

}  // namespace vurn::integrations::mail::body
