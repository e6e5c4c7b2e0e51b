/*
 * Checks CMS signatures with OpenSSL and answers with the fingerprint of the signing certificate.
 * Both entry points read a bounded signature file, parse it, demand signed data with SHA-256
 * digests, verify the signature over the content and then hand the CMS to trusted_signer for the
 * certificate chain. They differ in where the content comes from: a catalog carries its own, which
 * must then list the member's hash, while an embedded signature is detached and covers the bytes
 * of the given descriptor. CMS_verify has to run before trusted_signer, since it is what attaches
 * the signers' certificates that trusted_signer reads.
 */
#include "platform/installation/catalog_signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "domain/operation/fingerprint.h"
#include "platform/files/unique_fd.h"
#include "platform/installation/package_files.h"

namespace vurn::platform::installation {
namespace {

constexpr const char* kCatalogUntrusted =
    "Catalog trust/member verification failed; put its signing authority in the system trust store or SSL_CERT_FILE "
    "and inspect the signed package";
constexpr const char* kEmbeddedUntrusted = "Embedded executable/package signature is not trusted";
constexpr std::size_t kPathBound = 32760;
// 16 MiB, which also keeps the size within the int that BIO_new_mem_buf takes.
constexpr std::size_t kSignatureBound = 16u * 1024 * 1024;
constexpr int kChainBound = 1024;
constexpr int kCertificateBound = 1048576;

struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
// For a stack from a get1 call, which holds a reference on each certificate: the certificates are
// released together with the stack.
struct CertsFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
// For a stack from CMS_get0_signers: the stack is the caller's but its certificates still belong
// to the CMS. Freeing them here would release them twice.
struct SignersFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

bool path_convertible(std::string_view path) {
  return path.find('\0') == std::string_view::npos && path.size() <= kPathBound;
}

// A plain file of at most kSignatureBound bytes, no link followed.
std::optional<std::string> read_signature_file(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is then checked
  // on the descriptor, so the file judged is the file read.
  const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) return std::nullopt;
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = read_held_file(fd.get(), kSignatureBound);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Cms parse_cms(const std::string& der) {
  // The BIO reads straight from `der` without copying it, so the string must live until parsing is
  // done. A null answer covers both a failed allocation and bytes that are no CMS.
  Bio in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  if (!in) return nullptr;
  return Cms(d2i_CMS_bio(in.get(), nullptr));
}

// Every signer digests with SHA-256.
bool signed_with_sha256(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  // Without a signer the loop below would have nothing to refuse and would answer true.
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) < 1) return false;
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, nullptr, &digest, nullptr);
    const ASN1_OBJECT* algorithm = nullptr;
    if (digest != nullptr) X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
    // One signer with another digest refuses the whole message, even if the others use SHA-256.
    if (algorithm == nullptr || OBJ_obj2nid(algorithm) != NID_sha256) return false;
  }
  return true;
}

// The chain of the first signer's certificate up to a trusted root of the
// default locations, its fitness for code signing, and its fingerprint.
// `untrusted` is the text for a chain that does not verify.
Result<std::string> trusted_signer(CMS_ContentInfo* cms, const char* untrusted) {
  if (CMS_get0_SignerInfos(cms) == nullptr || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) < 1) {
    return fail("Verified catalog signer data unavailable");
  }
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms));
  if (!signers || sk_X509_num(signers.get()) < 1 || sk_X509_value(signers.get(), 0) == nullptr) {
    return fail("Verified catalog signer unavailable");
  }
  // With several signers, the first one alone decides the trust and the fingerprint.
  X509* leaf = sk_X509_value(signers.get(), 0);
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) return fail(untrusted);
  // The certificates carried in the message only help to build the chain; trust comes from
  // `store`. The context declared next refers to both, and being declared last it is freed first.
  std::unique_ptr<STACK_OF(X509), CertsFree> carried(CMS_get1_certs(cms));
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, carried.get()) != 1) return fail(untrusted);
  // No revocation flags: nothing is fetched, as the local caches decide.
  if (X509_verify_cert(context.get()) != 1) return fail(untrusted);
  // A certificate that names its uses must name code signing.
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0) {
    // A leaf without the extended key usage extension passes; one that has it but lists, say, only
    // server authentication ends here.
    return fail(untrusted);
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  if (chain == nullptr || sk_X509_num(chain) < 1 || sk_X509_num(chain) > kChainBound) {
    return fail("Invalid catalog signer chain");
  }
  // Entry 0 of a verified chain is the leaf itself, so the fingerprint names the signer and not
  // its authority. The chain belongs to the context and is not freed here.
  X509* first = sk_X509_value(chain, 0);
  if (first == nullptr) return fail("Catalog signing certificate unavailable");
  unsigned char* der = nullptr;
  // With a null `der`, i2d_X509 allocates the buffer, so each path below has to release it with
  // OPENSSL_free, which accepts null. A failure shows as a length below 1.
  const int length = i2d_X509(first, &der);
  if (length < 1 || length > kCertificateBound || der == nullptr) {
    OPENSSL_free(der);
    return fail("Invalid catalog signing certificate");
  }
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return domain::operation::sha256_hex(bytes);
}

// The member tags of the catalog's signed content; absent when a line is
// not a 64-digit upper-case tag, a space and a name.
std::optional<std::vector<std::string>> catalog_tags(std::string_view content, bool& not_sha256) {
  std::vector<std::string> tags;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    // The last line needs its newline too. Empty content gives an empty list, which then matches
    // no member.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space + 1 >= line.size()) return std::nullopt;
    const std::string_view tag = line.substr(0, space);
    for (char c : tag) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
    }
    // Reached with upper-case hexadecimal digits only, so a wrong length points to another hash: a
    // 40-digit tag sets the flag and gets the SHA-256 message, while a tag with a lower-case
    // letter has already failed as malformed. Either way one bad line refuses the whole catalog,
    // whichever member is asked for.
    if (tag.size() != 64) {
      not_sha256 = true;
      return std::nullopt;
    }
    tags.emplace_back(tag);
  }
  return tags;
}

Result<std::string> member_digest(int fd) {
  // The offset belongs to the open file, so earlier reads by the caller would otherwise cut the
  // start off the hashed bytes. It is not restored afterwards.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail("Cannot rewind catalog member");
  auto digest = digest_stream(fd, kPackageFileBound);
  if (!digest) return fail("Cannot hash catalog member");
  return std::move(digest->sha256);
}

}  // namespace

std::string catalog_member_tag(std::string_view sha256_hex) {
  std::string tag(sha256_hex);
  for (char& c : tag) {
    // For example "0af3" becomes "0AF3"; digits stay. The comparison with the listed tags is
    // exact, so a lower-case hash would never match.
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return tag;
}

Result<std::string> verify_catalog_signature(std::string_view catalog_path, std::string_view member_path,
                                             int member_fd) {
  std::unique_ptr<EVP_MD, MdFree> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  if (!sha256) return fail("SHA-256 catalog context unavailable");
  // The member is recognised by the bytes of `member_fd`; its path is checked for form and not
  // opened.
  if (!path_convertible(catalog_path) || !path_convertible(member_path)) return fail("Invalid catalog member path");
  auto der = read_signature_file(std::string(catalog_path));
  if (!der) return fail(kCatalogUntrusted);
  Cms cms = parse_cms(*der);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return fail(kCatalogUntrusted);
  if (!signed_with_sha256(cms.get())) return fail("Catalog member must use a SHA-256 hash");
  auto digest = member_digest(member_fd);
  if (!digest) return std::unexpected(digest.error());

  Bio content(BIO_new(BIO_s_mem()));
  if (!content) return fail(kCatalogUntrusted);
  // The signature over the content; the signer's chain is checked below
  // for code signing, which the mail-signing default of CMS would refuse.
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return fail(kCatalogUntrusted);
  }
  auto signer = trusted_signer(cms.get(), kCatalogUntrusted);
  if (!signer) return signer;
  char* data = nullptr;
  // `data` points into the BIO's own memory, so `content` must outlive the parsing; the tags are
  // copies. A size of 0 or less is read as empty content.
  const long size = BIO_get_mem_data(content.get(), &data);
  bool not_sha256 = false;
  auto tags = catalog_tags(std::string_view(data, size > 0 ? static_cast<std::size_t>(size) : 0), not_sha256);
  if (!tags) return fail(not_sha256 ? "Catalog member must use a SHA-256 hash" : kCatalogUntrusted);
  const std::string tag = catalog_member_tag(*digest);
  for (const std::string& listed : *tags) {
    if (listed == tag) return signer;
  }
  return fail(kCatalogUntrusted);
}

Result<std::string> verify_embedded_signature(std::string_view path, int fd) {
  if (!path_convertible(path)) return fail("Invalid catalog member path");
  auto der = read_signature_file(std::string(path) + std::string(kDetachedSignatureSuffix));
  if (!der) return fail(kEmbeddedUntrusted);
  Cms cms = parse_cms(*der);
  // The signature must be detached: content inside the CMS would say nothing about the file behind
  // `fd`.
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get()) ||
      !signed_with_sha256(cms.get())) {
    return fail(kEmbeddedUntrusted);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(kEmbeddedUntrusted);
  auto bytes = read_held_file(fd, static_cast<std::size_t>(kPackageFileBound));
  if (!bytes) return fail(kEmbeddedUntrusted);
  // This BIO too is a view, so `bytes` has to stay alive through CMS_verify. The content is passed
  // in and no output is asked for, as the caller already has the file.
  Bio signed_bytes(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
  if (!signed_bytes ||
      CMS_verify(cms.get(), nullptr, nullptr, signed_bytes.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) !=
          1) {
    return fail(kEmbeddedUntrusted);
  }
  return trusted_signer(cms.get(), kEmbeddedUntrusted);
}

}  // namespace vurn::platform::installation
