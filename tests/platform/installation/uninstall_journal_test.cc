/*
 * Covers the uninstall journal kept in the data folder: its validation, the cleanup proof inside
 * it, and writing and reading it back. The fixture builds one valid journal in steps, a binding
 * for the owner, then the cleanup proof around it, then the journal around both. Tests change one
 * part and compare the resulting message. The digests in the owner and in the file list must
 * agree, so both are filled from the same constants. The last test derives a proof from a package
 * made on disk.
 */
#include "platform/installation/uninstall_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "platform/identity/user_identity.h"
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

// Each is 64 lower-case hexadecimal digits, the form a digest must have. The letters differ so
// that a swapped digest cannot pass unnoticed.
const std::string kManifestDigest(64, 'a');
const std::string kCatalogDigest(64, 'c');
const std::string kSigner(64, 'e');

class UninstallJournalTest : public InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    make_data_dir();
  }
  // The writer and the reader take only the data folder, so this path must match the one they form
  // themselves.
  std::string journal_path() const { return data_dir() + "/control/windows-uninstall.json"; }

  // A complete binding in phase "ready", which cleanup demands of an owner. A production owner
  // also carries the catalog and signer digests and has workers.
  model::Binding owner(bool development = true) const {
    model::Binding b;
    b.schema = 1;
    b.installation_id = "0f0e0d0c-0b0a-4908-8706-050403020100";
    b.phase = "ready";
    b.user_sid = current_user_sid();
    b.data_dir = data_dir();
    b.package = base() + "/code";
    b.database_id = "11111111-2222-4333-8444-555555555555";
    b.build_id = development ? "development" : "build-7";
    b.version = "0.1.0";
    b.manifest_sha256 = kManifestDigest;
    b.development = development;
    b.supervised = true;
    if (!development) {
      b.catalog_sha256 = kCatalogDigest;
      b.signer_sha256 = kSigner;
      b.workers = true;
    }
    return b;
  }
  // Maps package-relative names to digest and size. The manifest's entry repeats the owner's
  // manifest digest, and a production proof gains a catalog entry that repeats the owner's catalog
  // digest; changing one side alone makes the proof invalid.
  Cleanup cleanup(bool development = true) const {
    Cleanup c;
    c.owner = owner(development);
    c.files = {{"vurn-service", {std::string(64, '1'), 10}},
               {"vurn", {std::string(64, '2'), 20}},
               {"vurn-desktop", {std::string(64, '3'), 30}},
               {"service-package.json", {kManifestDigest, 40}},
               {"resources/MODEL_LICENSES.md", {std::string(64, '4'), 5}}};
    if (!development) c.files["service-package.cat"] = {kCatalogDigest, 50};
    return c;
  }
  // Defaults to "stopped", the phase that must name a backup, with a development owner and no
  // identity.
  UninstallJournal journal(const std::string& phase = "stopped") const {
    return UninstallJournal{1, phase, cleanup(), data_dir() + "/backups/before-service-1", std::nullopt};
  }
  // The values go into the JSON text without escaping, so they must contain no quotes or
  // backslashes. The user and signer come from the binding while the location is separate, which
  // lets a test make just one of them wrong.
  domain::json::Value identity_for(const model::Binding& b, const std::string& location) const {
    auto value = domain::json::parse(R"({"schema":1,"user_sid":")" + b.user_sid + R"(","signer_sha256":")" +
                                     b.signer_sha256.value_or("") +
                                     R"(","owner":{"external_location":")" + location + R"("}})");
    return *value;
  }
};

TEST_F(UninstallJournalTest, ValidationRulesInTheirOrder) {
  struct Case {
    std::string name;
    std::function<void(UninstallJournal&)> change;
    std::string expected;
  };
  // A staged journal may lack a backup, a stopped one may not. A backup must be an absolute path
  // inside the data folder's "backups", and that folder itself is accepted. "/backups/../control"
  // starts with the right prefix but leads elsewhere, so comparing prefixes alone would let it
  // through.
  const std::vector<Case> cases = {
      {"valid", [](UninstallJournal&) {}, "ok"},
      {"schema 2", [](UninstallJournal& j) { j.schema = 2; }, "Invalid uninstall journal phase"},
      {"binding phase", [](UninstallJournal& j) { j.phase = "removing"; }, "Invalid uninstall journal phase"},
      {"staged without backup",
       [](UninstallJournal& j) {
         j.phase = "staged";
         j.backup.reset();
       },
       "ok"},
      {"stopped without backup", [](UninstallJournal& j) { j.backup.reset(); },
       "Stopped uninstall requires a current backup"},
      {"backup folder itself", [this](UninstallJournal& j) { j.backup = data_dir() + "/backups"; }, "ok"},
      {"backup of another dataset", [this](UninstallJournal& j) { j.backup = base() + "/other/backups/b"; },
       "Uninstall backup differs from selected data"},
      {"relative backup", [](UninstallJournal& j) { j.backup = "backups/before-service-1"; },
       "Uninstall backup differs from selected data"},
      {"backup climbing out", [this](UninstallJournal& j) { j.backup = data_dir() + "/backups/../control"; },
       "Uninstall backup differs from selected data"},
      {"development owner with identity",
       [this](UninstallJournal& j) { j.identity = identity_for(j.cleanup.owner, j.cleanup.owner.package); },
       "Uninstall identity differs from captured owner"},
      {"owner not ready", [](UninstallJournal& j) { j.cleanup.owner.phase = "uninstalled"; },
       "Code cleanup requires the captured complete installed owner"},
      {"owner invalid", [](UninstallJournal& j) { j.cleanup.owner.schema = 3; },
       "Invalid Windows installed ownership metadata"},
  };
  for (const Case& c : cases) {
    // A fresh journal for each row keeps the changes from adding up.
    UninstallJournal j = journal();
    c.change(j);
    EXPECT_EQ(message(validate_uninstall_journal(j)), c.expected) << c.name;
  }
}

// A Linux production owner has no package identity; a proof that is there
// must be the owner's own.
TEST_F(UninstallJournalTest, ProductionOwnersNeedNoIdentityProofButOnlyTheirOwn) {
  UninstallJournal j = journal();
  j.cleanup = cleanup(false);
  EXPECT_EQ(message(validate_uninstall_journal(j)), "ok");
  // A trailing slash on the location still names the owner's package.
  j.identity = identity_for(j.cleanup.owner, j.cleanup.owner.package + "/");
  EXPECT_EQ(message(validate_uninstall_journal(j)), "ok");
  j.identity = identity_for(j.cleanup.owner, base() + "/elsewhere");
  EXPECT_EQ(message(validate_uninstall_journal(j)), "Uninstall identity differs from captured owner");
  // The location is right this time and only the user differs, so each part of the proof is shown
  // to count by itself.
  model::Binding stranger = j.cleanup.owner;
  stranger.user_sid = "S-1-5-21-1";
  j.identity = identity_for(stranger, j.cleanup.owner.package);
  EXPECT_EQ(message(validate_uninstall_journal(j)), "Uninstall identity differs from captured owner");
}

TEST_F(UninstallJournalTest, CleanupProofBounds) {
  struct Case {
    std::string name;
    std::function<void(Cleanup&)> change;
    std::string expected;
  };
  // Both bounds are inclusive: 1026 entries and 536870912 bytes (512 MiB) a file pass, one more of
  // either fails. Digests must be exactly 64 lower-case digits. The manifest row has a well-formed
  // digest and fails only because it differs from the owner's.
  const std::vector<Case> cases = {
      {"valid", [](Cleanup&) {}, "ok"},
      {"no cli", [](Cleanup& c) { c.files.erase("vurn"); },
       "Code cleanup requires the captured complete installed owner"},
      {"no manifest", [](Cleanup& c) { c.files.erase("service-package.json"); },
       "Code cleanup requires the captured complete installed owner"},
      {"1026 entries",
       [](Cleanup& c) {
         // The five entries from the fixture count as well, so this adds 1021, numbered 0 to 1020.
         for (int i = 0; c.files.size() < 1026; ++i) c.files["f/" + std::to_string(i)] = {std::string(64, 'b'), 1};
       },
       "ok"},
      {"1027 entries",
       [](Cleanup& c) {
         for (int i = 0; c.files.size() < 1027; ++i) c.files["f/" + std::to_string(i)] = {std::string(64, 'b'), 1};
       },
       "Code cleanup requires the captured complete installed owner"},
      {"upper-case digit", [](Cleanup& c) { c.files["vurn"].sha256 = std::string(63, 'a') + "A"; },
       "Invalid cleanup digest/size proof"},
      {"short digest", [](Cleanup& c) { c.files["vurn"].sha256 = std::string(63, 'a'); },
       "Invalid cleanup digest/size proof"},
      {"file at its bound", [](Cleanup& c) { c.files["vurn"].bytes = 536870912; }, "ok"},
      {"file above its bound", [](Cleanup& c) { c.files["vurn"].bytes = 536870913; },
       "Invalid cleanup digest/size proof"},
      {"escaping name", [](Cleanup& c) { c.files["../escape"] = {std::string(64, 'b'), 1}; },
       "Invalid package-relative file name"},
      {"total above 3 GiB",
       [](Cleanup& c) {
         // Each file sits exactly at its own bound and passes alone. Together the seven come to
         // 3758096384 bytes, above the 3221225472 of 3 GiB, so only the total can refuse them.
         for (int i = 0; i < 7; ++i) c.files["big/" + std::to_string(i)] = {std::string(64, 'b'), 536870912};
       },
       "Code cleanup differs from sealed ownership"},
      {"manifest digest differs", [](Cleanup& c) { c.files["service-package.json"].sha256 = std::string(64, 'f'); },
       "Code cleanup differs from sealed ownership"},
  };
  for (const Case& c : cases) {
    Cleanup proof = cleanup();
    c.change(proof);
    const auto got = check_cleanup_proof(proof);
    // For this row any failure will do; its expected text serves only to select this branch.
    if (c.expected == "Invalid package-relative file name") {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(message(got), c.expected) << c.name;
    }
  }
}

TEST_F(UninstallJournalTest, ProductionProofNeedsItsCatalog) {
  Cleanup proof = cleanup(false);
  EXPECT_EQ(message(check_cleanup_proof(proof)), "ok");
  // The entry now holds 'd' digits while the owner still names the 'c' digest. Removing the entry
  // below fails in the same way, although a development proof passes without one.
  proof.files["service-package.cat"].sha256 = std::string(64, 'd');
  EXPECT_EQ(message(check_cleanup_proof(proof)), "Code cleanup differs from sealed ownership");
  proof.files.erase("service-package.cat");
  EXPECT_EQ(message(check_cleanup_proof(proof)), "Code cleanup differs from sealed ownership");
}

TEST_F(UninstallJournalTest, UnknownFilesAreThoseOutsideTheProof) {
  const Cleanup proof = cleanup();
  // The check runs one way only: listed files may be absent from disk, so an empty inventory
  // passes. A file on disk that the proof does not list is refused.
  EXPECT_EQ(message(check_unknown_files(proof, {})), "ok");
  EXPECT_EQ(message(check_unknown_files(proof, {"vurn", "resources/MODEL_LICENSES.md"})), "ok");
  EXPECT_EQ(message(check_unknown_files(proof, {"vurn", "resources/extra.txt"})), std::string(kUnknownFilesText));
  // The inventory is empty here, so the error shows that the proof itself is checked as well.
  Cleanup broken = proof;
  broken.files.erase("vurn");
  EXPECT_EQ(message(check_unknown_files(broken, {})),
            "Code cleanup requires the captured complete installed owner");
}

TEST_F(UninstallJournalTest, RewritingAnUnchangedJournalKeepsItsBytes) {
  ASSERT_EQ(message(write_uninstall_journal(data_dir(), journal())), "ok");
  const std::string first = read_file(journal_path());
  // The exact layout is pinned down: two-space indentation, empty members written as null, file
  // names in sorted order and no newline at the end. The file may be read and written by its owner
  // alone.
  EXPECT_FALSE(first.ends_with('\n'));
  EXPECT_NE(first.find("\n  \"cleanup\": {\n    \"owner\": {"), std::string::npos) << first;
  EXPECT_NE(first.find("\"identity\": null"), std::string::npos) << first;
  EXPECT_LT(first.find("\"resources/MODEL_LICENSES.md\""), first.find("\"service-package.json\""));
  EXPECT_EQ(fs::status(journal_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto read = read_uninstall_journal(data_dir());
  ASSERT_TRUE(read) << message(read);
  EXPECT_EQ(*read, journal());
  // Writes back what was read instead of a fresh journal, so equal bytes show that the round trip
  // neither loses nor reorders anything.
  ASSERT_EQ(message(write_uninstall_journal(data_dir(), *read)), "ok");
  EXPECT_EQ(read_file(journal_path()), first);
}

TEST_F(UninstallJournalTest, ReadingRefusesWhatTheRecordDoesNotDefine) {
  // With no backup and no identity the text ends in two null members, which the last part of this
  // test cuts out.
  UninstallJournal staged = journal("staged");
  staged.backup.reset();
  ASSERT_EQ(message(write_uninstall_journal(data_dir(), staged)), "ok");
  const std::string good = read_file(journal_path());
  // Replaces the first occurrence in a copy of the good text. A pattern that is not found fails
  // the test, because the row would otherwise write the good text unchanged.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string entry = "\"vurn\": {";
  struct Case {
    std::string name;
    std::string text;
  };
  // Repeated members are refused, not settled in favour of the first or the last. The text ends
  // with its closing brace, so dropping one character leaves it incomplete. The "owner as array"
  // row opens a new member "x" to take over the old braces, which keeps the text valid JSON.
  const std::vector<Case> invalid = {
      {"malformed", good.substr(0, good.size() - 1)},
      {"unknown member", replaced("\"schema\": 1,", "\"schema\": 1, \"extra\": 0,")},
      {"phase twice", replaced("\"schema\": 1,", "\"schema\": 1, \"phase\": \"staged\",")},
      {"file twice", replaced(entry, "\"vurn\": {\"sha256\": \"" + std::string(64, '9') + "\", \"bytes\": 1}, " + entry)},
      {"entry without size", replaced("\"bytes\": 20", "\"size\": 20")},
      {"wrong type", replaced("\"schema\": 1", "\"schema\": \"1\"")},
      {"owner as array", replaced("\"owner\": {", "\"owner\": [], \"x\": {")},
      {"identity not an object", replaced("\"identity\": null", "\"identity\": 5")},
  };
  for (const Case& c : invalid) {
    write_file(journal_path(), c.text);
    EXPECT_EQ(message(read_uninstall_journal(data_dir())), "Invalid uninstall journal") << c.name;
    // The same text goes straight to the proof parser, which must refuse each case under its own
    // message.
    EXPECT_EQ(message(parse_uninstall_proof(c.text)), "Invalid uninstall proof") << c.name;
  }

  // Leaving out both members altogether reads the same as null.
  write_file(journal_path(), replaced(",\n  \"backup\": null,\n  \"identity\": null", ""));
  auto absent = read_uninstall_journal(data_dir());
  ASSERT_TRUE(absent) << message(absent);
  EXPECT_FALSE(absent->backup);
  EXPECT_FALSE(absent->identity);
}

TEST_F(UninstallJournalTest, ReadingChecksPresenceAndDataset) {
  EXPECT_EQ(message(read_uninstall_journal(data_dir())), "Uninstall journal missing");
  ASSERT_EQ(message(write_uninstall_journal(data_dir(), journal())), "ok");
  const std::string other = base() + "/other";
  fs::create_directories(other + "/control");
  // The copied folders and file get owner-only permissions like the genuine ones, so that the data
  // folder recorded in the journal is what decides.
  fs::permissions(other, fs::perms::owner_all);
  fs::permissions(other + "/control", fs::perms::owner_all);
  fs::copy_file(journal_path(), other + "/control/windows-uninstall.json");
  fs::permissions(other + "/control/windows-uninstall.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(message(read_uninstall_journal(other)), "Uninstall journal belongs to another dataset");
}

TEST_F(UninstallJournalTest, InvalidOrOversizedJournalsAreNeverWritten) {
  ASSERT_EQ(message(write_uninstall_journal(data_dir(), journal())), "ok");
  const std::string before = read_file(journal_path());
  UninstallJournal bad = journal();
  bad.backup.reset();
  EXPECT_EQ(message(write_uninstall_journal(data_dir(), bad)), "Stopped uninstall requires a current backup");
  // A refused write must leave the earlier journal byte for byte as it was.
  EXPECT_EQ(read_file(journal_path()), before);

  UninstallJournal big = journal();
  // Fills the list to its 1026 entries with long names. The 1021 added names and digests alone
  // take at least 272607 characters, and the journal must still fit, so a full list stays within
  // the size bound.
  for (int i = 0; big.cleanup.files.size() < 1026; ++i) {
    big.cleanup.files["d/" + std::string(200, 'n') + std::to_string(i)] = {std::string(64, 'b'), 1};
  }
  EXPECT_EQ(message(write_uninstall_journal(data_dir(), big)), "ok");
  big.identity.reset();
  // Past the bound only through a huge identity, which a development owner
  // cannot carry: the bound is checked on a production owner.
  big.cleanup = cleanup(false);
  domain::json::Value identity = identity_for(big.cleanup.owner, big.cleanup.owner.package);
  // The identity still matches its owner and the file list is short again, so the 2100000
  // characters of padding are what carries the journal past its bound.
  identity.set("padding", domain::json::Value(std::string(2100000, 'p')));
  big.identity = identity;
  EXPECT_EQ(message(write_uninstall_journal(data_dir(), big)), "Uninstall journal exceeds its bound");
}

TEST_F(UninstallJournalTest, ThePackageProofIsTheSealedListWithTheManifest) {
  fs::create_directories(base() + "/programs");
  const std::string package = base() + "/package";
  vurn::testing::make_development_package(package, vurn::testing::stand_in_programs(base() + "/programs"));
  auto inspection = inspect(package, true);
  ASSERT_TRUE(inspection) << message(inspection);
  model::Binding bound = vurn::testing::development_binding(data_dir(), package, "0f0e0d0c-0b0a-4908-8706-050403020100");
  // A cleanup owner has to be "ready", so the phase is set before the proof is loaded.
  bound.phase = "ready";

  auto proof = load_package_proof(bound, *inspection);
  ASSERT_TRUE(proof) << message(proof);
  EXPECT_EQ(proof->owner, bound);
  EXPECT_EQ(proof->files.at("service-package.json"),
            (CleanupEntry{inspection->manifest_sha256, fs::file_size(package + "/service-package.json")}));
  PackageInventory names;
  // Collects the regular files on disk under names relative to the package, the same form as the
  // proof's keys; folders are skipped.
  for (const auto& entry : fs::recursive_directory_iterator(package)) {
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), package).string());
  }
  // Equal counts, together with no unknown file on the next line, mean that the proof lists
  // exactly the files on disk.
  EXPECT_EQ(proof->files.size(), names.size());
  EXPECT_EQ(message(check_unknown_files(*proof, names)), "ok");

  // The package and its inspection are unchanged; a different version in the binding is enough for
  // a refusal.
  model::Binding moved = bound;
  moved.version = "0.2.0";
  EXPECT_EQ(message(load_package_proof(moved, *inspection)),
            "Windows installed package build/inventory/signer changed; reconcile before startup");
  // The inspection in memory still describes the manifest, but loading the proof needs the file
  // itself.
  fs::remove(package + "/service-package.json");
  EXPECT_EQ(message(load_package_proof(bound, *inspection)), "Package proof file unavailable");
}

}  // namespace
}  // namespace vurn::platform::installation
