#pragma once
// The text of security.json: the Security record (history password hash and
// source token hashes) as one JSON object, keys in field order, two-space
// indentation. Pure functions; the configuration store owns the file.
//
//   auto security = parse_security_document(bytes);
//   security->source_token_hashes[id] = hash;
//   auto text = security_to_json(*security);

#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/security.h"

namespace vurn::storage {

inline constexpr std::string_view kSecurityInvalidError = "security.json 无效；为保护历史访问已停止操作";
inline constexpr std::string_view kSecurityFieldsMissingError =
    "security.json 缺少保护字段；未重置历史访问或令牌";
inline constexpr std::string_view kSecurityFieldTypesError = "security.json 字段类型无效";

// Not JSON: kSecurityInvalidError; not an object holding both keys:
// kSecurityFieldsMissingError; a member of the wrong type:
// kSecurityFieldTypesError. Other members are ignored.
Result<domain::model::Security> parse_security_document(std::string_view bytes);

// The file's form: a null hash when none is set, the token hashes in
// ascending byte order of the ids, no line break after the closing brace.
// Fails only on text that JSON cannot carry (bytes that are not UTF-8).
Result<std::string> security_to_json(const domain::model::Security& security);

}  // namespace vurn::storage
