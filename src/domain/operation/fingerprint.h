#pragma once
// Fingerprints of labelled JSON values: the lower-case hex SHA-256 of the
// compact text of [label, value] with every object's keys in byte order.
// Pure functions; any thread.

#include <string>
#include <string_view>

#include "domain/json/value.h"

namespace vurn::domain::operation {

// A copy of `value` in canonical form. Objects in memory already keep their
// keys in byte order, so this is a plain copy; it exists for callers that
// compare or store canonical values.
json::Value canonical_json(const json::Value& value);

// 64 lower-case hexadecimal characters.
std::string config_fingerprint(std::string_view label, const json::Value& value);

// Lower-case hex SHA-256 of arbitrary bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace vurn::domain::operation
