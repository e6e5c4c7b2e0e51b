#include "storage/database/recovery_database.h"

#include "platform/private_files/private_entry.h"
#include "storage/database/database.h"
#include "storage/database/recovery_path.h"

#include <charconv>

namespace vurn::storage {
namespace {

constexpr int kUriNames = 0x40;

// "file:" URI of an absolute path: every byte outside the unreserved set and
// "/" percent-encoded, so that "?", "#" and "%" in a name stay part of it.
std::string immutable_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out + "?immutable=1";
}

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<std::uint32_t> parse_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || next != end) return std::nullopt;
  return value;
}

}  // namespace

Result<sqlite::Connection> open_recovery_database(const std::filesystem::path& data_dir) {
  if (auto ok = check_private_recovery_path(data_dir, true); !ok) return std::unexpected(ok.error());
  const std::filesystem::path file = data_dir / kDatabaseFileName;
  if (auto ok = check_private_recovery_path(file, false); !ok) return std::unexpected(ok.error());
  // A read-only connection to a WAL-mode file would create an empty log and
  // its index, which changes the database files' digest. Without a log the
  // file alone holds the whole database, and nothing writes it meanwhile:
  // the checks run before the database thread opens it.
  const bool has_log = platform::private_entry_exists(file.native() + "-wal");
  auto connection = has_log ? sqlite::Connection::open(file, kRecoveryOpenFlags)
                            : sqlite::Connection::open(immutable_uri(file.native()),
                                                       kRecoveryOpenFlags | kUriNames);
  if (!connection) return fail(kCannotOpenRecoveryText);
  return connection;
}

Result<void> check_database_integrity(sqlite::Connection& connection) {
  {
    auto statement = connection.prepare("PRAGMA quick_check");
    if (!statement) return fail(kIntegrityUncheckedText);
    auto row = statement->step();
    if (!row || !*row) return fail(kIntegrityUncheckedText);
    auto verdict = statement->get<std::string>(0);
    if (!verdict) return fail(kIntegrityUncheckedText);
    if (*verdict != "ok") return fail(kIntegrityFailedText);
  }
  {
    auto statement = connection.prepare("PRAGMA foreign_key_check");
    if (!statement) return fail(kReferencesUncheckedText);
    auto row = statement->step();
    if (!row) return fail(kReferencesUncheckedText);
    if (*row) return fail(kReferencesBrokenText);
  }
  auto version = query_schema_version(connection);
  if (!version || !*version) return fail(kSchemaRequiredText);
  const auto number = parse_version(**version);
  if (!number || *number < kOldestCheckedSchema || *number > kNewestCheckedSchema) {
    return fail(kSchemaUnsupportedText);
  }
  return {};
}

Result<std::optional<std::string>> query_schema_version(sqlite::Connection& connection) {
  return connection.query_optional<std::string>("SELECT value FROM meta WHERE key='schema_version'");
}

}  // namespace vurn::storage
