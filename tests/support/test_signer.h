#pragma once
// TestSigner: a throwaway certificate authority and a code-signing leaf made
// with the `openssl` command in a folder of the test, and the signatures a
// package builder makes with them: a package catalog (a DER CMS signed list
// of member tags and names) and detached signatures. trust() points
// OpenSSL's default trust locations of this process at the authority.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/operation/fingerprint.h"
#include "support/fresh_home.h"
#include "support/temp_dir.h"

namespace vurn::testing {

class TestSigner {
 public:
  // `uses`: the leaf's extendedKeyUsage; `digest`: the signature's digest.
  explicit TestSigner(std::string dir, std::string uses = "codeSigning", std::string digest = "sha256")
      : dir_(std::move(dir)), digest_(std::move(digest)) {
    std::filesystem::create_directories(dir_);
    write_file(dir_ + "/leaf.ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=" +
                                       uses + "\n");
    ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
              "-subj /CN=VURN-Test-CA -days 2 -addext basicConstraints=critical,CA:TRUE "
              "-addext keyUsage=critical,keyCertSign") &&
          run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key -out signer.csr "
              "-subj /CN=VURN-Test-Signer") &&
          run("openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
              "-extfile leaf.ext -out signer.pem") &&
          run("openssl x509 -in signer.pem -outform DER -out signer.der");
  }

  bool ok() const { return ok_; }
  std::string ca() const { return dir_ + "/ca.pem"; }
  std::string key() const { return dir_ + "/signer.key"; }
  std::string certificate() const { return dir_ + "/signer.pem"; }
  // SHA-256 of the leaf's DER, lower-case hexadecimal.
  std::string fingerprint() const { return domain::operation::sha256_hex(read_file(dir_ + "/signer.der")); }

  // OpenSSL's default trust file of this process is the authority.
  void trust(FreshHome& home) const {
    home.set("SSL_CERT_FILE", ca());
    home.set("SSL_CERT_DIR", dir_ + "/no-such-dir");
  }

  // Signs `content` (lines of the catalog) into `out`.
  bool sign_catalog(const std::string& content, const std::string& out) const {
    write_file(dir_ + "/catalog.txt", content);
    return run("openssl cms -sign -binary -nodetach -outform DER -md " + digest_ + " -signer signer.pem -inkey "
               "signer.key -in catalog.txt -out '" + out + "'");
  }
  // The catalog line of a file.
  static std::string catalog_line(const std::string& path, const std::string& name) {
    std::string tag = domain::operation::sha256_hex(read_file(path));
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return tag + " " + name + "\n";
  }
  // Signs the catalog of `names` under `root`.
  bool sign_package(const std::string& root, const std::vector<std::string>& names) const {
    std::string content;
    for (const std::string& name : names) content += catalog_line(root + "/" + name, name);
    return sign_catalog(content, root + "/service-package.cat");
  }
  // The detached signature of `path` in `path` + ".p7s".
  bool sign_detached(const std::string& path) const {
    return run("openssl cms -sign -binary -outform DER -md " + digest_ + " -signer signer.pem -inkey signer.key "
               "-in '" + path + "' -out '" + path + ".p7s'");
  }

 private:
  bool run(const std::string& command) const {
    return std::system(("cd '" + dir_ + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }

  std::string dir_;
  std::string digest_;
  bool ok_ = false;
};

}  // namespace vurn::testing
