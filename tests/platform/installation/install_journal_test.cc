/*
 * Covers the records that carry an installation from one owner to the next: the journal of a
 * transition, the deployment record and the publication intent. The fixture builds a valid binding
 * and derives a matching journal and intent from it; tests then change a member or two and compare
 * the exact error. Records are saved through the code under test, or written as raw text when the
 * reader itself has to refuse them. Several tests walk through states in order, where each step
 * removes the cause of the previous refusal.
 */
#include "platform/installation/install_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/json/record.h"
#include "platform/identity/user_identity.h"
#include "platform/installation/deployment_record.h"
#include "platform/installation/publication_intent.h"
#include "platform/protection/random_uuid.h"
#include "support/installation_test.h"

namespace vurn::platform::installation {
namespace {

namespace fs = std::filesystem;
namespace model = domain::installation;
using vurn::testing::InstallationTest;
using vurn::testing::message;
using vurn::testing::read_file;
using vurn::testing::write_file;

// Has the length of a SHA-256 digest in hex. The tests only compare it for equality, so no file
// with this digest is needed.
const std::string kDigest(64, 'a');

class InstallJournalTest : public InstallationTest {
 protected:
  // The base fixture has to be set up before the data directory is made inside it.
  void SetUp() override {
    InstallationTest::SetUp();
    make_data_dir();
  }
  std::string journal_path() const { return data_dir() + "/control/windows-install-journal.json"; }

  // Each call draws a new installation id, so two results never describe the same installation. A
  // test that needs matching records must keep one binding and derive the others from it. The
  // signer is left unset, which later shows as null in the deployment record.
  model::Binding owner(const std::string& package = "/code/one") const {
    model::Binding b;
    b.schema = 1;
    b.installation_id = *random_uuid_v4();
    b.phase = "changing";
    b.user_sid = current_user_sid();
    b.data_dir = data_dir();
    b.package = package;
    b.database_id = "11111111-2222-4333-8444-555555555555";
    b.build_id = "development";
    b.version = "0.1.0";
    b.manifest_sha256 = kDigest;
    b.development = true;
    b.supervised = true;
    return b;
  }
  // The members are set by position: schema, phase, previous, next and backup, then two optional
  // ones left empty. The backup path lies below the data directory's "backups" folder, where the
  // validating reader expects it.
  model::Journal journal(const std::string& phase = "staged") const {
    return model::Journal{1,           phase, std::nullopt, owner(), data_dir() + "/backups/before-service-x",
                          std::nullopt, std::nullopt};
  }
  // Copies identity, paths, build and digest from the binding, so the two agree until a test
  // changes one of them. The operation id is the binding's installation id.
  model::Publication intent_for(const model::Binding& b) const {
    model::Publication p;
    p.schema = 1;
    p.operation_id = b.installation_id;
    p.phase = "copied";
    p.user_sid = b.user_sid;
    p.data_dir = b.data_dir;
    p.database_id = b.database_id;
    p.source = "/source/package";
    p.target = b.package;
    p.manifest_sha256 = b.manifest_sha256;
    p.development = true;
    p.build_id = b.build_id;
    p.version = b.version;
    return p;
  }
};

TEST_F(InstallJournalTest, ASavedJournalReadsBackWithNullPreviousAndNoAbsentMembers) {
  const model::Journal written = journal();
  ASSERT_TRUE(save_install_journal(data_dir(), written));
  const std::string text = read_file(journal_path());
  // An empty "previous" is written as null, while an empty default entry is left out altogether.
  // The reader must accept both forms for the round trip to hold.
  EXPECT_NE(text.find("\n  \"previous\": null,\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("default_entry"), std::string::npos);
  EXPECT_LT(text.find("\"schema\""), text.find("\"phase\""));
  EXPECT_LT(text.find("\"next\""), text.find("\"backup\""));
  auto read = read_install_journal(data_dir());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, written);
  EXPECT_EQ(fs::status(journal_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(InstallJournalTest, TheValidatingReaderRefusesJournalsThatAreNotThisDatasetsTransition) {
  EXPECT_EQ(message(read_install_journal(data_dir())), "Windows install journal missing");
  const std::string valid = domain::json::to_text(journal());
  // This helper and the next one edit the JSON value, because the journal type cannot express a
  // member that is absent or unknown.
  auto without = [&](const std::string& key) {
    auto value = domain::json::to_value(journal());
    value.as_object().erase(key);
    return domain::json::to_text(value);
  };
  auto with_member = [&](const std::string& key, domain::json::Value v) {
    auto value = domain::json::to_value(journal());
    value.set(key, std::move(v));
    return domain::json::to_text(value);
  };
  // From here the variants are built through the journal type, so their JSON has the right shape
  // and the content is what gets refused.
  model::Journal other_dir = journal();
  other_dir.next.data_dir = base() + "/other";
  model::Journal outside_backups = journal();
  outside_backups.backup = base() + "/backups/x";
  model::Journal relative_backup = journal();
  relative_backup.backup = "backups/x";
  model::Journal schema_two = journal();
  schema_two.schema = 2;
  model::Journal published = journal("published");
  model::Journal development_default = journal();
  // Takes the ids from the journal it is put into; another call of journal() would bring a
  // different installation id. With user, ids, paths and digest in agreement with the next
  // binding, a mismatch in them is not the cause of the refusal.
  const model::InstalledDefault entry{1, current_user_sid(), development_default.next.installation_id,
                                  development_default.next.database_id, data_dir(), "/code/one", kDigest, kDigest};
  development_default.default_entry = model::DefaultTransition{std::nullopt, entry};
  // The earlier owner is complete and in phase "ready", so its data directory is the only member
  // that does not fit.
  model::Journal foreign_previous = journal();
  foreign_previous.previous = owner("/code/zero");
  foreign_previous.previous->phase = "ready";
  foreign_previous.previous->data_dir = base() + "/elsewhere";
  model::Journal bad_next = journal();
  bad_next.next.installation_id = "not-a-uuid";

  // The errors fall into layers. A wrong set of members gives one general text, then a wrong
  // schema, phase or data directory gives another, and the nested next binding, the default entry,
  // the backup and the previous owner each have their own.
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"extra member", with_member("note", domain::json::Value("x")), "Invalid Windows install journal"},
      {"no backup", without("backup"), "Invalid Windows install journal"},
      {"identity member", with_member("identity", domain::json::Value(domain::json::Object{})),
       "Invalid Windows install journal"},
      {"legacy startup member", with_member("legacy_startup", domain::json::Value(domain::json::Object{})),
       "Invalid Windows install journal"},
      {"not an object", "[" + valid + "]", "Invalid Windows install journal"},
      {"another data directory", domain::json::to_text(other_dir), "Windows install journal identity/phase changed"},
      {"schema 2", domain::json::to_text(schema_two), "Windows install journal identity/phase changed"},
      {"phase published", domain::json::to_text(published), "Windows install journal identity/phase changed"},
      {"invalid next", domain::json::to_text(bad_next), "Invalid Windows installed ownership metadata"},
      {"development default entry", domain::json::to_text(development_default),
       "Installed default transition differs from staged ownership"},
      {"backup outside backups", domain::json::to_text(outside_backups),
       "Windows journal backup does not belong to this dataset"},
      {"relative backup", domain::json::to_text(relative_backup),
       "Windows journal backup does not belong to this dataset"},
      {"previous of another dataset", domain::json::to_text(foreign_previous),
       "Windows prior owner differs from staged user/dataset"},
  };
  for (const auto& c : cases) {
    // Writes the text directly, bypassing save_install_journal, so the refusal has to come from
    // the reader.
    write_file(journal_path(), c.text);
    EXPECT_EQ(message(read_install_journal(data_dir())), c.error) << c.name;
  }
  // An absent "previous" is accepted and reads as empty, just like null, whereas an absent
  // "backup" was refused above.
  write_file(journal_path(), without("previous"));
  auto read = read_install_journal(data_dir());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->previous);
}

TEST_F(InstallJournalTest, OnlyTheSamePublicationResumesAPendingJournal) {
  const model::Journal staged = journal();
  // Without a journal this answers false and not an error, unlike read_install_journal, which
  // reports the journal as missing.
  auto resumable = journal_resumable(data_dir(), intent_for(staged.next));
  ASSERT_TRUE(resumable);
  EXPECT_FALSE(*resumable) << "no journal";

  ASSERT_TRUE(save_install_journal(data_dir(), staged));
  resumable = journal_resumable(data_dir(), intent_for(staged.next));
  ASSERT_TRUE(resumable) << resumable.error().message();
  EXPECT_TRUE(*resumable);

  // Differs from the staged journal in both the package and the operation id, since owner() draws
  // a new one.
  const model::Publication other = intent_for(owner("/code/two"));
  EXPECT_EQ(message(journal_resumable(data_dir(), other)), "Another binding transition is pending; it was not replaced");

  // Both the journal and its next binding move to "ready". The same foreign intent that was
  // refused a moment ago now gets a plain false, so there is nothing to resume and nothing in its
  // way.
  model::Journal finished = staged;
  finished.phase = "ready";
  finished.next.phase = "ready";
  ASSERT_TRUE(save_install_journal(data_dir(), finished));
  resumable = journal_resumable(data_dir(), other);
  ASSERT_TRUE(resumable) << resumable.error().message();
  EXPECT_FALSE(*resumable) << "a finished journal of another package may be replaced";
  auto development = journal_next_is_development(data_dir());
  ASSERT_TRUE(development);
  EXPECT_TRUE(*development);
}

// Goes through the conditions one at a time: an unfinished journal, no deployment record, no
// previous owner, a wrong package, and at last the matching one.
TEST_F(InstallJournalTest, TheRetiredOwnerIsGivenOnlyForAFinishedTransitionThatReplacedIt) {
  ASSERT_TRUE(save_install_journal(data_dir(), journal()));
  EXPECT_EQ(message(check_installation_pending(data_dir(), "/code/zero")),
            "Finish installation recovery before retired cleanup");

  model::Journal first = journal("ready");
  first.next.phase = "ready";
  ASSERT_TRUE(save_install_journal(data_dir(), first));
  EXPECT_EQ(message(check_installation_pending(data_dir(), "/code/zero")), "Current ownership metadata missing");
  // Publishing the next binding supplies the ownership record that was missing, so the check gets
  // as far as the previous owner, which a first installation does not have.
  ASSERT_TRUE(publish_deployment(data_dir(), first.next));
  EXPECT_EQ(message(check_installation_pending(data_dir(), "/code/zero")),
            "No recorded retired owner for code cleanup");

  // Copied from the first journal so that its next binding keeps the installation id already in
  // the deployment record; a newly built journal would carry another.
  model::Journal upgrade = first;
  upgrade.previous = owner("/code/zero");
  upgrade.previous->phase = "ready";
  ASSERT_TRUE(save_install_journal(data_dir(), upgrade));
  EXPECT_EQ(message(check_installation_pending(data_dir(), "/code/other")),
            "Selected package is not the recorded retired owner");
  auto retired = check_installation_pending(data_dir(), "/code/zero");
  ASSERT_TRUE(retired) << retired.error().message();
  EXPECT_EQ(retired->package, "/code/zero");
}

TEST_F(InstallJournalTest, TheDeploymentRecordIsWrittenOnlyForItsOwnDatasetAndUser) {
  model::Binding other_dir = owner();
  other_dir.data_dir = base() + "/other";
  model::Binding other_user = owner();
  other_user.user_sid = "S-1-5-21-1";
  for (const auto& b : {other_dir, other_user}) {
    EXPECT_EQ(message(publish_deployment(data_dir(), b)), "Cannot publish another Windows user's ownership");
  }
  // Both refusals must come before the write, so that no record exists until the valid binding is
  // published.
  EXPECT_FALSE(fs::exists(data_dir() + "/control/windows-deployment.json"));
  ASSERT_TRUE(publish_deployment(data_dir(), owner()));
  const std::string text = read_file(data_dir() + "/control/windows-deployment.json");
  // Like "previous" in the journal, an unset signer is written out as null and not dropped.
  EXPECT_NE(text.find("\n  \"signer_sha256\": null,\n"), std::string::npos) << text;
}

TEST_F(InstallJournalTest, TheIntentIsComparedWithRequestsBindingsAndPackages) {
  const model::Binding b = owner();
  model::Publication intent = intent_for(b);
  intent.phase = "planned";
  model::Publication plan = intent;
  plan.operation_id = *random_uuid_v4();
  plan.phase = "ready";
  // "/code/one/" and "/code/one" count as the same target, so paths are not compared as plain
  // text.
  plan.target = b.package + "/";
  EXPECT_TRUE(same_request(intent, plan)) << "identity, phase and path spelling do not count";
  // With these members set, the same pair no longer matches, so a pending publication cannot be
  // continued with different options.
  plan.workers = false;
  plan.rollback = true;
  EXPECT_EQ(message(same_request(intent, plan)), "Another publication is pending; recover its exact request first");

  model::Publication inside = intent;
  // The source "/code/one/inner" would lie inside the target "/code/one", which makes the intent
  // invalid.
  inside.source = b.package + "/inner";
  EXPECT_EQ(message(write_intent(data_dir(), inside)), "Invalid immutable Windows publication intent");
  model::Publication workers = intent;
  workers.workers = true;
  EXPECT_EQ(message(write_intent(data_dir(), workers)), "Invalid immutable Windows publication intent");
  // Neither refused intent may leave a file behind, because a stored one counts as a pending
  // publication.
  EXPECT_FALSE(fs::exists(data_dir() + "/control/windows-publication.json"));
  ASSERT_TRUE(write_intent(data_dir(), intent));
  intent.phase = "copied";
  ASSERT_TRUE(write_intent(data_dir(), intent)) << "a phase change rewrites the file";
  EXPECT_NE(read_file(data_dir() + "/control/windows-publication.json").find("\"phase\": \"copied\""),
            std::string::npos);

  EXPECT_TRUE(check_publication(intent, b));
  // Only the package path differs; the ids still match, so agreement on them alone does not
  // satisfy the check.
  model::Binding moved = b;
  moved.package = "/code/two";
  EXPECT_EQ(message(check_publication(intent, moved)), "Installed binding differs from immutable publication intent");

  // Only the members set below are filled in, and these are enough for a match.
  InspectedPackage package;
  package.manifest.development = true;
  package.manifest.build_id = b.build_id;
  package.manifest.version = b.version;
  package.manifest_sha256 = kDigest;
  EXPECT_TRUE(check_publication_package(intent, package));
  package.manifest_sha256 = std::string(64, 'b');
  // Development flag, build id and version still agree, so the changed manifest digest alone is
  // enough to refuse the package.
  EXPECT_EQ(message(check_publication_package(intent, package)),
            "Publication package changed; restore/reconcile the recorded artifact");
}

}  // namespace
}  // namespace vurn::platform::installation
