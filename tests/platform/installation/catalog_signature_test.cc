/*
 * Runs the catalog and detached signature checks on real files: a signer writes a catalog or
 * signature to disk, and the verifier's answer is reduced to one string, compared with either the
 * signer's fingerprint or an exact error text. The signers live for the whole suite, while each
 * test gets its own home and member files. Trust is state of that home: the constructor trusts one
 * signer, and trusting another later takes its place for the checks that follow. Checks read what
 * is on disk at that moment, so signing, editing and trusting must happen in the order written.
 */
#include "platform/installation/catalog_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files/unique_fd.h"
#include "platform/installation/package_verification.h"
#include "support/fresh_home.h"
#include "support/package_fixture.h"
#include "support/test_signer.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::FreshHome;
using vurn::testing::read_file;
using vurn::testing::TestSigner;
using vurn::testing::write_file;

// One text covers several causes here (unlisted member, foreign authority, wrong certificate
// purpose, malformed or altered catalog), so a failing case is told apart by its name and not by
// the message.
constexpr const char* kUntrusted =
    "Catalog trust/member verification failed; put its signing authority in the system trust store or SSL_CERT_FILE "
    "and inspect the signed package";

// On success a string result yields its own value, so a test can compare the fingerprint directly;
// other payloads yield "ok". The constexpr branch is needed because returning *r would not compile
// for a payload such as a verified manifest.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error().message();
  if constexpr (std::is_same_v<T, std::string>) return *r;
  return "ok";
}

// Signers made once for the suite: the trusted one, one of another
// authority, one whose certificate is for servers only, one digesting with
// SHA-1.
class CatalogSignatureTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The directory is resolved with canonical first, so the
  // signers' paths contain no symbolic links even if the temporary directory is reached through
  // one.
  static void SetUpTestSuite() {
    dir_ = new vurn::testing::TempDir();
    const std::string base = fs::canonical(dir_->path()).string();
    trusted_ = new TestSigner(base + "/trusted");
    other_ = new TestSigner(base + "/other");
    server_ = new TestSigner(base + "/server", "serverAuth");
    sha1_ = new TestSigner(base + "/sha1", "codeSigning", "sha1");
  }
  // The signers are deleted before the directory, because their own paths lie inside it.
  static void TearDownTestSuite() {
    for (TestSigner* s : {trusted_, other_, server_, sha1_}) delete s;
    delete dir_;
  }
  // Runs for each test, so a change of trust or an edited member in one test does not carry over
  // to the next. Only "member" is meant to appear in catalogs; "stranger" exists on disk so that
  // its refusal is about the listing and not about an absent file.
  CatalogSignatureTest() {
    trusted_->trust(home_);
    files_ = home_.outside("files");
    fs::create_directories(files_);
    write_file(files_ + "/member", "member bytes");
    write_file(files_ + "/stranger", "not listed");
  }
  // Checks against the one fixed catalog path, so the catalog for the current case must be written
  // before the call. With the offset moved to 3, a verifier that hashed from the current position
  // would see "ber bytes" instead of "member bytes", and the listed member would fail.
  std::string verify(const std::string& member) const {
    UniqueFd fd(::open(member.c_str(), O_RDONLY | O_CLOEXEC));
    // Read from its start whatever the caller's position.
    (void)::lseek(fd.get(), 3, SEEK_SET);
    return outcome(verify_catalog_signature(files_ + "/catalog", member, fd.get()));
  }

  static inline vurn::testing::TempDir* dir_ = nullptr;
  static inline TestSigner* trusted_ = nullptr;
  static inline TestSigner* other_ = nullptr;
  static inline TestSigner* server_ = nullptr;
  static inline TestSigner* sha1_ = nullptr;
  FreshHome home_;
  std::string files_;
};

TEST_F(CatalogSignatureTest, TheSignerOfAListedMemberOrTheTextOfTheFailure) {
  for (TestSigner* s : {trusted_, other_, server_, sha1_}) ASSERT_TRUE(s->ok());
  const std::string line = TestSigner::catalog_line(files_ + "/member", "member");
  // Forty hex digits are 160 bits, the length of a SHA-1 digest. The expected error names the hash
  // kind although this digest does not belong to the file either.
  const std::string sha1_tag = std::string(40, 'A') + " member\n";
  // The first case puts an entry with another name ahead of the member's, so the right entry is
  // not simply the first one. In the last case the member's entry is correct, yet one malformed
  // line after it makes the whole catalog refused.
  const struct {
    const char* name;
    const TestSigner* signer;
    std::string content;
    std::string member;
    std::string expected;
  } cases[] = {
      {"listed", trusted_, "0000000000000000000000000000000000000000000000000000000000000000 x\n" + line, "member",
       trusted_->fingerprint()},
      {"not listed", trusted_, line, "stranger", kUntrusted},
      {"untrusted authority", other_, line, "member", kUntrusted},
      {"certificate not for code signing", server_, line, "member", kUntrusted},
      {"SHA-1 signature", sha1_, line, "member", "Catalog member must use a SHA-256 hash"},
      {"SHA-1 member tag", trusted_, sha1_tag, "member", "Catalog member must use a SHA-256 hash"},
      {"a line that is no tag", trusted_, line + "member\n", "member", kUntrusted},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.signer->sign_catalog(c.content, files_ + "/catalog")) << c.name;
    EXPECT_EQ(verify(files_ + "/" + c.member), c.expected) << c.name;
  }

  // The signed content changed after signing: the signature no longer holds.
  ASSERT_TRUE(trusted_->sign_catalog(line, files_ + "/catalog"));
  std::string der = read_file(files_ + "/catalog");
  // The listed text sits verbatim inside the encoded catalog, so its first 16 characters locate
  // the signed content.
  const std::size_t at = der.find(line.substr(0, 16));
  ASSERT_NE(at, std::string::npos);
  // The replacement differs whatever the byte was: 'A' becomes 'B', and anything else, say '3',
  // becomes 'A'. The length stays the same, so the encoding's length fields still fit and only the
  // content has changed.
  der[at] = der[at] == 'A' ? 'B' : 'A';
  write_file(files_ + "/catalog", der);
  EXPECT_EQ(verify(files_ + "/member"), kUntrusted);
  write_file(files_ + "/catalog", "not a catalog");
  EXPECT_EQ(verify(files_ + "/member"), kUntrusted);

  // Without the authority among the trusted ones nothing verifies.
  ASSERT_TRUE(trusted_->sign_catalog(line, files_ + "/catalog"));
  // Shows that this very catalog verifies before the trusted authority is swapped; otherwise the
  // refusal after the swap could have another cause.
  EXPECT_EQ(verify(files_ + "/member"), trusted_->fingerprint());
  other_->trust(home_);
  EXPECT_EQ(verify(files_ + "/member"), kUntrusted);
  trusted_->trust(home_);

  UniqueFd fd(::open((files_ + "/member").c_str(), O_RDONLY | O_CLOEXEC));
  // The explicit length 7 keeps the zero byte and the "mber" after it; without it the string would
  // end at "me". The descriptor refers to a real member, so the path alone causes the refusal.
  EXPECT_EQ(outcome(verify_catalog_signature(files_ + "/catalog", std::string("me\0mber", 7), fd.get())),
            "Invalid catalog member path");
}

// Goes through four states of one file: unsigned, signed, edited after signing, and signed again
// by an authority this home does not trust. The last shows that a signature matching the bytes is
// not enough.
TEST_F(CatalogSignatureTest, ADetachedSignatureNamesItsSignerAndNothingElse) {
  const std::string file = files_ + "/member";
  // Opens the file anew on each call, so each check sees the content and signature as the step
  // before left them.
  auto check = [&] {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return outcome(verify_embedded_signature(file, fd.get()));
  };
  const std::string refused = "Embedded executable/package signature is not trusted";
  EXPECT_EQ(check(), refused);  // no signature beside it
  ASSERT_TRUE(trusted_->sign_detached(file));
  EXPECT_EQ(check(), trusted_->fingerprint());
  write_file(file, "member bytes!");
  EXPECT_EQ(check(), refused);
  ASSERT_TRUE(other_->sign_detached(file));
  EXPECT_EQ(check(), refused);
}

// A development package that declares a signer needs its catalog: every
// member is checked against it and the signer against the declared one.
TEST_F(CatalogSignatureTest, ASignedPackageVerifiesEveryMemberAgainstItsCatalog) {
  const std::string root = home_.outside("package");
  fs::create_directories(root);
  const std::string programs = home_.outside("programs");
  fs::create_directories(programs);
  vurn::testing::make_development_package(root, vurn::testing::stand_in_programs(programs));
  auto manifest = vurn::testing::development_manifest(root);
  // The manifest is itself a catalog member, so the signer must be written into it before signing;
  // changing it afterwards would break its listed digest.
  manifest.signer_sha256 = trusted_->fingerprint();
  vurn::testing::write_manifest(root, manifest);
  std::vector<std::string> members{"service-package.json"};
  for (const auto& [name, entry] : manifest.files) members.push_back(name);

  ASSERT_TRUE(trusted_->sign_package(root, members));
  auto verified = verify_package_manifest(root, true);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->signer_sha256, trusted_->fingerprint());
  EXPECT_EQ(verified->catalog_sha256, vurn::testing::file_sha256(root + "/service-package.cat"));
  // A verified signature does not turn a development package into a production one.
  EXPECT_FALSE(verified->production);

  // Drops one member from the catalog while the file and its manifest entry stay, then puts it
  // back so that the next signing covers the full list.
  const std::string last = members.back();
  members.pop_back();
  ASSERT_TRUE(trusted_->sign_package(root, members));
  EXPECT_EQ(outcome(verify_package_manifest(root, true)), kUntrusted);  // a member missing from the catalog
  members.push_back(last);
  ASSERT_TRUE(other_->sign_package(root, members));
  // The other authority must be trusted here. Otherwise the catalog would already fail with the
  // general trust text, and the comparison with the declared signer would not be what is tested.
  other_->trust(home_);
  EXPECT_EQ(outcome(verify_package_manifest(root, true)), "Package catalog signer differs from its declared identity");
}

}  // namespace
}  // namespace vurn::platform::installation
