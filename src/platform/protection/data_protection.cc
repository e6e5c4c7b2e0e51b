#include "platform/protection/data_protection.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/files/local_data_home.h"
#include "platform/private_files/private_file.h"
#include "platform/private_files/private_root.h"
#include "platform/protection/secure_wipe.h"

namespace vurn::platform {
namespace {

constexpr const char* kUnavailable = "Credential protection unavailable; detail redacted";
constexpr const char* kDamaged = "Protected credential is damaged: it is not in this system's protected form";
constexpr std::string_view kKeyFile = "protection.key";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Blob: magic, 2-byte big-endian description length, description, nonce,
// ciphertext, tag. Everything before the nonce is authenticated data.
constexpr std::string_view kMagic = "VDP\x01";
constexpr std::size_t kMaxDescription = 0xFFFF;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

auto bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
auto bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// Authenticated header of a blob.
std::string blob_header(std::string_view description) {
  std::string header(kMagic);
  header += static_cast<char>(description.size() >> 8);
  header += static_cast<char>(description.size() & 0xFF);
  header += description;
  return header;
}

// Without its key nothing protected with it can be read; the file is named
// so that the user can look for it (a changed XDG_DATA_HOME, a folder left
// behind in a move).
Error key_missing(const std::string& path) {
  return Error("Credential protection key file at " + path +
               " is missing; credentials protected with it cannot be read");
}

// A key file that cannot serve: its path and what is wrong with it, never
// anything of its content.
Error key_unusable(const std::string& path, std::string_view what) {
  return Error("Credential protection key file at " + path + " " + std::string(what) +
               "; credentials protected with it cannot be read");
}

bool entry_missing(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

Result<DataProtection> DataProtection::for_current_user() {
  auto base = local_data_home();
  if (!base) return fail(kUnavailable);
  return DataProtection(*base + "/vurn");
}

Result<std::string> DataProtection::load_key(bool create) const {
  const std::string named = key_directory_ + "/" + std::string(kKeyFile);
  if (!create && entry_missing(named)) return std::unexpected(key_missing(named));
  // The key directory is a private root of its own.
  auto directory = register_private_root(key_directory_);
  if (!directory) return fail(kUnavailable);
  const std::string path = *directory + "/" + std::string(kKeyFile);
  if (create && !create_private_directory(*directory)) return fail(kUnavailable);
  // Two attempts: a concurrent first use may publish its key between our read
  // and our write, and then that key is the one to use.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // One byte past the key's size tells a longer file from a key.
    auto existing = read_private_file_in(path, kKeyBytes + 1);
    if (!existing) return std::unexpected(key_unusable(named, "cannot be read (" + existing.error().message() + ")"));
    if (*existing) {
      if ((*existing)->size() != kKeyBytes) {
        secure_wipe(**existing);
        return std::unexpected(key_unusable(named, "is damaged (it must hold 32 bytes)"));
      }
      return std::move(**existing);
    }
    // A missing key while unprotecting means another key directory (a changed
    // XDG_DATA_HOME, say); a new key would only fork the user's secrets.
    if (!create) return std::unexpected(key_missing(named));
    std::string key(kKeyBytes, '\0');
    if (RAND_bytes(bytes_of(key), static_cast<int>(key.size())) != 1) {
      secure_wipe(key);
      return fail(kUnavailable);
    }
    if (write_private_file(path, key, std::nullopt)) return key;
    secure_wipe(key);
  }
  return fail(kUnavailable);
}

Result<std::string> DataProtection::protect(std::string_view plaintext,
                                            std::string_view description) const {
  if (description.size() > kMaxDescription || plaintext.size() > (1u << 30)) {
    return fail(kUnavailable);
  }
  auto key = load_key(true);
  if (!key) return std::unexpected(key.error());
  WipeOnExit wipe_key(*key);

  std::string blob = blob_header(description);
  const std::size_t header_size = blob.size();
  blob.resize(header_size + kNonceBytes + plaintext.size() + kTagBytes);
  unsigned char* nonce = bytes_of(blob) + header_size;
  unsigned char* cipher = nonce + kNonceBytes;
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return fail(kUnavailable);

  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(*key), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(blob),
                        static_cast<int>(header_size)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipher, &length, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          cipher + plaintext.size()) == 1;
  if (!ok) return fail(kUnavailable);
  return blob;
}

Result<std::string> DataProtection::unprotect(std::string_view blob) const {
  if (blob.size() < kMagic.size() + 2 || !blob.starts_with(kMagic)) return fail(kDamaged);
  const std::size_t description_size =
      static_cast<std::size_t>(static_cast<unsigned char>(blob[kMagic.size()])) << 8 |
      static_cast<unsigned char>(blob[kMagic.size() + 1]);
  const std::size_t header_size = kMagic.size() + 2 + description_size;
  if (blob.size() < header_size + kNonceBytes + kTagBytes) return fail(kDamaged);
  const std::size_t cipher_size = blob.size() - header_size - kNonceBytes - kTagBytes;
  const unsigned char* nonce = bytes_of(blob) + header_size;
  const unsigned char* cipher = nonce + kNonceBytes;
  // OpenSSL takes the expected tag through a non-const pointer.
  std::array<unsigned char, kTagBytes> tag{};
  std::copy_n(cipher + cipher_size, kTagBytes, tag.begin());

  auto key = load_key(false);
  if (!key) return std::unexpected(key.error());
  WipeOnExit wipe_key(*key);

  std::string plaintext(cipher_size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int final_length = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(*key), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(blob),
                        static_cast<int>(header_size)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes_of(plaintext), &length, cipher,
                        static_cast<int>(cipher_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plaintext) + length, &final_length) == 1;
  if (!ok) {
    secure_wipe(plaintext);
    // GCM cannot tell a key other than the one used from altered bytes.
    return std::unexpected(
        Error("Credential protection key file at " + key_directory_ + "/" + std::string(kKeyFile) +
              " does not open this credential: it was protected with another key, or its bytes are damaged"));
  }
  return plaintext;
}

Result<std::string> dpapi_protect(const DataProtection& protection, std::string_view bytes,
                                  ProtectionMode mode, std::size_t bound) {
  if (bytes.empty() || bytes.size() > bound) return fail("Invalid protected credential size");
  auto result = mode == ProtectionMode::protect
                    ? protection.protect(bytes, kProtectionDescription)
                    : protection.unprotect(bytes);
  // A key that is missing, damaged or another is named by its file.
  if (!result) return std::unexpected(result.error());
  if (result->empty() || result->size() > bound) {
    secure_wipe(*result);
    return fail(kUnavailable);
  }
  return result;
}

}  // namespace vurn::platform
