/*
 * Builds a prepared data directory, breaks one part of it at a time and compares the error text
 * that the readiness check answers. The fixture writes a receipt and a WAL-mode database which
 * agree on one identity, so a test that changes nothing passes and a failure comes from the part
 * the test changed. Since the check stops at its first error, several tests also fix the order:
 * legacy members before the phase, the schema before the fence, the identity last. The remaining
 * tests cover the path rules, the read-only recovery connection and the digest used to show that a
 * check changes no database file.
 */
#include "storage/database/storage_ready_check.h"

#include "storage/database/files_digest.h"
#include "storage/database/installation_receipt.h"
#include "storage/database/recovery_database.h"
#include "storage/database/recovery_path.h"
#include "storage/config/sha256_hex.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vurn::storage {
namespace {

namespace fs = std::filesystem;
using sqlite::Connection;
using vurn::testing::TempDir;

// Written both into the receipt and into the meta table; the check passes only while the two
// agree.
constexpr const char* kDatabaseId = "4b1f6c1e-8a55-4a3c-9d0e-2f7c6f1b9a10";

// `members` is pasted straight after the last value, so it must be empty or begin with a comma:
// `,"note":"x"` gives `..."contract":1,"note":"x"}`.
std::string receipt_text(const std::string& members) {
  return R"({"schema":1,"phase":"ready","database_id":")" + std::string(kDatabaseId) +
         R"(","backup":"/backup/vurn.sqlite","prepared_at":1700000000000,"contract":1)" + members + "}";
}

// Replaces the whole content. The stream is a temporary that closes at the end of its statement,
// so the content is on file before the permissions are narrowed to reading and writing by the
// owner, whatever the umask gave.
void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// Binary mode and stream-buffer iterators keep every byte, which the digest comparison needs.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The identity a fence verify answers, read from the database itself; the
// real verify also compares the fence file.
Result<std::string> identity_of(Connection& connection, const fs::path&) {
  // A missing row makes query_row fail, and that error is replaced by the recovery text.
  auto id = connection.query_row<std::string>("SELECT value FROM meta WHERE key='service_database_id'");
  if (!id) return fail("Recovery required: database identity is missing");
  return id;
}

// A prepared data directory that passes every check; tests break one part.
class StorageReadyTest : public ::testing::Test {
 protected:
  // Both directories are narrowed to their owner before anything is checked. No replay fence is
  // written here, which is why the fixture passes a verifier of its own.
  void SetUp() override {
    data_ = dir_.path() / "data";
    fs::create_directories(data_ / "control");
    fs::permissions(data_, fs::perms::owner_all);
    fs::permissions(data_ / "control", fs::perms::owner_all);
    write_receipt(receipt_text(""));
    build_database("");
  }

  void write_receipt(const std::string& text) { write(data_ / "control" / "installation.json", text); }

  // A WAL-mode database at schema 6 with its identity; `extra` runs last.
  void build_database(const std::string& extra) {
    // Starts from a fresh file, so a test can call this repeatedly without meeting rows of an
    // earlier case. The connection is local: it closes on return and, being the last one, takes
    // its log with it, which leaves a single database file for the check.
    fs::remove(database());
    auto c = Connection::open(database());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->execute_batch(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE meta(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
        "INSERT INTO meta VALUES('schema_version','6');"
        "INSERT INTO meta VALUES('service_durable_revision','0');"));
    ASSERT_TRUE(c->execute("INSERT INTO meta VALUES('service_database_id',?1)", std::string(kDatabaseId)));
    // Runs after the identity is stored, so `extra` can change or delete any of the meta rows
    // above. A setup that fails stops here instead of letting the case run on an unbroken
    // database.
    if (!extra.empty()) {
      auto ok = c->execute_batch(extra);
      ASSERT_TRUE(ok.has_value()) << ok.error().message();
    }
  }

  // Reads verifier_ at the time of the call, so a test replaces the verifier first and then
  // checks.
  Result<domain::model::Receipt> check() { return check_storage_ready(data_, verifier_); }
  // Success becomes the text "(passed)", so a table of cases can hold passing and failing outcomes
  // in the same column.
  std::string check_error() {
    auto r = check();
    return r ? std::string("(passed)") : r.error().message();
  }

  fs::path database() const { return data_ / "vurn.sqlite"; }
  // Sorted because directory iteration has no fixed order; without it two equal listings could
  // compare unequal. Subdirectories are listed by name but not entered.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  fs::path data_;
  // Stands in for the real fence verify, since the fixture has no fence file; tests assign another
  // one to watch or fail this step.
  ReplayFenceVerifier verifier_ = identity_of;
};

// The answer is parsed from the receipt file, and a legacy member which the file leaves out reads
// as no value.
TEST_F(StorageReadyTest, PreparedDirectoryPassesAndAnswersItsReceipt) {
  auto receipt = check();
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message();
  EXPECT_EQ(receipt->database_id, kDatabaseId);
  EXPECT_EQ(receipt->prepared_at, 1700000000000);
  EXPECT_FALSE(receipt->legacy_data_dir.has_value());
}

// Well-formed receipts with the wrong phase, schema or contract are incomplete; those with
// unknown, repeated, missing or mistyped members are invalid. The two texts must not be mixed up.
TEST_F(StorageReadyTest, ReceiptFailuresGiveTheirTexts) {
  const std::string incomplete = kPreparationIncompleteText;
  const std::string invalid = kInvalidReceiptText;
  const std::string legacy = kLegacyIdentityMissingText;
  struct Case {
    std::string receipt;
    std::string error;
  };
  const std::string base = receipt_text("");
  // Replaces the first occurrence of `from` in the valid receipt. `from` must occur there exactly
  // as spelled: find would otherwise give npos, and replace throws for that position.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The schema 4294967296 is 2^32, one more than 32 unsigned bits hold. It counts as invalid,
  // whereas schema 2 is merely incomplete, so the range is checked before the value is compared.
  // The phase "ready " with its trailing space shows that the phase is matched exactly.
  const std::vector<Case> cases = {
      {with(R"("phase":"ready")", R"("phase":"preparing")"), incomplete},
      {with(R"("phase":"ready")", R"("phase":"ready ")"), incomplete},
      {with(R"("schema":1)", R"("schema":2)"), incomplete},
      {with(R"("contract":1)", R"("contract":0)"), incomplete},
      {receipt_text(R"(,"note":"x")"), invalid},
      {receipt_text(R"(,"phase":"ready")"), invalid},
      {with(R"("prepared_at":1700000000000,)", ""), invalid},
      {with(R"("schema":1)", R"("schema":4294967296)"), invalid},
      {with(R"("schema":1)", R"("schema":"1")"), invalid},
      {"{", invalid},
      {receipt_text(R"(,"legacy_data_dir":"/old","legacy_executable":"/old/vurn.exe",)"
                    R"("legacy_executable_sha256":"ab")"),
       legacy},
      // The legacy check comes before the phase check.
      {with(R"("phase":"ready")", R"("phase":"preparing","legacy_data_dir":"/old")"), legacy},
  };
  for (const Case& c : cases) {
    write_receipt(c.receipt);
    EXPECT_EQ(check_error(), c.error) << c.receipt;
  }
}

// The file goes first because fs::remove deletes a directory only when it is empty. A missing file
// and a missing control directory give the same answer.
TEST_F(StorageReadyTest, MissingReceiptNeedsPreparation) {
  fs::remove(data_ / "control" / "installation.json");
  EXPECT_EQ(check_error(), kPreparationRequiredText);
  fs::remove(data_ / "control");
  EXPECT_EQ(check_error(), kPreparationRequiredText);
}

// An explicit null counts like an absent member. The complete set adds legacy_source_sha256 and
// legacy_credentials_dir to the members that the refused receipt in ReceiptFailuresGiveTheirTexts
// has.
TEST_F(StorageReadyTest, NullOrCompleteLegacyMembersAreAccepted) {
  for (const std::string members :
       {R"(,"legacy_data_dir":null,"legacy_executable":null,"legacy_credentials_dir":null)",
        R"(,"legacy_data_dir":"/old","legacy_executable":"/old/vurn.exe","legacy_executable_sha256":"ab",)"
        R"("legacy_source_sha256":"cd","legacy_credentials_dir":"/old/creds")"}) {
    write_receipt(receipt_text(members));
    EXPECT_EQ(check_error(), "(passed)") << members;
  }
}

TEST_F(StorageReadyTest, DatabaseFailuresGiveTheirTexts) {
  struct Case {
    std::string name;
    std::string setup;  // run on the database after it was built
    std::string error;
  };
  // The version is text and is parsed strictly: "+6" is accepted, "6 " is not. 4294967302 is 2^32
  // + 6, so cutting it to 32 bits would give a supported 6. The dangling child can be inserted
  // only while foreign keys are not enforced on the building connection. In the last case the NULL
  // is stored while the column still allows it, then the schema text is edited, and the connection
  // opened by the check reads the stricter schema over the old row.
  const std::vector<Case> cases = {
      {"version 3 is migrated later", "UPDATE meta SET value='3' WHERE key='schema_version'", "(passed)"},
      {"plus sign", "UPDATE meta SET value='+6' WHERE key='schema_version'", "(passed)"},
      {"newer version", "UPDATE meta SET value='7' WHERE key='schema_version'", kSchemaUnsupportedText},
      {"version 0", "UPDATE meta SET value='0' WHERE key='schema_version'", kSchemaUnsupportedText},
      {"not a number", "UPDATE meta SET value='6 ' WHERE key='schema_version'", kSchemaUnsupportedText},
      {"beyond 32 bits", "UPDATE meta SET value='4294967302' WHERE key='schema_version'", kSchemaUnsupportedText},
      {"no version row", "DELETE FROM meta WHERE key='schema_version'", kSchemaRequiredText},
      {"no meta table", "ALTER TABLE meta RENAME TO old_meta", kSchemaRequiredText},
      {"dangling reference",
       "CREATE TABLE parent(id TEXT PRIMARY KEY);"
       "CREATE TABLE child(parent_id TEXT REFERENCES parent(id));"
       "INSERT INTO child VALUES('gone');",
       kReferencesBrokenText},
      {"a NULL where the schema forbids it",
       "CREATE TABLE t(x);INSERT INTO t VALUES(NULL);PRAGMA writable_schema=ON;"
       "UPDATE sqlite_master SET sql='CREATE TABLE t(x NOT NULL)' WHERE name='t';",
       kIntegrityFailedText},
  };
  // Each case gets a newly built database, so the damage of one does not reach the next.
  for (const Case& c : cases) {
    build_database(c.setup);
    EXPECT_EQ(check_error(), c.error) << c.name;
  }
}

// A page of plain letters has no SQLite header, so the integrity check cannot run at all. That
// answers another text than a check which ran and found damage.
TEST_F(StorageReadyTest, UnreadableDatabaseFileFailsTheIntegrityCheck) {
  write(database(), std::string(4096, 'x'));
  EXPECT_EQ(check_error(), kIntegrityUncheckedText);
}

// Three stages in the order of the check: a schema failure must keep the verifier from being
// called, a verifier failure is passed on word for word, and only then is the identity it answered
// compared with the receipt.
TEST_F(StorageReadyTest, FenceAndIdentityComeLast) {
  bool verified = false;
  verifier_ = [&](Connection& c, const fs::path& dir) {
    verified = true;
    EXPECT_EQ(dir, data_);
    return identity_of(c, dir);
  };
  build_database("UPDATE meta SET value='7' WHERE key='schema_version'");
  EXPECT_EQ(check_error(), kSchemaUnsupportedText);
  EXPECT_FALSE(verified);

  build_database("");
  verifier_ = [](Connection&, const fs::path&) -> Result<std::string> {
    return fail("Recovery required: replay fence is missing");
  };
  EXPECT_EQ(check_error(), "Recovery required: replay fence is missing");

  // Differs from the receipt's identity in the last digit alone, 11 against 10. The verifier
  // succeeds here, so the error comes from the comparison after it.
  build_database("UPDATE meta SET value='4b1f6c1e-8a55-4a3c-9d0e-2f7c6f1b9a11' WHERE key='service_database_id'");
  verifier_ = identity_of;
  EXPECT_EQ(check_error(), kIdentityChangedText);
}

// Without a second argument the real fence is consulted, and this directory has none.
TEST_F(StorageReadyTest, DefaultVerifierIsTheDataDirectorysReplayFence) {
  build_database("");
  auto r = check_storage_ready(data_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Recovery required: replay fence is missing");
}

// The real database is moved aside and stays valid, so the link itself is the reason for refusal.
// Removing the symbolic or hard link afterwards leaves real.sqlite in place for the next step. A
// path that does not exist gets a text of its own.
TEST_F(StorageReadyTest, DatabasePathMustBeAPrivateFile) {
  fs::remove(database());
  EXPECT_EQ(check_error(), kRecoveryPathUnavailableText);

  build_database("");
  fs::rename(database(), data_ / "real.sqlite");
  fs::create_symlink(data_ / "real.sqlite", database());
  EXPECT_EQ(check_error(), "Private path is a reparse point, hard link or unexpected file type");

  fs::remove(database());
  fs::create_hard_link(data_ / "real.sqlite", database());
  EXPECT_EQ(check_error(), "Private path is a reparse point, hard link or unexpected file type");

  fs::remove(database());
  fs::create_directory(database());
  EXPECT_EQ(check_error(), "Private path is a reparse point, hard link or unexpected file type");
}

TEST_F(StorageReadyTest, LinkedDataDirectoryIsRefused) {
  const fs::path link = dir_.path() / "link";
  fs::create_directory_symlink(data_, link);
  EXPECT_EQ(check_storage_ready(link, verifier_).error().message(),
            "Private path is a reparse point, hard link or unexpected file type");
  // The flag true asks for a directory: data_ passes, its database file is refused for its type,
  // and the root is refused because it has no parent to examine.
  EXPECT_FALSE(check_recovery_path(link, true).has_value());
  EXPECT_TRUE(check_recovery_path(data_, true).has_value());
  EXPECT_EQ(check_recovery_path("/", true).error().message(), kRecoveryParentUnavailableText);
  EXPECT_EQ(check_recovery_path(data_ / "vurn.sqlite", true).error().message(),
            "Private path is a reparse point, hard link or unexpected file type");
}

// Opening a WAL-mode database normally creates its log and shared-memory files, so both the digest
// and the listing are compared.
TEST_F(StorageReadyTest, CheckLeavesTheDatabaseFilesAsTheyWere) {
  const auto before = hash_database_files(data_);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  const auto names = files();
  ASSERT_TRUE(check().has_value());
  EXPECT_EQ(hash_database_files(data_), before);
  EXPECT_EQ(files(), names);  // no "-wal" or "-shm" appeared

  // While a writer holds the file its log exists and is read, not changed.
  auto writer = Connection::open(database());
  ASSERT_TRUE(writer.has_value());
  // Without automatic checkpoints the new row stays in the log. The writer must also remain open
  // until the end, since closing it would move the row into the database and delete the log.
  ASSERT_TRUE(writer->execute_batch("PRAGMA wal_autocheckpoint=0;INSERT INTO meta VALUES('k','v');"));
  const auto live = hash_database_files(data_);
  ASSERT_NE(live, before);
  verifier_ = [](Connection& c, const fs::path& dir) -> Result<std::string> {
    // The recovery connection sees what only the log holds.
    EXPECT_EQ(c.query_row<std::string>("SELECT value FROM meta WHERE key='k'"), std::string("v"));
    return identity_of(c, dir);
  };
  ASSERT_TRUE(check().has_value());
  EXPECT_EQ(hash_database_files(data_), live);
}

TEST_F(StorageReadyTest, RecoveryConnectionIsReadOnly) {
  auto c = open_recovery_database(data_);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_FALSE(c->execute("INSERT INTO meta VALUES('k','v')").has_value());
  // The outer result can fail and the inner optional is empty when there is no version row;
  // value_or folds a failure into the empty case, so both would miss the expected "6".
  EXPECT_EQ(query_schema_version(*c).value_or(std::nullopt), std::optional<std::string>("6"));
}

TEST(DatabaseFilesDigest, HashesNamesAndContentsInOrder) {
  TempDir dir;
  const std::string big(200'000, 'a');  // several read blocks
  write(dir.path() / "vurn.sqlite", big);
  auto digest = hash_database_files(dir.path());
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  // The hashed text is each file name followed by the hash of its content, or by the word
  // "missing" when there is no such file.
  EXPECT_EQ(*digest, sha256_hex("vurn.sqlite" + sha256_hex(big) + "vurn.sqlite-wal" + "missing"));

  // An empty log is not a missing one: it adds the hash of no bytes, so the digest changes.
  write(dir.path() / "vurn.sqlite-wal", "");
  EXPECT_EQ(hash_database_files(dir.path()),
            sha256_hex("vurn.sqlite" + sha256_hex(big) + "vurn.sqlite-wal" + sha256_hex("")));

  fs::remove(dir.path() / "vurn.sqlite");
  fs::remove(dir.path() / "vurn.sqlite-wal");
  EXPECT_EQ(hash_database_files(dir.path()), sha256_hex("vurn.sqlitemissingvurn.sqlite-walmissing"));
}

TEST(DatabaseFilesDigest, ChangesWhenACheckpointRemovesTheLog) {
  TempDir dir;
  auto writer = Connection::open(dir.path() / "vurn.sqlite");
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->execute_batch("PRAGMA journal_mode=WAL;CREATE TABLE t(x);INSERT INTO t VALUES(1);"));
  ASSERT_TRUE(fs::exists(dir.path() / "vurn.sqlite-wal"));
  const auto with_log = hash_database_files(dir.path());
  ASSERT_TRUE(with_log.has_value()) << with_log.error().message();
  writer->close();  // the last connection checkpoints and deletes the log
  ASSERT_FALSE(fs::exists(dir.path() / "vurn.sqlite-wal"));
  const auto without_log = hash_database_files(dir.path());
  ASSERT_TRUE(without_log.has_value());
  EXPECT_NE(*with_log, *without_log);
  EXPECT_EQ(*without_log, sha256_hex("vurn.sqlite" + sha256_hex(read(dir.path() / "vurn.sqlite")) +
                                     "vurn.sqlite-wal" + "missing"));
}

// The link sits on the log while the database is an ordinary file, so the log's path must be
// examined too.
TEST(DatabaseFilesDigest, RefusesALinkedFile) {
  TempDir dir;
  write(dir.path() / "real", "x");
  fs::create_symlink(dir.path() / "real", dir.path() / "vurn.sqlite-wal");
  write(dir.path() / "vurn.sqlite", "y");
  EXPECT_EQ(hash_database_files(dir.path()).error().message(),
            "Private path is a reparse point, hard link or unexpected file type");
}

}  // namespace
}  // namespace vurn::storage
