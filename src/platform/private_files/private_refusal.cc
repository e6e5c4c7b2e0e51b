/*
 * Turns a refusal into an error and later recognizes that error by its code, so that a warning can
 * be logged for it. Both directions use one table: private_refusal indexes it by enum value, and
 * report_private_refusal searches its reason words. A per-thread depth counter lets nested scopes
 * leave the report to the outermost one.
 */
#include "platform/private_files/private_refusal.h"

#include "platform/log/log.h"
#include "platform/log/log_field.h"

#include <array>
#include <cstddef>
#include <string>

namespace vurn::platform {
namespace {

struct Refusal {
  PrivateRefusal refusal;
  std::string_view text;
  std::string_view reason;
};

// In the order of PrivateRefusal.
constexpr std::array<Refusal, 6> kRefusals = {{
    {PrivateRefusal::link_or_unexpected_type, "Private path is a reparse point, hard link or unexpected file type",
     "link_or_unexpected_type"},
    {PrivateRefusal::other_owner, "Private file belongs to another Windows user", "other_owner"},
    {PrivateRefusal::unsupported_name, "Private storage path contains an unsupported name", "unsupported_name"},
    {PrivateRefusal::not_normalized, "Private storage path must be normalized", "not_normalized"},
    {PrivateRefusal::not_absolute, "Private storage requires an absolute local drive path", "not_absolute"},
    {PrivateRefusal::shared_parent, "Private parent directory is not owner-only and lies outside private storage",
     "shared_parent"},
}};

// Evaluated at compile time, because private_refusal uses the enum value as an index: a row out of
// place would give one refusal the text and code of another.
constexpr bool in_order() {
  for (std::size_t i = 0; i < kRefusals.size(); ++i) {
    if (static_cast<std::size_t>(kRefusals[i].refusal) != i) return false;
  }
  return true;
}
static_assert(in_order());

// Per thread, so operations running on different threads do not count as nested.
thread_local int scope_depth = 0;

std::string quoted(std::string_view path) { return "\"" + escape_log_value(path) + "\""; }

}  // namespace

Error private_refusal(PrivateRefusal refusal) {
  const Refusal& row = kRefusals[static_cast<std::size_t>(refusal)];
  return Error(std::string(row.text), std::string(row.reason));
}

void report_private_refusal(const Error& error, std::string_view path) {
  for (const Refusal& refusal : kRefusals) {
    // An error whose code matches no row is not a refusal, and the loop ends without logging it.
    if (error.code() != refusal.reason) continue;
    const std::string line = "PRIVATE_STORAGE_REFUSED; reason=" + std::string(refusal.reason) +
                             " path=" + quoted(path);
    log(LogLevel::warn, kPrivateFileTarget, line);
    return;
  }
}

PrivateRefusalScope::PrivateRefusalScope() { ++scope_depth; }
PrivateRefusalScope::~PrivateRefusalScope() { --scope_depth; }
// A single live scope gives depth 1; an operation called inside it raises the depth to 2, so the
// inner scope stays quiet.
bool PrivateRefusalScope::outermost() const { return scope_depth == 1; }

}  // namespace vurn::platform
