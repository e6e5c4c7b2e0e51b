#include "platform/private_files/private_refusal.h"

#include "platform/log/log.h"
#include "platform/log/log_field.h"

#include <array>
#include <string>

namespace vurn::platform {
namespace {

struct Refusal {
  std::string_view text;
  std::string_view reason;
};

constexpr std::array<Refusal, 6> kRefusals = {{
    {"Private path is a reparse point, hard link or unexpected file type", "link_or_unexpected_type"},
    {"Private file belongs to another Windows user", "other_owner"},
    {"Private storage path contains an unsupported name", "unsupported_name"},
    {"Private storage path must be normalized", "not_normalized"},
    {"Private storage requires an absolute local drive path", "not_absolute"},
    {"Private parent directory is not owner-only and lies outside private storage", "shared_parent"},
}};

thread_local int scope_depth = 0;

std::string quoted(std::string_view path) { return "\"" + escape_log_value(path) + "\""; }

}  // namespace

void report_private_refusal(const Error& error, std::string_view path) {
  for (const Refusal& refusal : kRefusals) {
    if (error.message() != refusal.text) continue;
    const std::string line = "PRIVATE_STORAGE_REFUSED; reason=" + std::string(refusal.reason) +
                             " path=" + quoted(path);
    log(LogLevel::warn, kPrivateFileTarget, line);
    return;
  }
}

PrivateRefusalScope::PrivateRefusalScope() { ++scope_depth; }
PrivateRefusalScope::~PrivateRefusalScope() { --scope_depth; }
bool PrivateRefusalScope::outermost() const { return scope_depth == 1; }

}  // namespace vurn::platform
