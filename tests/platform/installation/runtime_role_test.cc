/*
 * Runs check_runtime_role against a program in a temporary folder and the role file beside it,
 * whose path is the program's path plus ".runtime.json". The fixture writes the program first,
 * since a role file carries the digest of the program's bytes. A test then writes a role file,
 * asks for a role and compares the text of the result. One test varies what the role file says;
 * the other varies the size, kind and presence of both files. Rewriting the program makes an
 * earlier role file stale, so the order of writes matters throughout.
 */
#include "platform/installation/runtime_role.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "domain/installation_contract.h"
#include "support/package_fixture.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using domain::json::Value;
using vurn::testing::client_identity;
using vurn::testing::file_sha256;
using vurn::testing::TempDir;
using vurn::testing::write_file;
using vurn::testing::write_role_file;

// Success becomes "ok", so one string comparison covers both outcomes and a failed check prints
// the text that came back.
std::string message(const Result<void>& r) { return r ? "ok" : r.error().message(); }

class RuntimeRoleTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(program(), "#!/bin/sh\nexit 0\n"); }
  std::string program() const { return dir_ / "program"; }
  std::string role_file() const { return program() + ".runtime.json"; }
  // Writes the text as given, so a test can store records that are malformed or carry a digest of
  // its choosing.
  void write_role(const std::string& text) { write_file(role_file(), text); }

  TempDir dir_;
};

TEST_F(RuntimeRoleTest, TheRoleFileMustSayThisBuildsRole) {
  const std::string differs = "Executable role/build differs from this Service; legacy executors cannot be clients";
  const std::string invalid = "Invalid runtime role metadata";
  // Starts from the service identity and applies one change, so a refused row differs from the
  // accepted one in a single member.
  auto service = [](std::function<void(Value&)> change) {
    Value identity = domain::installation_contract("service");
    change(identity);
    return identity;
  };
  // `role` is what the caller asks for and `identity` is what the file holds. "Service" is
  // refused, so role names compare with their case. A contract of 1.0 or "1" is refused too, so
  // the JSON type counts and not only the value. Erasing a member is refused just as changing it
  // is.
  const struct {
    const char* name;
    std::string role;
    Value identity;
    std::string error;
  } cases[] = {
      {"service", "service", service([](Value&) {}), "ok"},
      {"cli", "cli", domain::installation_contract("cli"), "ok"},
      {"client", "client", client_identity(), "ok"},
      {"another role", "client", service([](Value&) {}), differs},
      {"role in other case", "Service", service([](Value&) {}), differs},
      {"contract 1.0", "service", service([](Value& v) { v.set("contract", Value(1.0)); }), differs},
      {"contract as text", "service", service([](Value& v) { v.set("contract", Value("1")); }), differs},
      {"service on the desktop", "service", service([](Value& v) { v.set("desktop", Value(true)); }), differs},
      {"another build", "service", service([](Value& v) { v.set("build_id", Value("v0")); }), differs},
      {"another version", "service", service([](Value& v) { v.set("package_version", Value("0")); }), differs},
      {"not standalone", "service", service([](Value& v) { v.as_object().erase("standalone"); }), differs},
      {"identity null", "service", Value(), differs},
      {"client without frontend_embedded", "client",
       [] {
         Value v = client_identity();
         v.as_object().erase("frontend_embedded");
         return v;
       }(),
       differs},
      {"client of another application", "client",
       [] {
         Value v = client_identity();
         v.set("identifier", Value("com.telvaro.vurn.release"));
         return v;
       }(),
       differs},
      {"client off the desktop", "client",
       [] {
         Value v = client_identity();
         v.set("desktop", Value(false));
         return v;
       }(),
       differs},
  };
  for (const auto& c : cases) {
    // Only the role file changes between rows. The program keeps its bytes, so its digest stays
    // right and the identity alone decides.
    write_role_file(program(), c.identity);
    EXPECT_EQ(message(check_runtime_role(program(), c.role)), c.error) << c.name;
  }

  const std::string identity = domain::json::to_text(domain::installation_contract("service"));
  const std::string sha = file_sha256(program());
  // These rows write the record by hand, with the program's real digest where they have one. A
  // record that breaks the format gives the "Invalid" text: schema 256 and -1 fail there, while 2
  // is read as a number and refused only afterwards as differing. The upper-case digest has the
  // same hexadecimal value, yet it counts as a changed program because the comparison keeps case.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } texts[] = {
      {"a fourth member", R"({"schema":1,"sha256":")" + sha + R"(","identity":)" + identity + R"(,"x":1})", invalid},
      {"schema 256", R"({"schema":256,"sha256":")" + sha + R"(","identity":)" + identity + "}", invalid},
      {"schema -1", R"({"schema":-1,"sha256":")" + sha + R"(","identity":)" + identity + "}", invalid},
      {"schema 2", R"({"schema":2,"sha256":")" + sha + R"(","identity":)" + identity + "}", differs},
      {"no identity", R"({"schema":1,"sha256":")" + sha + R"("})", invalid},
      {"not JSON", "schema=1", invalid},
      {"upper-case digest",
       R"({"schema":1,"sha256":")" + [&] {
         std::string upper = sha;
         // toupper is undefined for negative values other than EOF, hence the step through
         // unsigned char.
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return upper;
       }() + R"(","identity":)" + identity + "}",
       "Runtime executable changed after its build metadata was captured"},
  };
  for (const auto& c : texts) {
    write_role(c.text);
    EXPECT_EQ(message(check_runtime_role(program(), "service")), c.error) << c.name;
  }
}

TEST_F(RuntimeRoleTest, BothFilesAreBoundedRegularFilesReachedWithoutLinks) {
  const std::string exact = R"({"schema":1,"sha256":")" + file_sha256(program()) + R"(","identity":)" +
                            domain::json::to_text(domain::installation_contract("service")) + "}";
  // JSON allows trailing blanks, so the padding changes the size and nothing else. The file is
  // exactly 65536 bytes here and still accepted; one more blank below makes it 65537 and refused.
  write_role(exact + std::string(65536 - exact.size(), ' '));
  EXPECT_EQ(message(check_runtime_role(program(), "service")), "ok");
  write_role(exact + std::string(65537 - exact.size(), ' '));
  EXPECT_EQ(message(check_runtime_role(program(), "service")), "Invalid runtime artifact type or size");

  fs::remove(role_file());
  EXPECT_EQ(message(check_runtime_role(program(), "service")),
            "Runtime role metadata unavailable; build the independent Windows artifacts first");
  const std::string target = dir_ / "target";
  // The link leads to a valid role file, so the refusal can come only from the link itself.
  write_file(target + ".runtime.json", exact);
  fs::create_symlink(target + ".runtime.json", role_file());
  EXPECT_EQ(message(check_runtime_role(program(), "service")), "Invalid runtime artifact type or size");
  // create_symlink and create_directory need a free path, so each stage clears the one before it.
  fs::remove(role_file());
  fs::create_directory(role_file());
  EXPECT_EQ(message(check_runtime_role(program(), "service")), "Invalid runtime artifact type or size");
  fs::remove(role_file());

  // The role file of a link names the digest of the link's target.
  fs::copy_file(program(), target);
  const std::string link = dir_ / "link";
  fs::create_symlink(target, link);
  // The digest is passed explicitly and matches the target, so nothing but the link stands in the
  // way of success.
  write_role_file(link, domain::installation_contract("service"), file_sha256(target));
  EXPECT_EQ(message(check_runtime_role(link, "service")), "Invalid runtime executable");
  // With no program to hash, the digest has to be supplied. The role file exists, so it is the
  // absent program that gets reported.
  write_role_file(dir_ / "missing", domain::installation_contract("service"), file_sha256(target));
  EXPECT_EQ(message(check_runtime_role(dir_ / "missing", "service")), "Runtime executable unavailable");

  // An empty program with the digest of empty input.
  write_file(program(), "");
  // The role file is written again because the program's bytes changed. The next write leaves it
  // alone on purpose, so its digest no longer fits.
  write_role_file(program(), domain::installation_contract("service"));
  EXPECT_EQ(message(check_runtime_role(program(), "service")), "ok");
  write_file(program(), "changed");
  EXPECT_EQ(message(check_runtime_role(program(), "service")),
            "Runtime executable changed after its build metadata was captured");
}

}  // namespace
}  // namespace vurn::platform::installation
