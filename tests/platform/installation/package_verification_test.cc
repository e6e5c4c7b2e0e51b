/*
 * Checks that a sealed package folder verifies, and that damaging it in a particular way yields a
 * particular error text. The tests change a development package on disk and run the verification
 * on it again. Some changes leave the manifest stale, so the inventory comparison fails; others
 * reseal afterwards, so the manifest fits and a later check has to object. The folder is shared
 * state, so the table test rebuilds it before each case.
 */
#include "platform/installation/package_verification.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "domain/installation_contract.h"
#include "domain/operation/fingerprint.h"
#include "platform/installation/runtime_role.h"
#include "support/installation_test.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using domain::json::Value;
using vurn::testing::InstallationTest;
using vurn::testing::message;
using vurn::testing::read_file;
using vurn::testing::write_file;

// A development package of stand-in programs, sealed.
class PackageVerificationTest : public InstallationTest {
 protected:
  // The package lies under base(), which comes from the parent fixture, so the parent's setup runs
  // first.
  void SetUp() override {
    InstallationTest::SetUp();
    make_stand_in_package(root());
  }
  std::string root() const { return base() + "/package"; }
  Result<VerifiedPackage> verify(bool allow_development = true) const {
    return verify_package_manifest(root(), allow_development);
  }
  // Writes the manifest anew from the files as they now stand. Without it after a deliberate edit,
  // the digest comparison would fail first and hide the check under test.
  std::string reseal() const { return vurn::testing::reseal_package(root()); }
};

TEST_F(PackageVerificationTest, ASealedDevelopmentPackageVerifies) {
  auto verified = verify();
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->manifest_sha256, vurn::testing::file_sha256(root() + "/service-package.json"));
  EXPECT_EQ(verified->catalog_sha256, "");
  EXPECT_FALSE(verified->signer_sha256);
  EXPECT_FALSE(verified->production);
  EXPECT_EQ(verified->manifest.files.size(), 7u);
  EXPECT_EQ(message(verify(false)), "Windows installation contract is unsupported");
}

TEST_F(PackageVerificationTest, EachBreakOfTheSealHasItsSentence) {
  const std::string differ = "Package files differ from the sealed inventory";
  const std::string mismatch = "Package file digest/size mismatch";
  const std::string role = "Runtime role/build does not match the sealed package";
  // A failed ASSERT returns from this lambda only, so the case would still go on to its reseal
  // with the file unchanged, and the test is marked as failed.
  auto set_role = [this](const std::string& name, const std::function<void(Value&)>& change) {
    auto record = read_runtime_record(read_file(root() + "/" + name));
    ASSERT_TRUE(record);
    change(record->identity);
    write_file(root() + "/" + name, domain::json::to_text(*record));
  };
  const struct {
    const char* name;
    std::function<void()> brk;
    std::string error;
  } cases[] = {
      {"one byte changed",
       [&] {
         std::string text = read_file(root() + "/resources/MODEL_LICENSES.md");
         // The length stays the same, so the digest and not the size has to give the change away.
         text[0] = 'X';
         write_file(root() + "/resources/MODEL_LICENSES.md", text);
       },
       mismatch},
      {"a byte added", [&] { write_file(root() + "/vurn", read_file(root() + "/vurn") + "\n"); }, mismatch},
      {"an extra file", [&] { write_file(root() + "/resources/extra.txt", "x"); }, differ},
      {"an extra file deep down",
       [&] {
         fs::create_directories(root() + "/a/b/c");
         write_file(root() + "/a/b/c/d", "x");
       },
       differ},
      {"a listed file missing", [&] { fs::remove(root() + "/vurn"); }, differ},
      {"a stray catalog", [&] { write_file(root() + "/service-package.cat", "x"); }, differ},
      {"a symbolic link", [&] { fs::create_symlink("vurn", root() + "/link"); },
       "Package path type or alias is invalid"},
      {"a folder 13 levels deep",
       [&] {
         std::string deep = root();
         // These folders hold no file, so the depth itself is refused; an empty folder nearer the
         // root passes at the end of this test.
         for (int i = 0; i < 13; ++i) deep += "/d";
         fs::create_directories(deep);
       },
       "Package nesting exceeds its bound"},
      {"a hard-linked file", [&] { fs::create_hard_link(root() + "/vurn", base() + "/outside"); },
       "Unsafe package file identity"},
      {"a role file of another build, resealed",
       [&] {
         set_role("vurn.runtime.json", [](Value& v) { v.set("build_id", Value("other")); });
         reseal();
       },
       role},
      {"a production role file in a development package, resealed",
       [&] {
         set_role("vurn-service.runtime.json", [](Value& v) { v.set("installation_contract", Value(1)); });
         reseal();
       },
       role},
      {"a client role file without frontend_embedded, resealed",
       [&] {
         set_role("vurn-desktop.runtime.json", [](Value& v) { v.as_object().erase("frontend_embedded"); });
         reseal();
       },
       role},
      {"a role file naming another digest, resealed",
       [&] {
         // The new manifest accepts these bytes, but the role file beside the program still names
         // the digest of the old ones.
         write_file(root() + "/vurn", "#!/bin/sh\nexit 2\n");
         reseal();
       },
       role},
      {"a role file with a fourth member, resealed",
       [&] {
         const std::string text = read_file(root() + "/vurn.runtime.json");
         // Drops the closing brace and adds a member, so {"a":1} becomes {"a":1,"x":1}. This needs
         // the file to end in the brace with no newline after it.
         write_file(root() + "/vurn.runtime.json", text.substr(0, text.size() - 1) + ",\"x\":1}");
         reseal();
       },
       "Invalid runtime role metadata"},
      {"a declared signer with a catalog that is no signed data",
       [&] {
         // The manifest is edited in memory and written last, because the signer has to be
         // declared in it. With a signer declared, the catalog is no longer a stray file and its
         // content gets examined.
         auto m = vurn::testing::development_manifest(root());
         m.signer_sha256 = std::string(64, 'b');
         write_file(root() + "/service-package.cat", "catalog");
         m.files.erase("service-package.cat");
         vurn::testing::write_manifest(root(), m);
       },
       "Catalog trust/member verification failed; put its signing authority in the system trust store or "
       "SSL_CERT_FILE and inspect the signed package"},
      {"a manifest with a byte-order mark",
       [&] { write_file(root() + "/service-package.json", "\xEF\xBB\xBF" + read_file(root() + "/service-package.json")); },
       "Invalid Windows package manifest"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root());
    // The hard link lies beside the package, so clearing root() does not remove it.
    fs::remove(base() + "/outside");
    SetUp();
    c.brk();
    EXPECT_EQ(message(verify()), c.error) << c.name;
  }

  // An empty extra folder passes.
  fs::remove_all(root());
  SetUp();
  fs::create_directories(root() + "/resources/empty");
  EXPECT_EQ(message(verify()), "ok");
}

TEST_F(PackageVerificationTest, ARootReachedThroughALinkIsRefused) {
  // The link leads to an intact package, so the refusal can come only from how the root was
  // reached.
  fs::create_directory_symlink(root(), base() + "/alias");
  EXPECT_EQ(message(verify_package_manifest(base() + "/alias", true)), "Package root must not follow aliases");
}

// A file written again and again with its own bytes and its modification
// time put back: only its change time tells, and the verification sees it.
TEST_F(PackageVerificationTest, AFileRewrittenInPlaceDuringTheInspectionIsCaught) {
  const std::string big = root() + "/resources/big.bin";
  // The size makes hashing last long enough for the writer to strike during it, and the reseal
  // lists the file so that it would otherwise pass.
  write_file(big, std::string(8 * 1024 * 1024, 'z'));
  reseal();
  const std::string bytes = read_file(big);
  struct stat st {};
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(big.c_str(), O_WRONLY);
      if (fd < 0) continue;
      (void)!::pwrite(fd, bytes.data(), 4096, 0);
      ::close(fd);
      // utimensat can put back the access and modification times, but the kernel sets the change
      // time itself on such a call.
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, big.c_str(), times, 0);
    }
  });
  auto verified = verify();
  // Must come before join(), since the writer loops until it sees the flag.
  done = true;
  writer.join();
  const std::string error = message(verified);
  EXPECT_TRUE(error == "Package changed during inspection" || error == "Package changed during hashing") << error;
}

}  // namespace
}  // namespace vurn::platform::installation
