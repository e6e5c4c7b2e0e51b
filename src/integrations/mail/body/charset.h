#pragma once
// Character sets named by the labels of the WHATWG Encoding Standard,
// decoded without byte-order-mark sniffing and without replacement: the
// first malformed sequence fails the whole decoding. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::integrations::mail::body {

// The encoding's name ("windows-1252" for "ISO-8859-1"), or none when the
// label (ASCII case-insensitive, surrounding white space ignored) names no
// encoding.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// `bytes` in the encoding `encoding` (a name encoding_for_label gave) as
// UTF-8; fails with "invalid charset data" at any malformed sequence. With
// `cut_end` (the bytes were cut short), a sequence left incomplete by the cut
// at the very end is dropped instead.
Result<std::string> decode_charset(std::string_view encoding, std::string_view bytes,
                                   bool cut_end = false);

// decode_charset always through the encoding's general decoder, without the
// shortcut that passes well-formed UTF-8 and ASCII read as windows-1252
// through unchanged; the same results, more slowly.
Result<std::string> decode_charset_converted(std::string_view encoding, std::string_view bytes,
                                             bool cut_end = false);

}  // namespace vurn::integrations::mail::body
