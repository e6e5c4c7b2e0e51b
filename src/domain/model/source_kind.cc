/*
 * Holds the constant table that gives each source kind its text and flags, and serves it as rows,
 * as texts or by kind. Lookup by kind indexes the table by position, so row order must match the
 * enum; the compile-time checks guard that.
 */
#include "domain/model/source_kind.h"

#include <array>

#include "domain/json/enum_table.h"

namespace vurn::domain::model {
namespace {

using K = SourceKind;

constexpr std::array<SourceKindTraits, 5> kTraits{{
    {K::sms, "sms", true, false, std::nullopt},
    {K::mail, "mail", true, true, SecretReferenceKeys{"secret_env", "credential_mode"}},
    {K::local, "local", false, false, std::nullopt},
    {K::webhook, "webhook", true, true, SecretReferenceKeys{"token_env", "token_mode"}},
    {K::notification, "notification", true, true, std::nullopt},
}};

static_assert(json::rows_follow_declaration<&SourceKindTraits::kind, K::notification>(kTraits),
              "one row per kind, in declaration order");
constexpr auto kTexts = json::enum_names<&SourceKindTraits::kind>(kTraits);

// -Wswitch names a kind left out here; the assertion then asks for its row.
static_assert([] {
  // Walks the 256 values of the enum's 8-bit type; those outside the enum match no case and pass.
  // If a sixth kind is appended and given a case, i = 5 meets a table size of 5 and the build
  // stops until its row exists.
  for (int i = 0; i <= 0xff; ++i) {
    const auto kind = static_cast<K>(i);
    switch (kind) {
      case K::sms:
      case K::mail:
      case K::local:
      case K::webhook:
      case K::notification:
        if (static_cast<std::size_t>(i) >= kTraits.size()) return false;
        break;
    }
  }
  return true;
}(), "every kind has its row");

}  // namespace

std::span<const SourceKindTraits> source_kind_traits() { return kTraits; }

const SourceKindTraits& traits_of(SourceKind kind) { return kTraits[json::row_index(kind)]; }

std::span<const json::EnumName<SourceKind>> source_kind_texts() { return kTexts; }

std::string_view source_kind_name(SourceKind kind) { return traits_of(kind).text; }

}  // namespace vurn::domain::model
