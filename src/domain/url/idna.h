#pragma once
// Domain to ASCII for URL hosts: UTS #46 processing through ICU, non-
// transitional, with bidi and joiner checks, without STD3 rules, hyphen
// checks or DNS length limits (as browsers read URLs).

#include <string>
#include <string_view>

#include "domain/error.h"

namespace vurn::domain::url {

// `domain` is UTF-8 (ill-formed bytes fail). The result is lower-case ASCII,
// free of forbidden domain code points, and never empty.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vurn::domain::url
