#pragma once
// The console program's usage text: a fixed head, one line per run of route
// rows of one family, and a fixed paragraph.

#include <string>

namespace vurn::cli {

// The text without the line end that printing adds.
std::string print_usage();

}  // namespace vurn::cli
