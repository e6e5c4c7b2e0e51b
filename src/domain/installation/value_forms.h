#pragma once
// The value forms of the installation records: identities, digests, labels
// and paths as the records hold them. Pure functions.

#include <string_view>

namespace vurn::domain::installation {

// 32 hexadecimal digits, plain or in 8-4-4-4-12 groups, either case.
bool is_record_uuid(std::string_view text);
// A user identity: "S-1-" then decimal digits and "-", 4 to 184 characters.
bool is_sid(std::string_view text);
// Exactly 64 lower-case hexadecimal digits.
bool is_sha256(std::string_view text);
// 1 to 128 bytes without control characters.
bool is_label(std::string_view text);

bool is_absolute_path(std::string_view path);
// Equal as paths: component by component, so that repeated and trailing
// separators make no difference.
bool same_path(std::string_view a, std::string_view b);
// One path begins with the other, component by component.
bool paths_nested(std::string_view a, std::string_view b);
// `path` lies below `folder`, component by component (not equal to it).
bool path_within(std::string_view path, std::string_view folder);

}  // namespace vurn::domain::installation
