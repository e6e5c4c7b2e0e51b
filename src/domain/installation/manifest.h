#pragma once
// Manifest: the seal of an installed package ("service-package.json" at the
// package root), written when the package is built: its layout, programs,
// build, identity, the database schemas it opens and every file with its
// size and SHA-256. Plain value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/installation/record_text.h"
#include "domain/json/record.h"

namespace vurn::domain::installation {

struct Identity {
  std::string name;
  std::string publisher;
  std::string version;  // four dot-separated numbers
  std::string application_id;
  std::string executable;  // relative to the package root

  friend bool operator==(const Identity&, const Identity&) = default;
};

struct Entry {
  std::string sha256;
  std::uint64_t bytes = 0;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string layout;
  std::uint32_t contract = 0;
  std::uint32_t installation_contract = 0;  // 0 development, 1 production
  std::string identifier;
  std::string client_identifier;
  std::string version;
  std::string build_id;
  bool development = false;
  std::optional<std::string> signer_sha256;
  std::string service;
  std::string cli;
  std::string client;
  std::string resources;
  Identity identity;
  std::vector<std::uint32_t> supported_database_schemas;
  // Relative file name ("/" separated) to its entry, in byte order of the
  // names; a name given twice keeps its last entry.
  std::map<std::string, Entry> files;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::string_view kInvalidManifest = "Invalid Windows package manifest";

}  // namespace vurn::domain::installation

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Identity> : RecordDefaults {
  using T = vurn::domain::installation::Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("publisher", &T::publisher),
      field("version", &T::version),
      field("application_id", &T::application_id),
      field("executable", &T::executable),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Entry> : RecordDefaults {
  using T = vurn::domain::installation::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("sha256", &T::sha256),
      field("bytes", &T::bytes),
  };
};

template <>
struct vurn::domain::json::Record<vurn::domain::installation::Manifest> : RecordDefaults {
  using T = vurn::domain::installation::Manifest;
  using IdentityCodec = vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::domain::installation::Identity>>;
  using FilesCodec = MapCodec<vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::domain::installation::Entry>>>;
  static constexpr std::string_view name = "Manifest";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("layout", &T::layout),
      field("contract", &T::contract),
      field("installation_contract", &T::installation_contract),
      field("identifier", &T::identifier),
      field("client_identifier", &T::client_identifier),
      field("version", &T::version),
      field("build_id", &T::build_id),
      field("development", &T::development),
      field("signer_sha256", &T::signer_sha256, Presence::kOptional),
      field("service", &T::service),
      field("cli", &T::cli),
      field("client", &T::client),
      field("resources", &T::resources),
      field<IdentityCodec>("identity", &T::identity),
      field("supported_database_schemas", &T::supported_database_schemas),
      field<FilesCodec>("files", &T::files),
  };
};
