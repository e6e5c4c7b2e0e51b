/*
 * Parses a package manifest and decides whether the record describes a package that may be used.
 * Parsing applies none of the acceptance rules, so a caller has to validate the record before
 * relying on it. Validation goes from the fixed layout and names through trust, identity and
 * database schemas to the inventory, and returns the first failure. It looks at the record alone:
 * sizes and digests are checked for form and range here, not against files on disk.
 */
#include "platform/installation/package_manifest.h"

#include <map>
#include <string>

#include "domain/installation/record_text.h"
#include "domain/installation/value_forms.h"
#include "platform/installation/package_files.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::is_sha256;

bool is_package_token(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ASCII folding suffices for the inventory, whose names have passed validate_package_relative_path
// before they get here.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// No code point below 32 nor from 127 to 159 (U+0080..U+009F are C2 80..C2 9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes above 127 could be negative where char is signed and would count as
    // below 32.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Four dot-separated unsigned 16-bit numbers, each optionally led by "+".
bool is_identity_version(std::string_view version) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? version.npos : dot - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    // Five digits at most keep the value within 99999, so the sum below cannot overflow before it
    // is compared with 65535.
    if (part.empty() || part.size() > 5) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.2.3.+4" passes, "1.2.3" ends with three parts and fails, and "1.2.3.65536" has already
  // failed on its last number.
  return parts == 4;
}

Result<void> check_trust(const model::Manifest& m, bool allow_development) {
  // A development package may go without a signer, but a fingerprint that is present must still be
  // well formed.
  auto fingerprint = [&]() -> Result<void> {
    if (m.signer_sha256 && !is_sha256(*m.signer_sha256)) return fail("Invalid signing certificate fingerprint");
    return {};
  };
  auto production = [&]() -> Result<void> {
    if (!m.signer_sha256 || !is_sha256(*m.signer_sha256)) {
      return fail("Production catalog signer fingerprint required");
    }
    return {};
  };
  switch (m.installation_contract) {
    case 0:
      // Contract 0 needs both sides to agree: the caller allows development and the record
      // declares it.
      if (!allow_development || !m.development) return fail("Windows installation contract is unsupported");
      return fingerprint();
    case 1:
      if (!allow_development) {
        // The flag and the build id are tested separately, so a development build whose flag is
        // cleared is still refused by its id.
        if (m.development || m.build_id == "development") {
          return fail("Development Windows packages cannot claim production trust");
        }
        return production();
      }
      // Allowing development relaxes nothing for a record that does not declare it; that record
      // still needs its signer.
      return m.development ? fingerprint() : production();
    default: return fail("Windows installation contract is unsupported");
  }
}

Result<void> check_inventory(const model::Manifest& m) {
  if (m.files.empty() || m.files.size() > kInventoryBound) return fail("Invalid Windows package inventory size");
  // Maps each lower-case path prefix to the spelling first seen for it. Two spellings of one
  // prefix would fall together on a file system that ignores case.
  std::map<std::string, std::string> spellings;
  std::uint64_t total = 0;
  for (const auto& [name, entry] : m.files) {
    if (auto ok = validate_package_relative_path(name); !ok) return ok;
    // "Bin/Lib/a.dll" enters "Bin", "Bin/Lib" and the full name; a later "bin/b.dll" then clashes
    // over "bin". In the last round end is npos and the prefix is the whole name. The break must
    // come before the step, where npos + 1 would wrap to 0 and start over.
    for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
      const std::string prefix = name.substr(0, end);
      const auto [it, added] = spellings.emplace(ascii_lower(prefix), prefix);
      if (!added && it->second != prefix) return fail("Package directory/file spelling is ambiguous on Windows");
      if (end == std::string::npos) break;
    }
    const std::string lowered = ascii_lower(name);
    // Comparing the lowered name catches these two files in any case, provided that both constants
    // are written in lower case.
    if (lowered == kManifestName || lowered == kCatalogName || !is_sha256(entry.sha256) ||
        entry.bytes > kPackageFileBound) {
      return fail("Invalid or colliding package inventory entry");
    }
    // An entry adds at most 2^29 bytes, so it would take 2^35 entries to wrap the 64-bit total.
    total += entry.bytes;
  }
  if (total > kTotalPackageBound) return fail("Windows package exceeds its total size bound");
  // An executable's role file is named by appending the suffix to its full file name, so a new
  // role needs two lines here.
  const std::string required[] = {
      std::string(kServiceExecutable),
      std::string(kCliExecutable),
      std::string(kClientExecutable),
      std::string(kServiceExecutable) + std::string(kRoleFileSuffix),
      std::string(kCliExecutable) + std::string(kRoleFileSuffix),
      std::string(kClientExecutable) + std::string(kRoleFileSuffix),
      std::string(kModelLicenses),
  };
  for (const std::string& name : required) {
    if (!m.files.contains(name)) return fail("Windows package is missing a required role/model/identity file");
  }
  return {};
}

}  // namespace

Result<model::Manifest> read_package_manifest(std::string_view bytes) {
  return domain::installation::parse_record<model::Manifest>(bytes, model::kInvalidManifest);
}

Result<void> validate_package_manifest(const model::Manifest& m, bool allow_development) {
  // The role names must equal the constants exactly, so a manifest cannot point a role at another
  // file, and check_inventory can look for the constants themselves.
  if (m.schema != kManifestSchema || m.layout != kPackageLayout || m.contract != kPackageContract ||
      m.identifier != kApplicationIdentifier || m.client_identifier != kClientIdentifier ||
      m.service != kServiceExecutable || m.cli != kCliExecutable || m.client != kClientExecutable ||
      m.resources != kResourcesFolder || !is_package_token(m.build_id) || !is_package_token(m.version)) {
    return fail("Unsupported Windows package layout/identity");
  }
  if (auto ok = check_trust(m, allow_development); !ok) return ok;
  const model::Identity& id = m.identity;
  // m.service has already been matched with its constant, so this ties the identity to that same
  // executable.
  if (id.name != kIdentityName || id.application_id != kIdentityApplication || id.executable != m.service ||
      id.publisher.empty() || id.publisher.size() > 512 || has_control(id.publisher) ||
      !is_identity_version(id.version)) {
    return fail("Windows identity must belong to the primary Service");
  }
  // An empty list would pass the loop below untouched, so it is refused first. In the loop, one
  // schema outside the inclusive range refuses the whole package, even if others are supported.
  if (m.supported_database_schemas.empty()) return fail("Unsupported Windows database contract");
  for (std::uint32_t schema : m.supported_database_schemas) {
    if (schema < kFirstDatabaseSchema || schema > kLastDatabaseSchema) {
      return fail("Unsupported Windows database contract");
    }
  }
  return check_inventory(m);
}

}  // namespace vurn::platform::installation
