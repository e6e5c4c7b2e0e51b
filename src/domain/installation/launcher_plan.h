#pragma once
// The launcher plan: the desktop entries ("com.telvaro.vurn.release.desktop")
// an installed owner keeps in up to three slots of the user's profile, as
// staging decided them and the install journal records them ("shortcuts").
// Plain values and pure checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/json/record.h"

namespace vurn::domain::installation::launcher {

inline constexpr std::string_view kProgramsSlot = "programs";
inline constexpr std::string_view kProgramsFolderSlot = "programs-folder";
inline constexpr std::string_view kDesktopSlot = "desktop";
inline constexpr std::size_t kLinkBound = 65536;

// What an entry starts: the program, its arguments, its working directory
// (may be empty) and its description.
struct Spec {
  std::string target;
  std::string arguments;
  std::string directory;
  std::string description;

  friend bool operator==(const Spec&, const Spec&) = default;
};

// One slot: the bytes staging found there (absent: no file) and the bytes
// publication writes.
struct Link {
  std::string slot;
  std::optional<std::vector<std::uint8_t>> before;
  std::vector<std::uint8_t> next;

  friend bool operator==(const Link&, const Link&) = default;
};

struct Plan {
  std::uint32_t schema = 0;
  std::string user_sid;
  std::string installation_id;
  std::string database_id;
  std::string manifest_sha256;
  Spec spec;
  std::vector<Link> links;

  friend bool operator==(const Plan&, const Plan&) = default;
};

bool is_slot(std::string_view slot);

// Paths equal as paths, texts byte for byte.
bool same_spec(const Spec& a, const Spec& b);

// The entry a binding owns: its package's service program, no arguments,
// the package as working directory, "VURN:" and its identities as
// description.
Result<Spec> check_launcher_claim(const Binding& binding);

// A journaled plan still belongs to `binding` and keeps the slot rules.
Result<void> launcher_plan(const Plan& plan, const Binding& binding);

std::vector<std::uint8_t> link_bytes(std::string_view text);
std::string link_text(const std::vector<std::uint8_t>& bytes);

}  // namespace vurn::domain::installation::launcher

template <>
struct vurn::domain::json::Record<vurn::domain::installation::launcher::Spec> : RecordDefaults {
  using T = vurn::domain::installation::launcher::Spec;
  static constexpr std::string_view name = "Spec";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("target", &T::target),
      field("arguments", &T::arguments),
      field("directory", &T::directory),
      field("description", &T::description),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::installation::launcher::Link> : RecordDefaults {
  using T = vurn::domain::installation::launcher::Link;
  static constexpr std::string_view name = "Link";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("slot", &T::slot),
      field("before", &T::before, Presence::kOptional),
      field("next", &T::next),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::installation::launcher::Plan> : RecordDefaults {
  using T = vurn::domain::installation::launcher::Plan;
  static constexpr std::string_view name = "Plan";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("user_sid", &T::user_sid),
      field("installation_id", &T::installation_id),
      field("database_id", &T::database_id),
      field("manifest_sha256", &T::manifest_sha256),
      field("spec", &T::spec),
      field("links", &T::links),
  };
};
