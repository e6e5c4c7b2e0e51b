/*
 * Hashes database files in two stages: a file's content is streamed through SHA-256 into hex text,
 * then the names and their parts are joined into one string that is hashed again.
 * hash_database_files relies on hash_backup_file for a file that is present, and the first error
 * ends the whole digest, so no partial result comes back. No state is kept between calls.
 */
#include "storage/database/files_digest.h"

#include "platform/private_files/private_entry.h"
#include "platform/private_files/private_file.h"
#include "storage/database/recovery_path.h"
#include "storage/config/sha256_hex.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace vurn::storage {
namespace {

constexpr std::size_t kBlockSize = 65536;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Writes two digits per byte, high half first: 0xa7 shifts to 10 and masks to 7, giving "a7", so a
// 32-byte digest becomes 64 characters.
std::string hex(const unsigned char* bytes, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

Result<std::string> hash_backup_file(const std::filesystem::path& path) {
  if (auto ok = check_private_recovery_path(path, false); !ok) return std::unexpected(ok.error());
  auto dir = platform::PrivateDirectory::open(path.parent_path().native());
  if (!dir) return fail(kCannotReadBackupText);
  auto file = platform::open_private_entry_for_read(*dir, path.filename().native());
  // The open can succeed and still hold no file, so both levels are tested before the descriptor
  // is taken.
  if (!file || !*file) return fail(kCannotReadBackupText);
  const int fd = (*file)->get();
  // The path was checked above; the open file must still be that kind of file.
  if (auto ok = platform::check_private_file_identity(fd, false); !ok) return std::unexpected(ok.error());

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail(kCannotHashBackupText);
  }
  std::array<char, kBlockSize> block{};
  while (true) {
    auto read = platform::read_private_block(fd, block);
    if (!read) return fail(kCannotHashBackupText);
    if (*read == 0) break;
    // Only the bytes just read are hashed, so what an earlier read left further along in the block
    // never counts.
    if (EVP_DigestUpdate(context.get(), block.data(), *read) != 1) return fail(kCannotHashBackupText);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) return fail(kCannotHashBackupText);
  return hex(digest.data(), size);
}

Result<std::string> hash_database_files(const std::filesystem::path& directory) {
  std::string outer;
  // Order and spelling both enter the digest, so changing either would break comparison with
  // recorded ones. Without a log file the joined string ends in "vurn.sqlite-walmissing".
  for (const char* name : {"vurn.sqlite", "vurn.sqlite-wal"}) {
    outer += name;
    const std::filesystem::path path = directory / name;
    if (!platform::private_entry_exists(path.native())) {
      outer += "missing";
      continue;
    }
    auto part = hash_backup_file(path);
    if (!part) return std::unexpected(part.error());
    outer += *part;
  }
  return sha256_hex(outer);
}

}  // namespace vurn::storage
