/*
 * Runs ConfigStore against a real directory, from the first load that creates the files to saves,
 * restores and refused starts. The fixture gives a test its own temporary directory and hands load
 * a StoredConfiguration, which plays the part of the database. A store exists only after a
 * successful load, so tests of interrupted or refused starts lay out the directory by hand first.
 * Edits from outside are imitated by writing the files behind the store's back, and results are
 * checked both through the store and in the bytes on disk.
 */
#include "storage/config/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "domain/json/record.h"
#include "storage/config/config_document.h"
#include "support/temp_dir.h"

namespace vurn::storage {
namespace {

using domain::model::Settings;
using domain::model::Source;
namespace json = domain::json;

// Expected for config.toml and for security.json alike, whenever the file no longer holds what the
// store last wrote or read.
constexpr const char* kChangedExternally = "Private file changed externally; reload before saving";

// config must be valid JSON, since the parse result is dereferenced unchecked. name is copied from
// source.id because the parameter has already been moved from.
Source make_source(std::string id, std::string kind, std::string config = "{}") {
  Source source;
  source.id = std::move(id);
  source.name = source.id;
  source.kind = std::move(kind);
  source.enabled = true;
  source.sensitivity = "normal";
  source.config = *json::parse(config);
  source.created_at = 1700000000;
  return source;
}

// bundle is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
Source notification_source(std::string id, std::string bundle) {
  return make_source(std::move(id), "notification", R"({"bundle_id":")" + bundle + R"("})");
}

// A missing file reads as an empty string, so tests that care about absence ask exists() as well.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content in place, which is how the tests imitate an edit made outside the
// store.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The mask drops the file type bits, so the result compares directly with 0600 or 0700. If stat
// fails, the check is recorded and the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<std::string> ids(const std::vector<Source>& sources) {
  std::vector<std::string> out;
  for (const Source& s : sources) out.push_back(s.id);
  return out;
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  // A subdirectory that does not exist yet, so load has to create it and its mode can be checked.
  // Tests that need files beforehand create it themselves.
  std::filesystem::path dir() const { return temp_.path() / "data"; }
  std::filesystem::path config_path() const { return dir() / "config.toml"; }
  std::filesystem::path security_path() const { return dir() / "security.json"; }
  std::filesystem::path marker_path() const { return dir() / "files-initialized"; }

  // Returns the raw result for tests that expect a refusal; loaded() is for those that need a
  // working store.
  Result<std::shared_ptr<ConfigStore>> load(StoredConfiguration stored = {}) {
    return ConfigStore::load(dir().string(), std::move(stored), nullptr);
  }
  // Records a failure and returns null if the load is refused, so callers assert the pointer
  // before using it. The streamed error() is evaluated only when the check fails.
  std::shared_ptr<ConfigStore> loaded(StoredConfiguration stored = {}) {
    auto store = load(std::move(stored));
    EXPECT_TRUE(store.has_value()) << store.error().message();
    return store ? *store : nullptr;
  }
  // Returns a copy, so a document taken before a save can be compared with one taken after it.
  Document document(const ConfigStore& store) {
    auto point = store.snapshot();
    EXPECT_TRUE(point.has_value());
    return point ? point->document : Document{};
  }

  vurn::testing::TempDir temp_;
};

TEST_F(ConfigStoreTest, FirstStartWritesAllThreeFilesFromTheDatabase) {
  StoredConfiguration stored;
  stored.settings.theme = "dark";
  stored.sources = {make_source("inbox", "mail"), make_source("hook", "webhook")};
  stored.history_password_hash = "$argon2id$h";
  stored.source_token_hashes = {{"hook", "abc"}};
  auto store = loaded(stored);
  ASSERT_TRUE(store);

  EXPECT_EQ(mode_of(dir()), 0700u);
  // All three files must be readable and writable by the owner alone, the directory likewise.
  for (const auto& path : {config_path(), security_path(), marker_path()}) EXPECT_EQ(mode_of(path), 0600u);

  const std::string config = read_file(config_path());
  auto parsed = parse_config_toml(config);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["schema_version"].value<std::int64_t>(), 1);
  // A first start filled from the database sets both flags. A config.toml that is already there
  // without this key reads as false, as the next test shows.
  EXPECT_EQ((*parsed)["client_theme_pending"].value<bool>(), true);
  EXPECT_EQ((*parsed)["mail_ai_default_migrated"].value<bool>(), true);

  // The exact text matters: members are indented by two spaces and there is no newline at the end,
  // unlike the marker file.
  EXPECT_EQ(read_file(security_path()),
            "{\n  \"history_password_hash\": \"$argon2id$h\",\n  \"source_token_hashes\": {\n"
            "    \"hook\": \"abc\"\n  }\n}");
  EXPECT_EQ(read_file(marker_path()), "1\n");

  const Document doc = document(*store);
  EXPECT_TRUE(doc.client_theme_pending);
  EXPECT_TRUE(store->client_theme_pending());
  EXPECT_EQ(doc.settings.theme, "dark");
  // The database order is kept on the first start; sorted by id, hook would come first.
  ASSERT_EQ(ids(doc.sources), (std::vector<std::string>{"inbox", "hook"}));
  // The one-time migration turned summaries on for mail only, and the
  // credential references were filled in.
  EXPECT_TRUE(doc.sources[0].summary_enabled);
  EXPECT_FALSE(doc.sources[1].summary_enabled);
  // The reference is derived from the id in upper case: inbox gives VURN_MAIL_INBOX_PASSWORD, and
  // hook gives VURN_SOURCE_HOOK_TOKEN.
  EXPECT_EQ(doc.sources[0].config.find("secret_env")->as_string(), "VURN_MAIL_INBOX_PASSWORD");
  EXPECT_EQ(doc.sources[1].config.find("token_env")->as_string(), "VURN_SOURCE_HOOK_TOKEN");
  // The snapshot carries the exact bytes of the file, which restore later writes back.
  EXPECT_EQ(read_file(config_path()), store->snapshot()->disk_text);

  // The next start reads the files and ignores the database.
  StoredConfiguration other;
  // A different theme would show up in the document if the database were consulted again.
  other.settings.theme = "light";
  auto again = loaded(other);
  ASSERT_TRUE(again);
  EXPECT_EQ(document(*again), doc);
  EXPECT_EQ(read_file(config_path()), config);
}

// config.toml exists, but the marker and security.json do not, as after a start that stopped
// halfway. The written file wins over the database, and load creates what is lacking.
TEST_F(ConfigStoreTest, InterruptedFirstStartKeepsTheWrittenConfigAndFinishes) {
  std::filesystem::create_directory(dir());
  write_file(config_path(), "schema_version = 1\n[settings]\ntheme = \"light\"\n");
  StoredConfiguration stored;
  stored.settings.theme = "dark";
  // A database with just a local source does not block a file without sources. RefusedStarts has
  // the other outcome, where a mail source is stored as well.
  stored.sources = {make_source("local-ui", "local")};
  auto store = loaded(stored);
  ASSERT_TRUE(store);
  const Document doc = document(*store);
  EXPECT_EQ(doc.settings.theme, "light");
  EXPECT_TRUE(doc.sources.empty());
  EXPECT_FALSE(doc.client_theme_pending);
  // The file does not contain this key, which reads as false, so the true here was set by the
  // migration that load ran.
  EXPECT_TRUE(doc.mail_ai_default_migrated);
  EXPECT_EQ(read_file(security_path()),
            "{\n  \"history_password_hash\": null,\n  \"source_token_hashes\": {}\n}");
  EXPECT_EQ(read_file(marker_path()), "1\n");
}

// Each start must fail with its own message and leave the files as they were, so a user can
// correct them and try again.
TEST_F(ConfigStoreTest, RefusedStarts) {
  struct Case {
    const char* name;
    std::string marker;  // empty: none
    bool config;
    bool security;
    std::string config_text;
    std::vector<Source> stored_sources;
    std::string message;
  };
  const std::string sourceless = "schema_version = 1\nmail_ai_default_migrated = true\n";
  // The marker says that an earlier start finished, so a file missing beside it is a loss and not
  // a first start. Without the marker, a missing security.json is normal and the row fails for its
  // other reason. The syntax row also has a mail source in the database, yet the syntax error must
  // be the one reported.
  const Case cases[] = {
      {"marker without security.json", "1\n", true, false, sourceless, {}, kMigratedFilesMissingText},
      {"marker without config.toml", "1\n", false, true, "", {}, kMigratedFilesMissingText},
      {"oversized marker", std::string(17, 'x'), true, true, sourceless, {},
       "Private file exceeds its size bound"},
      {"file without sources, database with one", "", true, false, sourceless,
       {make_source("local-ui", "local"), make_source("work", "mail")}, kSourcesMissingText},
      {"syntax before the sources rule", "", true, false, "schema_version = = 1",
       {make_source("work", "mail")}, std::string(kSyntaxError)},
      // A service URL written by hand: its key and the file are named.
      {"summary URL", "", true, false, sourceless + "[settings.summary]\nbase_url = \"not a url\"\n", {},
       "config.toml 中的 summary.base_url 无效：服务地址不是有效 URL（文件 " + config_path().string() + "）"},
      {"speech URL", "", true, false, sourceless + "[settings.speech]\nbase_url = \"ftp://example.com\"\n", {},
       "config.toml 中的 speech.base_url 无效：服务地址须使用 HTTP 或 HTTPS（文件 " + config_path().string() + "）"},
      {"fallback URL", "", true, false,
       sourceless + "[settings.summary]\nfallback_base_url = \"two words\"\n", {},
       "config.toml 中的 summary.fallback_base_url 无效：回退模型服务地址不是有效 URL（文件 " + config_path().string() + "）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty directory, so files from the previous case cannot influence this one.
    std::filesystem::remove_all(dir());
    std::filesystem::create_directory(dir());
    if (!c.marker.empty()) write_file(marker_path(), c.marker);
    if (c.config) write_file(config_path(), c.config_text);
    // Valid protection data, so a row never fails because of this file's content.
    if (c.security) write_file(security_path(), "{\"history_password_hash\":null,\"source_token_hashes\":{}}");
    StoredConfiguration stored;
    stored.sources = c.stored_sources;
    auto store = load(stored);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), c.message);
    // Nothing was written.
    EXPECT_EQ(std::filesystem::exists(config_path()), c.config);
    if (c.config) {
      EXPECT_EQ(read_file(config_path()), c.config_text);
    }
    // For the rows without a marker this also shows that the refusal comes before security.json
    // would be created.
    EXPECT_EQ(std::filesystem::exists(security_path()), c.security);
  }
}

// Load writes config.toml first, then reads security.json, and writes the marker last. The failure
// in the middle therefore leaves config.toml behind but no marker, and the next start still counts
// as unfinished. "[]" is valid JSON but has none of the protection fields.
TEST_F(ConfigStoreTest, BadSecurityFileStopsTheLoadBeforeTheMarker) {
  std::filesystem::create_directory(dir());
  write_file(security_path(), "[]");
  auto store = load();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(), "security.json 缺少保护字段；未重置历史访问或令牌");
  EXPECT_TRUE(std::filesystem::exists(config_path()));
  EXPECT_FALSE(std::filesystem::exists(marker_path()));
}

// The pending flag is true after a first start. It stays when the theme is saved unchanged without
// the clear argument, and it goes when the argument is set or the theme differs: light without
// clear ends it too.
TEST_F(ConfigStoreTest, SaveSettingsClearsThePendingThemeOnlyWhenAsked) {
  struct Case {
    const char* theme;
    bool clear;
    bool pending_after;
  };
  const Case cases[] = {{"dark", false, true}, {"light", false, false}, {"dark", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + (c.clear ? " clear" : ""));
    // Removing the directory makes the next load a first start again, which sets the flag anew.
    std::filesystem::remove_all(dir());
    StoredConfiguration stored;
    stored.settings.theme = "dark";
    auto store = loaded(stored);
    ASSERT_TRUE(store);
    Settings next = document(*store).settings;
    next.theme = c.theme;
    // A second change, so that the save has something to write even where the theme stays dark.
    next.retention_days = 42;
    ASSERT_TRUE(store->save_settings(next, c.clear));
    EXPECT_EQ(store->client_theme_pending(), c.pending_after);
    // Memory and file agree with what was saved.
    auto reread = read_config_document(read_file(config_path()));
    ASSERT_TRUE(reread.has_value());
    // Whole documents can be compared because no sources are stored here; their revisions would
    // not be in the file.
    EXPECT_EQ(*reread, document(*store));
    EXPECT_EQ(reread->settings.retention_days, 42u);
  }
}

// The edit just appends a comment, so the file still parses to the same document. The save must
// fail regardless, which means the store compares bytes and not parsed content.
TEST_F(ConfigStoreTest, HandEditMakesTheSaveFailAndIsKept) {
  auto store = loaded();
  ASSERT_TRUE(store);
  const Document before = document(*store);
  const std::string edited = read_file(config_path()) + "# edited by hand\n";
  write_file(config_path(), edited);

  Settings next = before.settings;
  next.theme = "light";
  auto saved = store->save_settings(next, false);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), kChangedExternally);
  auto source = store->save_source(make_source("work", "mail"));
  ASSERT_FALSE(source.has_value());
  EXPECT_EQ(source.error().message(), kChangedExternally);

  EXPECT_EQ(read_file(config_path()), edited);
  // A refused save must not advance the document in memory. It also leaves the store in sync, so
  // this differs from a failed restore.
  EXPECT_EQ(document(*store), before);
  EXPECT_FALSE(store->is_out_of_sync());
}

TEST_F(ConfigStoreTest, SourcesAreNormalisedAndKeptInIdOrder) {
  auto store = loaded();
  ASSERT_TRUE(store);
  auto saved = store->save_source(make_source("b-hook", "webhook"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // The hyphen in b-hook becomes an underscore in the variable name, as the reference format does
  // not allow hyphens.
  EXPECT_EQ(saved->config.find("token_env")->as_string(), "VURN_SOURCE_B_HOOK_TOKEN");
  // save_sources merges by id: b-hook is not in the list and stays. ab is listed twice and the
  // later entry wins, which the x in its config makes visible.
  ASSERT_TRUE(store->save_sources({make_source("ab", "local"), make_source("a", "local"),
                                   make_source("ab", "local", R"({"x":1})")}));
  Document doc = document(*store);
  EXPECT_EQ(ids(doc.sources), (std::vector<std::string>{"a", "ab", "b-hook"}));
  EXPECT_EQ(doc.sources[1].config.find("x")->as_unsigned(), 1u);
  // save_source returns the source as it was stored, with the reference filled in.
  EXPECT_EQ(doc.sources[2], *saved);

  ASSERT_TRUE(store->remove_source("ab"));
  EXPECT_EQ(ids(document(*store).sources), (std::vector<std::string>{"a", "b-hook"}));
  const std::string text = read_file(config_path());
  // Removing an unknown id succeeds and leaves the file's bytes alone.
  ASSERT_TRUE(store->remove_source("missing"));
  EXPECT_EQ(read_file(config_path()), text);

  // An invalid document is refused with the document's own text.
  auto bad = store->save_source(make_source("bad id", "local"));
  // The space makes the id invalid. The refusal comes before the write, so the file keeps its
  // text.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), kBadSourceError);
  EXPECT_EQ(read_file(config_path()), text);
}

// Two notification sources with different ids may not name the same bundle_id through save_source,
// but saving n1 again under its own id is no duplicate.
TEST_F(ConfigStoreTest, NotificationAppIsSavedOnce) {
  auto store = loaded();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->save_source(notification_source("n1", "com.chat")));
  auto twice = store->save_source(notification_source("n2", "com.chat"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), kDuplicateNotificationAppText);
  EXPECT_TRUE(store->save_source(notification_source("n1", "com.chat")));
  // The list form is not checked.
  EXPECT_TRUE(store->save_sources({notification_source("n3", "com.chat")}));

  // Being out of sync would refuse the save as well, so getting the duplicate message shows that
  // this check comes first.
  store->mark_out_of_sync();
  auto duplicate = store->save_source(notification_source("n4", "com.chat"));
  EXPECT_EQ(duplicate.error().message(), kDuplicateNotificationAppText);
}

TEST_F(ConfigStoreTest, FailedRestoreLeavesTheStoreOutOfSync) {
  auto store = loaded();
  ASSERT_TRUE(store);
  // Taken before the save, so it holds the text and document that restore has to bring back.
  auto point = store->snapshot();
  ASSERT_TRUE(point);
  ASSERT_TRUE(store->save_source(make_source("a", "local")));
  ASSERT_TRUE(store->restore(*point));
  EXPECT_EQ(read_file(config_path()), point->disk_text);
  EXPECT_EQ(document(*store), point->document);
  EXPECT_FALSE(store->is_out_of_sync());

  ASSERT_TRUE(store->save_source(make_source("a", "local")));
  // The file now differs from what the store last wrote. Restoring would overwrite the edit, so it
  // must be refused.
  write_file(config_path(), "# hand edit\n");
  auto restored = store->restore(*point);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().message(), kChangedExternally);
  // Memory still holds the saved source while the file holds the edit, so the store stops
  // accepting configuration changes.
  EXPECT_TRUE(store->is_out_of_sync());

  Settings settings;
  // The file has changed externally too, but the out-of-sync state is checked first and decides
  // the message. Removing a source and saving an empty list are refused in the same way.
  EXPECT_EQ(store->save_settings(settings, false).error().message(), kConfigOutOfSyncText);
  EXPECT_EQ(store->save_source(make_source("b", "local")).error().message(), kConfigOutOfSyncText);
  EXPECT_EQ(store->save_sources({}).error().message(), kConfigOutOfSyncText);
  EXPECT_EQ(store->remove_source("a").error().message(), kConfigOutOfSyncText);
  EXPECT_EQ(read_file(config_path()), "# hand edit\n");
  // Reading still works, and security.json can still be changed because the state concerns
  // config.toml.
  EXPECT_TRUE(store->snapshot().has_value());
  EXPECT_TRUE(store->client_theme_pending());
  EXPECT_TRUE(store->set_history_protection("h").has_value());
}

TEST_F(ConfigStoreTest, SecurityOperations) {
  StoredConfiguration stored;
  stored.source_token_hashes = {{"hook", "old"}};
  auto store = loaded(stored);
  ASSERT_TRUE(store);
  // The outer dereference opens the result and the value inside is optional: nullopt means that no
  // password is set, which is not an error.
  EXPECT_EQ(*read_security(*store), std::nullopt);
  ASSERT_TRUE(store->set_history_protection("$argon2id$p"));
  EXPECT_EQ(*read_security(*store), "$argon2id$p");

  const std::string before = read_file(security_path());
  auto point = store->set_source_token_hash("hook", "new");
  ASSERT_TRUE(point.has_value()) << point.error().message();
  // The returned point holds the file's text before and after the change. restore_security needs
  // the first to write back and the second to recognise its own change.
  EXPECT_EQ(point->before, before);
  EXPECT_EQ(point->written, read_file(security_path()));
  EXPECT_EQ(*store->security(), (std::map<std::string, std::string>{{"hook", "new"}}));
  ASSERT_TRUE(store->restore_security(*point));
  EXPECT_EQ(read_file(security_path()), before);

  auto again = store->set_source_token_hash("other", "x");
  ASSERT_TRUE(again);
  // The file now holds the very text that the restore would write, yet the restore is refused,
  // because the content is no longer what the change wrote.
  write_file(security_path(), before);
  auto refused = store->restore_security(*again);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kChangedExternally);
  EXPECT_EQ(read_file(security_path()), before);

  // A missing security.json is an error and does not mean that no protection is set. Writes are
  // refused too, so none of them replaces the lost hashes with a new file. History calls and token
  // calls have separate messages.
  std::filesystem::remove(security_path());
  EXPECT_EQ(read_security(*store).error().message(), kHistoryProtectionMissingText);
  EXPECT_EQ(store->security().error().message(), kProtectionMissingText);
  EXPECT_EQ(store->set_history_protection("h").error().message(), kHistoryProtectionMissingText);
  EXPECT_EQ(store->set_source_token_hash("a", "h").error().message(), kProtectionMissingText);
}

TEST_F(ConfigStoreTest, RevisionKeyIsCreatedOnceOwnerOnly) {
  const auto first = loaded();
  ASSERT_TRUE(first);
  const std::filesystem::path key_path = dir() / "revision.key";
  EXPECT_EQ(mode_of(key_path), 0600u);
  const std::string key = read_file(key_path);
  // The store holds the same bytes as the file, and the second load below must read them without
  // writing a new key.
  EXPECT_EQ(first->revision_key(), key);
  EXPECT_GE(key.size(), 32u);
  EXPECT_LE(key.size(), 256u);
  const auto second = loaded();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->revision_key(), key);
  EXPECT_EQ(read_file(key_path), key);
}

TEST_F(ConfigStoreTest, DamagedRevisionKeyFailsTheLoadWithoutShowingIt) {
  struct Case {
    std::string content;
    bool loads;
  };
  // The lengths 32 and 256 are accepted, 31 and 257 are not. The row with 0xff has 41 bytes, an
  // allowed length, so it fails for not being UTF-8.
  const Case cases[] = {
      {std::string(31, 'k'), false},
      {std::string(32, 'k'), true},
      {std::string(256, 'k'), true},
      {std::string(257, 'k'), false},
      {std::string(40, 'k') + "\xff", false},
      {std::string(30, 'k') + "密钥", true},  // 36 bytes of UTF-8
  };
  // A complete first start, so that the loads in the loop differ in the key file alone.
  ASSERT_TRUE(loaded());
  const std::filesystem::path key_path = dir() / "revision.key";
  for (const Case& c : cases) {
    write_file(key_path, c.content);
    auto store = load();
    EXPECT_EQ(store.has_value(), c.loads) << c.content.size();
    if (store) {
      EXPECT_EQ((*store)->revision_key(), c.content);
    } else {
      // The failing contents consist almost entirely of k, so four in a row would reveal any
      // longer piece of the key in the message.
      EXPECT_EQ(store.error().message().find("kkkk"), std::string::npos);
      EXPECT_EQ(read_file(key_path), c.content);  // never replaced
    }
  }
}

}  // namespace
}  // namespace vurn::storage
