#pragma once
// The install journal ("control/windows-install-journal.json"): the one
// durable record of an ownership transition, written whole by staging and
// then moved forward phase by phase by publication; with the installed
// default's transition, which a production journal carries.
// Plain values and pure checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/installed_default.h"
#include "domain/installation/launcher_plan.h"
#include "domain/installation/record_text.h"
#include "domain/json/record.h"

namespace vurn::domain::installation {

struct DefaultTransition {
  std::optional<InstalledDefault> before;
  InstalledDefault next;

  friend bool operator==(const DefaultTransition&, const DefaultTransition&) = default;
};

struct Journal {
  std::uint32_t schema = 0;
  std::string phase;
  std::optional<Binding> previous;
  Binding next;
  std::string backup;
  std::optional<DefaultTransition> default_entry;
  std::optional<launcher::Plan> shortcuts;

  friend bool operator==(const Journal&, const Journal&) = default;
};

inline constexpr std::string_view kInvalidJournal = "Invalid Windows install journal";

bool is_journal_phase(std::string_view phase);

// Equal in every member but `phase`, paths as paths.
bool same_owner(const Binding& a, const Binding& b);

// "Invalid per-user installed default identity" unless the entry keeps the
// value rules.
Result<void> validate_default_entry(const InstalledDefault& entry);
// The installed default a production binding installs.
Result<InstalledDefault> installed_default_entry(const Binding& binding);
Result<void> check_default_transition(const DefaultTransition& transition);
// The stored default is the one of the ready binding.
Result<void> check_default_belongs(const InstalledDefault& stored, const Binding& binding);
// Whether the stored default must be written to reach the transition's
// `next`; refuses a stored default that is neither side.
Result<bool> default_write_needed(const DefaultTransition& transition, const std::optional<InstalledDefault>& stored);

// The validating rules of a parsed journal for the data directory
// `data_dir`, in their order, with their texts.
Result<void> validate_journal(const Journal& journal, std::string_view data_dir);

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::DefaultTransition> : RecordDefaults {
  using T = vurn::domain::installation::DefaultTransition;
  using EntryCodec = vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::domain::installation::InstalledDefault>>;
  using OptionalEntryCodec =
      vurn::domain::installation::ObjectOnlyCodec<Codec<std::optional<vurn::domain::installation::InstalledDefault>>>;
  static constexpr std::string_view name = "DefaultTransition";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field<OptionalEntryCodec>("before", &T::before, Presence::kOptional),
      field<EntryCodec>("next", &T::next),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Journal> : RecordDefaults {
  using T = vurn::domain::installation::Journal;
  using BindingCodec = vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::domain::installation::Binding>>;
  using OptionalBindingCodec =
      vurn::domain::installation::ObjectOnlyCodec<Codec<std::optional<vurn::domain::installation::Binding>>>;
  using TransitionCodec = vurn::domain::installation::ObjectOnlyCodec<
      Codec<std::optional<vurn::domain::installation::DefaultTransition>>>;
  static constexpr std::string_view name = "Journal";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("phase", &T::phase),
      field<OptionalBindingCodec>("previous", &T::previous, Presence::kOptional),
      field<BindingCodec>("next", &T::next),
      field("backup", &T::backup),
      field<TransitionCodec>("default_entry", &T::default_entry, Presence::kOptional, WriteRule::kSkipIfUnset),
      field("shortcuts", &T::shortcuts, Presence::kOptional, WriteRule::kSkipIfUnset),
  };
};
