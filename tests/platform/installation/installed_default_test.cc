/*
 * Checks how the per-user record default.json is located, read and turned into a discovery answer.
 * Each test gets its own FreshHome, and entry_text renders a Fields value to JSON that
 * write_default puts where the reader looks. The tests then call read_installed_default with that
 * folder, or installed_default_data_dir and discover_installed_default, which take no folder and
 * find it through the user's environment. Refusals are compared by their exact text, so a reworded
 * message fails here.
 */
#include "platform/installation/installed_default.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/identity/user_identity.h"
#include "support/fresh_home.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
using vurn::testing::FreshHome;
using vurn::testing::write_file;

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kSha(64, 'a');

// Flattens a Result to one string, so a table can hold "ok" and refusals in the same column and a
// failed comparison prints the actual message. The value of a successful result is not looked at.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

// The defaults form a record that reads as valid, so a case changes just the field it is about.
// The values are pasted into the JSON without escaping: schema gets no quotes, so "2" gives a
// number and a quoted "1" gives a string.
struct Fields {
  std::string schema = "1";
  std::string user_sid = platform::current_user_sid();
  std::string installation_id = kUuid;
  std::string database_id = kUuid;
  std::string data_dir = "/srv/vurn/data";
  std::string package = "/opt/vurn";
  std::string manifest_sha256 = kSha;
  std::string signer_sha256 = kSha;
  std::string extra;
};

// extra lands after the closing quote of the last value, so it has to begin with a comma to add
// another key.
std::string entry_text(const Fields& f) {
  return R"({"schema":)" + f.schema + R"(,"user_sid":")" + f.user_sid + R"(","installation_id":")" +
         f.installation_id + R"(","database_id":")" + f.database_id + R"(","data_dir":")" + f.data_dir +
         R"(","package":")" + f.package + R"(","manifest_sha256":")" + f.manifest_sha256 +
         R"(","signer_sha256":")" + f.signer_sha256 + R"(")" + f.extra + "}";
}

class InstalledDefaultTest : public ::testing::Test {
 protected:
  std::string folder() const { return user_.data_home() + "/VURNService/installation"; }
  void write_default(const std::string& text) {
    fs::create_directories(folder());
    // Narrows the two folders below data_home to their owner, whatever the umask left. The walk
    // ends only on an exact string match, so folder() must stay below data_home and be spelled
    // with the same prefix.
    for (std::string dir = folder(); dir != user_.data_home(); dir = fs::path(dir).parent_path().string()) {
      fs::permissions(dir, fs::perms::owner_all);
    }
    write_file(folder() + "/default.json", text);
    fs::permissions(folder() + "/default.json", fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string read_error() { return error_of(read_installed_default(folder())); }

  FreshHome user_;
};

TEST_F(InstalledDefaultTest, NoRecordMeansNoInstalledDefault) {
  EXPECT_EQ(*installed_default_path(), folder());
  // No record is a success holding an empty optional here, whereas discovery reports it as an
  // error with a fixed text.
  EXPECT_EQ(*installed_default_data_dir(), std::optional<std::string>());
  for (const char* role : {"service", "client", "cli"}) {
    EXPECT_EQ(error_of(discover_installed_default(role)), kNoInstalledDefaultText) << role;
  }
  // An existing but empty folder must give the same answer as no folder.
  fs::create_directories(folder());
  EXPECT_EQ(error_of(discover_installed_default("cli")), kNoInstalledDefaultText);
  // A user who never had a local application data folder has no default.
  user_.set("XDG_DATA_HOME", user_.outside("never"));
  EXPECT_EQ(error_of(discover_installed_default("client")), kNoInstalledDefaultText);
  EXPECT_EQ(*installed_default_data_dir(), std::optional<std::string>());
}

TEST_F(InstalledDefaultTest, EveryValueRuleOfTheRecordIsChecked) {
  // The first refusal is for a record of the wrong shape, such as a ninth key or a schema that is
  // text; the second is for well-shaped values that break a rule, such as schema 2.
  const std::string invalid = "Invalid installed default metadata";
  const std::string identity = "Invalid per-user installed default identity";
  struct Case {
    const char* what;
    Fields fields;
    std::string error;
  };
  auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  // Braced, URN and undashed spellings of a UUID are accepted. The data and package folders may
  // not contain each other in either direction. The last case has a well-formed SID, so it gets a
  // message of its own, provided the tests do not run under that SID.
  const Case cases[] = {
      {"valid", Fields{}, "ok"},
      {"ninth key", with([](Fields& f) { f.extra = R"(,"more":1)"; }), invalid},
      {"schema as text", with([](Fields& f) { f.schema = R"("1")"; }), invalid},
      {"schema 2", with([](Fields& f) { f.schema = "2"; }), identity},
      {"braced uuid", with([](Fields& f) { f.installation_id = "{" + kUuid + "}"; }), "ok"},
      {"urn uuid", with([](Fields& f) { f.database_id = "urn:uuid:" + kUuid; }), "ok"},
      {"plain uuid", with([](Fields& f) { f.database_id = "0f8fad5bd9cb469fa16570867728950e"; }), "ok"},
      {"bad uuid", with([](Fields& f) { f.database_id = "0f8fad5b"; }), identity},
      {"sid with a letter", with([](Fields& f) { f.user_sid = "S-1-5-x"; }), identity},
      {"sid of 185 bytes", with([](Fields& f) { f.user_sid = "S-1-" + std::string(181, '1'); }), identity},
      {"upper-case digest", with([](Fields& f) { f.manifest_sha256 = std::string(63, 'a') + "A"; }), identity},
      {"short digest", with([](Fields& f) { f.signer_sha256 = std::string(63, 'a'); }), identity},
      {"data inside package", with([](Fields& f) { f.data_dir = "/opt/vurn/data"; }), identity},
      {"package inside data", with([](Fields& f) { f.package = "/srv/vurn/data/code"; }), identity},
      {"relative data", with([](Fields& f) { f.data_dir = "srv/data"; }), identity},
      {"another user", with([](Fields& f) { f.user_sid = "S-1-22-1-4242424"; }),
       "Installed default belongs to another user"},
  };
  for (const Case& c : cases) {
    write_default(entry_text(c.fields));
    EXPECT_EQ(read_error(), c.error) << c.what;
  }
  Fields missing;
  std::string text = entry_text(missing);
  text.erase(text.find(R"(,"signer_sha256")"), 80);
  write_default(text + "}");
  EXPECT_EQ(read_error(), invalid);
}

TEST_F(InstalledDefaultTest, TheRecordIsReadWithinItsBound) {
  const std::string text = entry_text(Fields{});
  // Trailing spaces are JSON whitespace, so the record keeps its meaning while its size becomes
  // exactly kInstalledDefaultBound. The subtraction is unsigned and needs text to be shorter than
  // the bound.
  write_default(text + std::string(kInstalledDefaultBound - text.size(), ' '));
  auto read = read_installed_default(folder());
  ASSERT_TRUE(read && *read) << error_of(read);
  EXPECT_EQ((*read)->data_dir, "/srv/vurn/data");
  EXPECT_EQ(*installed_default_data_dir(), std::optional<std::string>("/srv/vurn/data"));

  // One byte more is refused on size although the JSON is unchanged, and discovery passes that
  // refusal on instead of reporting no default.
  write_default(text + std::string(kInstalledDefaultBound + 1 - text.size(), ' '));
  EXPECT_EQ(read_error(), "Private file exceeds its size bound");
  EXPECT_EQ(error_of(discover_installed_default("service")), "Private file exceeds its size bound");
}

TEST_F(InstalledDefaultTest, DiscoveryNeedsTheBoundInstallation) {
  Fields f;
  // The record is valid and its data folder really exists, owner-only, so discovery gets as far as
  // the missing binding.
  f.data_dir = user_.outside("data");
  write_default(entry_text(f));
  fs::create_directories(f.data_dir);
  fs::permissions(f.data_dir, fs::perms::owner_all);
  EXPECT_EQ(error_of(discover_installed_default("service")), "Windows installation is not bound");
}

}  // namespace
}  // namespace vurn::platform::installation
