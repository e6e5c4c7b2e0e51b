/*
 * Checks the package manifest in two stages: reading, which accepts or refuses the JSON text by
 * its form, and validation, which applies the package rules to a manifest already in memory. Both
 * start from the same valid development manifest and break it in one respect per case. Reading
 * gives a single message for the malformed texts tested, while validation names the rule that
 * failed, so its cases also fix the order of the rules. No package files are needed, as digests
 * and sizes here are plain values.
 */
#include "platform/installation/package_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domain/json/record.h"
#include "support/package_fixture.h"

namespace vurn::platform::installation {
namespace {

using domain::installation::Entry;
using domain::installation::Manifest;

// Has the form required of file digests and of the signer fingerprint: 64 lower-case hex digits.
// The parentheses matter, since braces would make a string of two characters.
const std::string kSha(64, 'a');

// A development manifest that passes every rule.
Manifest valid() {
  // The head leaves the signer fingerprint absent and the installation contract at 0, which is
  // accepted only where development packages are allowed. Production cases must therefore change
  // the contract as well as the development flag.
  Manifest m = vurn::testing::development_manifest_head();
  m.identity.version = "1.0.0.0";
  m.supported_database_schemas = {1, 6};
  for (const char* name : {"vurn-service", "vurn", "vurn-desktop", "vurn-service.runtime.json", "vurn.runtime.json",
                           "vurn-desktop.runtime.json", "resources/MODEL_LICENSES.md"}) {
    // Seven entries of 10 bytes, 70 in total, far below the size limits. Validation requires
    // certain of these names, so a case that erases one can fail for that reason alone.
    m.files[name] = {kSha, 10};
  }
  return m;
}

std::string message(const Result<void>& r) { return r ? "ok" : r.error().message(); }

TEST(PackageManifestTest, ReadingAcceptsOnlyOneObjectOfTheSeventeenMembers) {
  const std::string text = domain::json::to_text(valid());
  // Trailing white space is accepted; other text after the object is refused in the table below.
  auto read = read_package_manifest(text + " \n\t");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, valid());
  EXPECT_FALSE(read->signer_sha256);

  // Changes the first match only. If the text to be replaced is not found, std::string::replace
  // throws std::out_of_range, so a case cannot pass unnoticed on an unchanged manifest.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::string invalid = "Invalid Windows package manifest";
  // Values that are equal as numbers are not enough: 1.0 and 1e0 are refused where 1 is read. The
  // same goes for arrays that hold the right values in the right order, since members must be
  // named. The last case is 2 to the power of 64, one more than an unsigned 64-bit number can
  // hold.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"an 18th member", replace("{\"schema\"", "{\"extra\":1,\"schema\"")},
      {"schema 1.0", replace("\"schema\":1", "\"schema\":1.0")},
      {"schema 1e0", replace("\"schema\":1", "\"schema\":1e0")},
      {"negative contract", replace("\"contract\":1", "\"contract\":-1")},
      {"byte-order mark", "\xEF\xBB\xBF" + text},
      {"text after the object", text + " x"},
      {"a member given twice", replace("{\"schema\":1", "{\"schema\":1,\"schema\":1")},
      {"a missing member", replace("\"layout\":\"linux-user-session-service\",", "")},
      {"the array form", "[" + text + "]"},
      {"identity as an array",
       replace(R"({"name":"Telvaro.VURN","publisher":"CN=Telvaro","version":"1.0.0.0","application_id":"VurnDesktop","executable":"vurn-service"})",
               R"(["Telvaro.VURN","CN=Telvaro","1.0.0.0","VurnDesktop","vurn-service"])")},
      {"an entry with a third member", replace("\"bytes\":10}", "\"bytes\":10,\"x\":1}")},
      {"an entry as an array", replace("{\"sha256\":\"" + kSha + "\",\"bytes\":10}", "[\"" + kSha + "\",10]")},
      {"bytes beyond 64 bits", replace("\"bytes\":10", "\"bytes\":18446744073709551616")},
  };
  for (const auto& c : cases) {
    auto bad = read_package_manifest(c.text);
    EXPECT_EQ(bad ? "ok" : bad.error().message(), invalid) << c.name;
  }

  // The record is written with "signer_sha256":null; absent reads the same.
  ASSERT_NE(text.find(",\"signer_sha256\":null"), std::string::npos);
  auto absent = read_package_manifest(replace(",\"signer_sha256\":null", ""));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->signer_sha256);
  // A name given twice inside "files" keeps its last entry.
  auto twice = read_package_manifest(replace("\"vurn\":{\"sha256\":\"" + kSha + "\",\"bytes\":10}",
                                             "\"vurn\":{\"sha256\":\"" + kSha + "\",\"bytes\":1},\"vurn\":{\"sha256\":\"" +
                                                 kSha + "\",\"bytes\":10}"));
  ASSERT_TRUE(twice);
  // The second entry, with 10 bytes, replaces the first, with 1. This holds for names inside
  // "files"; a top-level member given twice is refused above.
  EXPECT_EQ(twice->files.at("vurn").bytes, 10u);
}

TEST(PackageManifestTest, RulesInTheirOrder) {
  const std::string layout = "Unsupported Windows package layout/identity";
  const std::string contract = "Windows installation contract is unsupported";
  const std::string dev_trust = "Development Windows packages cannot claim production trust";
  const std::string signer_required = "Production catalog signer fingerprint required";
  // A development package with an upper-case fingerprint gets this text. A production package with
  // the same fingerprint is told that one is required, just as if it had none.
  const std::string bad_fingerprint = "Invalid signing certificate fingerprint";
  // Covers the version, executable, name and publisher. The version needs four parts up to 65535,
  // so 70000 and an empty part fail, while "+0" still reads as a number. In the publisher the
  // control character U+0085 is refused, but the no-break space U+00A0 is allowed.
  const std::string identity = "Windows identity must belong to the primary Service";
  const std::string size = "Invalid Windows package inventory size";
  // Also the answer for names the inventory must not list: the package's own manifest, even
  // spelled in another case, and its catalog.
  const std::string entry = "Invalid or colliding package inventory entry";
  const std::string spelling = "Package directory/file spelling is ambiguous on Windows";
  const std::string missing = "Windows package is missing a required role/model/identity file";
  const std::string upper = std::string(64, 'A');
  // The expected text belongs to the first rule broken, not to every rule broken. With no files,
  // for example, the required ones are missing too, yet the size message comes first. Changing the
  // order of the checks would therefore fail cases here even if each rule stayed the same.
  const struct {
    const char* name;
    std::function<void(Manifest&)> change;
    bool allow_development;
    std::string error;
  } cases[] = {
      {"valid", [](Manifest&) {}, true, "ok"},
      {"schema 2", [](Manifest& m) { m.schema = 2; }, true, layout},
      {"Windows layout", [](Manifest& m) { m.layout = "windows-user-session-service"; }, true, layout},
      {"service.exe", [](Manifest& m) { m.service = "vurn-service.exe"; }, true, layout},
      {"build token with a space", [](Manifest& m) { m.build_id = "v 1"; }, true, layout},
      {"version of 129 bytes", [](Manifest& m) { m.version = std::string(129, '1'); }, true, layout},
      {"version of 128 bytes", [](Manifest& m) { m.version = std::string(128, '1'); }, true, "ok"},
      {"contract 0 without development permission", [](Manifest&) {}, false, contract},
      {"contract 0 of a production package", [](Manifest& m) { m.development = false; }, true, contract},
      {"contract 2", [](Manifest& m) { m.installation_contract = 2; }, true, contract},
      {"development claiming production",
       [](Manifest& m) { m.installation_contract = 1; }, false, dev_trust},
      {"production build named development",
       [](Manifest& m) {
         // Contract 1 gets this case past the contract rule. The fingerprint is absent as well, so
         // the expected text shows that the build name is judged before the signer.
         m.installation_contract = 1;
         m.development = false;
         m.build_id = "development";
       },
       false, dev_trust},
      {"production without fingerprint",
       [](Manifest& m) {
         // Keeps the build id of valid(), which is not "development", so the check reaches the
         // missing fingerprint.
         m.installation_contract = 1;
         m.development = false;
       },
       false, signer_required},
      {"production with an upper-case fingerprint",
       [&](Manifest& m) {
         m.installation_contract = 1;
         m.development = false;
         m.signer_sha256 = upper;
       },
       false, signer_required},
      {"production with a fingerprint",
       [&](Manifest& m) {
         m.installation_contract = 1;
         m.development = false;
         m.signer_sha256 = kSha;
       },
       false, "ok"},
      {"development with an upper-case fingerprint", [&](Manifest& m) { m.signer_sha256 = upper; }, true,
       bad_fingerprint},
      {"development contract 1 with an upper-case fingerprint",
       [&](Manifest& m) {
         // The same contract was refused above for a development package. Here development is
         // allowed, so the check goes on to the fingerprint.
         m.installation_contract = 1;
         m.signer_sha256 = upper;
       },
       true, bad_fingerprint},
      {"identity version 1.0.0", [](Manifest& m) { m.identity.version = "1.0.0"; }, true, identity},
      {"identity version 1.0.0.70000", [](Manifest& m) { m.identity.version = "1.0.0.70000"; }, true, identity},
      {"identity version 1.0..0", [](Manifest& m) { m.identity.version = "1.0..0"; }, true, identity},
      {"identity version 1.0.+0.0", [](Manifest& m) { m.identity.version = "1.0.+0.0"; }, true, "ok"},
      {"identity version 65535.0.0.0", [](Manifest& m) { m.identity.version = "65535.0.0.0"; }, true, "ok"},
      {"identity executable of another program", [](Manifest& m) { m.identity.executable = "vurn"; }, true,
       identity},
      {"identity name", [](Manifest& m) { m.identity.name = "Other"; }, true, identity},
      {"publisher empty", [](Manifest& m) { m.identity.publisher = ""; }, true, identity},
      {"publisher of 513 bytes", [](Manifest& m) { m.identity.publisher = std::string(513, 'p'); }, true, identity},
      {"publisher with U+0085", [](Manifest& m) { m.identity.publisher = "CN=\xC2\x85"; }, true, identity},
      {"publisher with U+00A0", [](Manifest& m) { m.identity.publisher = "CN=\xC2\xA0"; }, true, "ok"},
      {"no database schema", [](Manifest& m) { m.supported_database_schemas.clear(); }, true,
       "Unsupported Windows database contract"},
      {"database schema 7", [](Manifest& m) { m.supported_database_schemas = {1, 7}; }, true,
       "Unsupported Windows database contract"},
      {"no files", [](Manifest& m) { m.files.clear(); }, true, size},
      {"a bad name", [](Manifest& m) { m.files["a/../b"] = {kSha, 1}; }, true,
       "Package path is ambiguous or escapes its root"},
      {"folders differing in case", [](Manifest& m) {
         // No whole name collides: only the folder differs in case from the one in
         // resources/MODEL_LICENSES.md, so folders have to be compared as well as files.
         m.files["Resources/a"] = {kSha, 1};
       }, true, spelling},
      {"files differing in case", [](Manifest& m) { m.files["VURN"] = {kSha, 1}; }, true, spelling},
      {"the manifest in another case", [](Manifest& m) { m.files["Service-Package.JSON"] = {kSha, 1}; }, true,
       entry},
      {"the catalog listed", [](Manifest& m) { m.files["service-package.cat"] = {kSha, 1}; }, true, entry},
      {"an upper-case digest", [&](Manifest& m) { m.files["vurn"].sha256 = upper; }, true, entry},
      {"a file of 512 MiB and one byte", [](Manifest& m) { m.files["vurn"].bytes = 536870913; }, true, entry},
      {"a file of exactly 512 MiB", [](Manifest& m) { m.files["vurn"].bytes = 536870912; }, true, "ok"},
      {"over 2 GiB together",
       [](Manifest& m) {
         // Each file is exactly at the limit for one file, so none is refused by itself. Five of
         // them make 2684354560 bytes, over the total of 2147483648.
         for (const char* name : {"a", "b", "c", "d", "e"}) m.files[name] = {kSha, 536870912};
       },
       true, "Windows package exceeds its total size bound"},
      {"no role file", [](Manifest& m) { m.files.erase("vurn.runtime.json"); }, true, missing},
      {"no licence note", [](Manifest& m) { m.files.erase("resources/MODEL_LICENSES.md"); }, true, missing},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each case keeps one change from reaching the next.
    Manifest m = valid();
    c.change(m);
    EXPECT_EQ(message(validate_package_manifest(m, c.allow_development)), c.error) << c.name;
  }
}

TEST(PackageManifestTest, TheInventoryHoldsAtMost1024Entries) {
  Manifest m = valid();
  // The count in the map ends the loop, not the index. Starting from seven entries it adds 1017,
  // "f/0" to "f/1016", and reaches exactly 1024. One byte each keeps the total size out of play,
  // so entry 1025 below fails by number alone.
  for (int i = 0; m.files.size() < 1024; ++i) m.files["f/" + std::to_string(i)] = {kSha, 1};
  EXPECT_EQ(message(validate_package_manifest(m, true)), "ok");
  m.files["g"] = {kSha, 1};
  EXPECT_EQ(message(validate_package_manifest(m, true)), "Invalid Windows package inventory size");
}

}  // namespace
}  // namespace vurn::platform::installation
