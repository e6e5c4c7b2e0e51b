/*
 * Checks the installation records in two separate stages: reading JSON text into a record, and
 * judging the values of a record already read. Reading is strict about shape and replaces the
 * parser's detail with one fixed message per record. The value checks return an empty string for
 * success, or the text of the first rule broken. Most value tests take a record that passes,
 * change it, and compare the message, so a baseline that stopped passing would upset the other
 * cases too. Path and UUID helpers, on which such rules depend, are tested on their own at the
 * end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "domain/installation/binding.h"
#include "domain/installation/development.h"
#include "domain/installation/launch_record.h"
#include "domain/installation/prepared.h"
#include "domain/installation/publication.h"
#include "domain/installation/record_text.h"
#include "domain/installation/value_forms.h"

namespace vurn::domain::installation {
namespace {

// Has the digest form the value rules accept: 64 lower-case hexadecimal digits. The upper-case and
// short variants in the cases below are refused.
const std::string kSha(64, 'a');
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The keys stand in the order the writer uses, because the round trip compares the written text
// with this one exactly. The signer is null, which the value rules allow only with the development
// flag set.
const std::string kBindingText =
    R"({"schema":1,"installation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","phase":"ready",)"
    R"("user_sid":"S-1-22-1-1000","data_dir":"/home/u/data","package":"/opt/vurn",)"
    R"("database_id":"7C9E6679742540DE944BE07FC1F90AE7","build_id":"v0.1.0-beta.4",)"
    R"("version":"0.1.0-beta.4","manifest_sha256":")" + std::string(64, 'a') +
    R"(","catalog_sha256":"","signer_sha256":null,"development":true,"supervised":false,)"
    R"("workers":false})";

// Passes every value rule as it stands, so a case that changes it shows the effect of that change
// alone. The production rule needs the signer, the catalog digest, supervision and workers
// together.
Binding production_binding() {
  Binding b;
  b.schema = 1;
  b.installation_id = kUuid;
  b.phase = "ready";
  b.user_sid = "S-1-22-1-1000";
  b.data_dir = "/home/u/data";
  b.package = "/opt/vurn";
  b.database_id = "7c9e6679742540de944be07fc1f90ae7";
  b.build_id = "v0.1.0-beta.4";
  b.version = "0.1.0-beta.4";
  b.manifest_sha256 = kSha;
  b.catalog_sha256 = kSha;
  b.signer_sha256 = kSha;
  b.development = false;
  b.supervised = true;
  b.workers = true;
  return b;
}

TEST(InstallationRecordTest, BindingReadsAndWritesItsCompactForm) {
  const std::string& text = kBindingText;  // an upper-case, unhyphenated database id
  auto read = parse_record<Binding>(text, kInvalidBinding);
  ASSERT_TRUE(read) << read.error().message();
  // Reading keeps the id's case and missing hyphens as they were. The value check accepts that
  // form, and normalising it would break the exact round trip below.
  EXPECT_EQ(read->database_id, "7C9E6679742540DE944BE07FC1F90AE7");
  EXPECT_FALSE(read->signer_sha256.has_value());
  EXPECT_EQ(binding_value_error(*read), "");
  EXPECT_EQ(json::to_text(*read), text);
}

TEST(InstallationRecordTest, AnythingButOneObjectOfKnownKeysIsTheRecordsOwnText) {
  // The gui_app key is absent here and the text still reads, so that member is optional, while the
  // bad list shows that service_binary is not.
  const std::string good = R"({"data_dir":"/d","resources":"/r","service_binary":"/s/x","installed":false})";
  ASSERT_TRUE(parse_record<LaunchSpec>(good, kInvalidLaunchSpec));
  ASSERT_TRUE(parse_record<LaunchSpec>(" \t\r\n" + good + "\n", kInvalidLaunchSpec));
  // The rows cover an unknown key, a repeated key, a missing key, the array form, null for a flag,
  // and text after the object. A form feed is also refused, since JSON allows only space, tab,
  // line feed and carriage return around values.
  const char* bad[] = {
      R"({"data_dir":"/d","resources":"/r","service_binary":"/s/x","installed":false,"extra":1})",
      R"({"data_dir":"/d","data_dir":"/d","resources":"/r","service_binary":"/s/x","installed":false})",
      R"({"data_dir":"/d","resources":"/r","installed":false})",
      R"(["/d","/r","/s/x",null,false])",
      R"({"data_dir":"/d","resources":"/r","service_binary":"/s/x","installed":null})",
      R"({"data_dir":"/d","resources":"/r","service_binary":"/s/x","installed":false} x)",
      R"({"data_dir":"/d","resources":"/r","service_binary":"/s/x","installed":false}{})",
      "\f{\"data_dir\":\"/d\",\"resources\":\"/r\",\"service_binary\":\"/s/x\",\"installed\":false}",
      "",
      "null",
  };
  for (const char* text : bad) {
    auto read = parse_record<LaunchSpec>(text, kInvalidLaunchSpec);
    ASSERT_FALSE(read) << text;
    // The message is the one belonging to the constant passed in, whatever went wrong, so callers
    // learn which record is bad but not where.
    EXPECT_EQ(read.error().message(), "Invalid launch metadata") << text;
  }
}

TEST(InstallationRecordTest, UnsignedIntegersTakeNoSignFractionOrExponent) {
  // 4294967296 is 2^32, one more than a 32-bit unsigned integer holds. The forms 1.0 and 1e0 are
  // refused although their numeric value is 1.
  for (const char* schema : {"-1", "1.0", "1e0", "4294967296", "\"1\""}) {
    std::string text = kBindingText;
    // The 10 characters replaced are the quoted key, the colon and the digit 1, so the remaining
    // text stays well formed and only the number is at fault.
    text.replace(text.find("\"schema\":1"), 10, std::string("\"schema\":") + schema);
    EXPECT_FALSE(parse_record<Binding>(text, kInvalidBinding)) << schema;
  }
}

TEST(InstallationRecordTest, BindingValueRulesInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(Binding&)> change;
    std::string_view error;
  };
  // The three texts stand for three groups of rules, checked in this order. The row with both
  // schema 0 and an empty build id expects the ownership text, which proves that the first group
  // wins.
  constexpr std::string_view kOwnership = "Invalid Windows installed ownership metadata";
  constexpr std::string_view kIdentity = "Invalid Windows package binding identity";
  constexpr std::string_view kProduction = "Production Windows ownership requires signed supervised workers";
  // Limits are tested from both sides where it matters: "S-1-" plus 180 digits makes 184
  // characters and passes, while 181 digits make 185 and fail. The package /home/u/data2 passes
  // beside /home/u/data because paths are compared by component and not by leading characters. The
  // bytes C2 85 are the UTF-8 form of the control character U+0085, so the label rule looks beyond
  // ASCII.
  const Case cases[] = {
      {"valid production", [](Binding&) {}, ""},
      {"schema 2", [](Binding& b) { b.schema = 2; }, kOwnership},
      {"unknown phase", [](Binding& b) { b.phase = "Ready"; }, kOwnership},
      {"uuid in braces", [](Binding& b) { b.installation_id = "{" + kUuid + "}"; }, kOwnership},
      {"relative data dir", [](Binding& b) { b.data_dir = "home/u/data"; }, kOwnership},
      {"package inside data", [](Binding& b) { b.package = "/home/u/data/pkg"; }, kOwnership},
      {"data inside package", [](Binding& b) { b.data_dir = "/opt/vurn/data"; }, kOwnership},
      {"sibling with common prefix", [](Binding& b) { b.package = "/home/u/data2"; }, ""},
      {"sid 185 characters", [](Binding& b) { b.user_sid = "S-1-" + std::string(181, '1'); }, kOwnership},
      {"sid 184 characters", [](Binding& b) { b.user_sid = "S-1-" + std::string(180, '1'); }, ""},
      {"sid with a letter", [](Binding& b) { b.user_sid = "S-1-5-x"; }, kOwnership},
      {"ownership before identity", [](Binding& b) { b.schema = 0; b.build_id = ""; }, kOwnership},
      {"empty build id", [](Binding& b) { b.build_id = ""; }, kIdentity},
      {"label of 129 bytes", [](Binding& b) { b.version = std::string(129, 'v'); }, kIdentity},
      {"label with a control character", [](Binding& b) { b.version = "1\xC2\x85"; }, kIdentity},
      {"upper-case manifest digest", [](Binding& b) { b.manifest_sha256 = std::string(64, 'A'); }, kIdentity},
      {"short catalog digest", [](Binding& b) { b.catalog_sha256 = "abc"; }, kIdentity},
      {"bad signer digest", [](Binding& b) { b.signer_sha256 = "x"; }, kIdentity},
      {"production without signer", [](Binding& b) { b.signer_sha256.reset(); }, kProduction},
      {"production unsupervised", [](Binding& b) { b.supervised = false; }, kProduction},
      {"production without workers", [](Binding& b) { b.workers = false; }, kProduction},
      {"production without catalog", [](Binding& b) { b.catalog_sha256.clear(); }, kProduction},
      {"production development build", [](Binding& b) { b.build_id = "development"; }, kProduction},
      {"development without signer",
       [](Binding& b) {
         // With this flag set, the missing signer and catalog digest that fail in the production
         // rows are accepted.
         b.development = true;
         b.signer_sha256.reset();
         b.catalog_sha256.clear();
       },
       ""},
  };
  for (const Case& c : cases) {
    // A new binding for each row keeps one row's change from reaching the next.
    Binding b = production_binding();
    c.change(b);
    EXPECT_EQ(binding_value_error(b), c.error) << c.name;
  }
}

TEST(InstallationRecordTest, PublicationIsJudgedAsTheBindingItWouldProduce) {
  Publication p;
  p.schema = 1;
  p.operation_id = kUuid;
  p.phase = "binding-staged";
  p.user_sid = "S-1-22-1-1000";
  p.data_dir = "/home/u/data";
  p.database_id = kUuid;
  p.source = "/tmp/stage";
  p.target = "/opt/vurn";
  p.manifest_sha256 = kSha;
  p.catalog_sha256 = "";
  // The development flag lets this intent pass without a signer. It must then also leave workers
  // off, as the first case below shows.
  p.development = true;
  p.workers = false;
  p.build_id = "development";
  p.version = "0";
  EXPECT_EQ(publication_value_error(p), "");
  EXPECT_EQ(json::to_text(p),
            R"({"schema":1,"operation_id":")" + kUuid + R"(","phase":"binding-staged",)"
            R"("user_sid":"S-1-22-1-1000","data_dir":"/home/u/data","database_id":")" + kUuid +
            R"(","source":"/tmp/stage","target":"/opt/vurn","manifest_sha256":")" + kSha +
            R"(","catalog_sha256":"","signer_sha256":null,"development":true,"workers":false,)"
            R"("rollback":false,"build_id":"development","version":"0"})");
  auto back = parse_record<Publication>(json::to_text(p), kInvalidPublication);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // The phase of the resulting binding does not follow the publication's own "binding-staged".
  // Supervision is set as well, although the publication has no such member.
  EXPECT_EQ(binding_of(p).phase, "changing");
  EXPECT_TRUE(binding_of(p).supervised);

  constexpr std::string_view kImmutable = "Invalid immutable Windows publication intent";
  // The source may not lie inside the target (/opt/vurn/stage) nor contain the data directory
  // (/home/u holds /home/u/data), and it must be absolute. The last two rows get binding messages,
  // because the target and the production rules are judged on the binding made from the intent.
  // The phase "changing" belongs to that binding and is refused in the publication itself.
  const std::pair<std::function<void(Publication&)>, std::string_view> cases[] = {
      {[](Publication& q) { q.workers = true; }, kImmutable},
      {[](Publication& q) { q.source = "/opt/vurn/stage"; }, kImmutable},
      {[](Publication& q) { q.source = "/home/u"; }, kImmutable},
      {[](Publication& q) { q.source = "stage"; }, kImmutable},
      {[](Publication& q) { q.phase = "ready"; }, ""},
      {[](Publication& q) { q.phase = "changing"; }, kImmutable},
      {[](Publication& q) { q.target = "/home/u/data/pkg"; }, "Invalid Windows installed ownership metadata"},
      {[](Publication& q) { q.development = false; }, "Production Windows ownership requires signed supervised workers"},
  };
  for (const auto& [change, error] : cases) {
    Publication q = p;
    change(q);
    EXPECT_EQ(publication_value_error(q), error);
  }
}

TEST(InstallationRecordTest, PreparedNeedsItsDatabaseOnceDone) {
  // The null database id reads without error; only the value check ties it to the phase.
  const std::string text = R"({"schema":1,"preparation_id":")" + kUuid +
                           R"(","user_sid":"S-1-22-1-1","data_dir":"/d","phase":"prepared",)"
                           R"("database_id":null,"signer_sha256":")" + kSha + R"("})";
  auto read = parse_record<Prepared>(text, kInvalidPrepared);
  ASSERT_TRUE(read);
  EXPECT_EQ(json::to_text(*read), text);
  EXPECT_EQ(prepared_value_error(*read), "Invalid offline production data preparation identity");
  read->phase = "preparing";
  EXPECT_EQ(prepared_value_error(*read), "");
  // While preparing, the id may be absent, but one that is present must still be a UUID.
  read->database_id = "not-a-uuid";
  EXPECT_EQ(prepared_value_error(*read), "Invalid offline production data preparation identity");
  read->database_id = kUuid;
  read->phase = "prepared";
  EXPECT_EQ(prepared_value_error(*read), "");
}

TEST(InstallationRecordTest, DevelopmentFlagsDefaultToFalseButAreNeverNull) {
  // The closing brace is left off so that each case can append further members.
  const std::string head = R"({"schema":1,"user_sid":"S-1-22-1-1","dataset_id":")" + kUuid +
                           R"(","data_dir":"/d")";
  auto bare = parse_record<Development>(head + "}", "bad");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->no_workers);
  EXPECT_FALSE(bare->platform_ui);
  EXPECT_FALSE(parse_record<Development>(head + R"(,"no_workers":null})", "bad"));

  // 256 is one more than an unsigned 8-bit integer holds. The value 2 then reads, so the refusal
  // concerns range and not a fixed schema number. The second replacement covers 12 characters
  // because 256 has two more digits than 1.
  std::string wide = head + "}";
  wide.replace(wide.find("\"schema\":1"), 10, "\"schema\":256");
  EXPECT_FALSE(parse_record<Development>(wide, "bad"));
  wide.replace(wide.find("\"schema\":256"), 12, "\"schema\":2");
  auto two = parse_record<Development>(wide, "bad");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->schema, 2);

  Development marker = *bare;
  marker.platform_ui = true;
  // Both flags are written even when false, though the reader lets them be absent.
  EXPECT_EQ(json::to_text(marker), head + R"(,"no_workers":false,"platform_ui":true})");
}

TEST(InstallationRecordTest, LaunchSpecIsWrittenPrettyAndReadsBack) {
  LaunchSpec spec{"/d", "/r", "/bin/vurn-service", std::nullopt, false};
  // The text uses two spaces of indent, writes the unset gui_app as null and ends without a line
  // feed.
  EXPECT_EQ(launch_spec_text(spec),
            "{\n"
            "  \"data_dir\": \"/d\",\n"
            "  \"resources\": \"/r\",\n"
            "  \"service_binary\": \"/bin/vurn-service\",\n"
            "  \"gui_app\": null,\n"
            "  \"installed\": false\n"
            "}");
  // Quotes and a backslash must be escaped on writing and restored on reading for the comparison
  // below to hold.
  spec.gui_app = "/opt/a \"quoted\"\\app.exe";
  spec.installed = true;
  auto back = parse_record<LaunchSpec>(launch_spec_text(spec), kInvalidLaunchSpec);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, spec);
}

TEST(InstallationValueFormTest, PathsCompareByComponent) {
  // Repeated slashes, a trailing slash and "." components do not count, but a leading slash does:
  // "a/b" is another path than "/a/b".
  EXPECT_TRUE(same_path("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_TRUE(paths_nested("/a", "/a/b/c"));
  // A path counts as nested in itself, so equal directories are caught by the same test as inner
  // ones.
  EXPECT_TRUE(paths_nested("/a/b", "/a/b"));
  EXPECT_FALSE(paths_nested("/a/b", "/a/bc"));
  // Upper case and missing hyphens are accepted, but a URN prefix or a lost digit is not.
  EXPECT_TRUE(is_record_uuid("0F8FAD5BD9CB469FA16570867728950E"));
  EXPECT_FALSE(is_record_uuid("urn:uuid:" + kUuid));
  EXPECT_FALSE(is_record_uuid(kUuid.substr(1)));
}

}  // namespace
}  // namespace vurn::domain::installation
