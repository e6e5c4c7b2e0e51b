#pragma once
// The uninstall journal ("control/windows-uninstall.json"): the one durable
// record of an uninstall, with the captured owner and its code files (the
// clean-up proof that package clean-up also writes on its own), the
// current backup and the identity proof. Its reader, writer and the rules
// both apply. No lock is taken here: callers hold the dataset's
// "windows-install.lock". Blocking; any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/error.h"
#include "domain/installation/binding.h"
#include "domain/installation/manifest.h"
#include "domain/installation/record_text.h"
#include "domain/json/record.h"
#include "domain/json/value.h"
#include "platform/installation/inspected_package.h"
#include "platform/installation/package_files.h"

namespace vurn::platform::installation {

inline constexpr std::string_view kUninstallJournalFile = "control/windows-uninstall.json";
inline constexpr std::size_t kUninstallJournalBound = 2097152;

inline constexpr std::size_t kCleanupEntryBound = 1026;
inline constexpr std::uint64_t kCleanupFileBound = 536870912;
inline constexpr std::uint64_t kCleanupTotalBound = 3221225472;

inline constexpr const char* kUnknownFilesText = "Unknown files remain in the package; none were swept recursively";

// One code file of a sealed package, as its manifest lists it.
using CleanupEntry = domain::installation::Entry;

// Package-relative names ("/" separators) in byte order.
using CleanupFiles = std::map<std::string, CleanupEntry>;

// What may be removed of a package: its owner while it was "ready" and
// every code file with its digest and size.
struct Cleanup {
  domain::installation::Binding owner;
  CleanupFiles files;

  friend bool operator==(const Cleanup&, const Cleanup&) = default;
};

struct UninstallJournal {
  std::uint32_t schema = 0;
  std::string phase;  // "staged", "stopped", "identity-removing", "identity-failed",
                      // "identity-removed" or "complete"
  Cleanup cleanup;
  std::optional<std::string> backup;
  // The sparse package identity's removal proof; only a production owner
  // has one, and this build stages none. Kept as read.
  std::optional<domain::json::Value> identity;

  friend bool operator==(const UninstallJournal&, const UninstallJournal&) = default;
};

// The two-space indented form, no line break after the closing brace.
Result<std::string> encode_uninstall_journal(const UninstallJournal& journal);

// Decodes only; every failure is "Invalid uninstall proof".
Result<UninstallJournal> parse_uninstall_proof(std::string_view bytes);

Result<void> validate_uninstall_journal(const UninstallJournal& journal);

// Validated, and the journal's owner is the data directory's.
Result<UninstallJournal> read_uninstall_journal(std::string_view data_dir);

// Validates, then replaces the file as a whole.
Result<void> write_uninstall_journal(std::string_view data_dir, const UninstallJournal& journal);

// The sealed-owner and bound rules of a clean-up proof; reads nothing.
Result<void> check_cleanup_proof(const Cleanup& cleanup);

// The proof holds and names every file of the inventory.
Result<void> check_unknown_files(const Cleanup& cleanup, const PackageInventory& inventory);

// The clean-up proof of `owner`'s package from its inspection: the sealed
// file list, with the manifest and catalog at their digests and current
// sizes.
Result<Cleanup> load_package_proof(const domain::installation::Binding& owner, const InspectedPackage& inspection);

// A map of records whose keys may not repeat; its object form only.
template <class Inner>
struct DistinctMapCodec {
  static std::string expected() { return "a map"; }
  template <class M>
  static void read(domain::json::TextReader& r, M& out) {
    auto c = r.peek_ws();
    if (!c) r.fail_at_peek("EOF while parsing a value");
    if (*c != '{') r.fail_invalid_type(expected());
    out.clear();
    std::string key;
    domain::json::read_object(r, [&] {
      bool first = true;
      while (r.next_key(first, key)) {
        r.parse_colon();
        typename M::mapped_type item{};
        domain::json::read_text<Inner>(r, item);
        if (!out.emplace(key, std::move(item)).second) domain::json::failure::duplicate_field(key);
      }
    });
  }
  template <class M>
  static void read(const domain::json::Value& v, M& out) {
    domain::json::MapCodec<Inner>::read(v, out);
  }
  template <class M>
  static void write(std::string& out, const M& v) {
    domain::json::MapCodec<Inner>::write(out, v);
  }
  template <class M>
  static domain::json::Value to_value(const M& v) {
    return domain::json::MapCodec<Inner>::to_value(v);
  }
};

}  // namespace vurn::platform::installation

template <>
struct vurn::domain::json::Record<vurn::platform::installation::Cleanup> : RecordDefaults {
  using T = vurn::platform::installation::Cleanup;
  using BindingCodec = vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::domain::installation::Binding>>;
  using FilesCodec = vurn::platform::installation::DistinctMapCodec<
      vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::platform::installation::CleanupEntry>>>;
  static constexpr std::string_view name = "Cleanup";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field<BindingCodec>("owner", &T::owner),
      field<FilesCodec>("files", &T::files),
  };
};

template <>
struct vurn::domain::json::Record<vurn::platform::installation::UninstallJournal> : RecordDefaults {
  using T = vurn::platform::installation::UninstallJournal;
  using CleanupCodec = vurn::domain::installation::ObjectOnlyCodec<Codec<vurn::platform::installation::Cleanup>>;
  static constexpr std::string_view name = "Journal";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("schema", &T::schema),
      field("phase", &T::phase),
      field<CleanupCodec>("cleanup", &T::cleanup),
      field("backup", &T::backup, Presence::kOptional),
      field("identity", &T::identity, Presence::kOptional),
  };
};
