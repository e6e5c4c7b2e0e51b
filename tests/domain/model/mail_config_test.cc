/*
 * Covers the mail source settings from stored JSON to their use: defaults and written bytes, the
 * split of the mailbox text into folders, the comparison of a config with one for a single folder,
 * validation and the fingerprint. The mailbox field may hold several folders in one string, and
 * most of the folder cases turn on that. valid_config() is the common base that the tables alter
 * by one or two fields, so each row shows the effect of its own change.
 */
#include "domain/model/mail_config.h"

#include <gtest/gtest.h>

#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

using json::from_text;
using json::to_text;

// Seven keys stand here because credential_id and auth_mode are written only when they have a
// value.
constexpr std::string_view kDefaultText =
    R"({"id":"","host":"","port":993,"username":"","mailbox":"INBOX",)"
    R"("secret_env":"VURN_IMAP_PASSWORD","credential_mode":"managed"})";

// Sets just the fields whose default is empty but which validation requires; port, mailbox and the
// rest pass with their defaults.
MailConfig valid_config() {
  MailConfig c;
  c.id = "m1";
  c.host = "imap.example.com";
  c.username = "me@example.com";
  return c;
}

TEST(MailConfigTest, EmptyObjectAndEmptyArrayReadTheDefaultsAndWriteSevenKeys) {
  // An empty array works like an empty object, since each field has a default to fall back on.
  for (std::string_view text : {"{}", "[]"}) {
    auto c = json::from_value<MailConfig>(*json::parse(text));
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(*c, MailConfig{});
    EXPECT_EQ(to_text(*c), kDefaultText);
  }
}

TEST(MailConfigTest, ExactBytesWithAllKeysAndUnknownKeysSkipped) {
  // The keys come in another order than they are written in: output follows the record's own
  // order, with the two optional keys last. The auth mode keeps its capitals.
  auto c = json::from_value<MailConfig>(*json::parse(
      R"({"include_keywords":["x"],"auth_mode":"XOAUTH2","credential_id":"mail-1","port":143,)"
      R"("mailbox":"INBOX\nWork","id":"m1"})"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(to_text(*c),
            R"({"id":"m1","host":"","port":143,"username":"","mailbox":"INBOX\nWork",)"
            R"("secret_env":"VURN_IMAP_PASSWORD","credential_mode":"managed",)"
            R"("credential_id":"mail-1","auth_mode":"XOAUTH2"})");
}

TEST(MailConfigTest, PortOutsideSixteenBitsFails) {
  // 65536 is 2^16, one past the largest port. The record is read from a parsed value and not from
  // text, so the message has no line and column.
  auto c = json::from_value<MailConfig>(*json::parse(R"({"port":65536})"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "invalid value: integer `65536`, expected u16");
}

TEST(MailConfigTest, OnlyIdHostAndUsernameReadTheDefaultsAndWriteThemBack) {
  auto c = json::from_value<MailConfig>(
      *json::parse(R"({"username":"me","host":"imap.example.com","id":"m1"})"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->port, 993);
  EXPECT_EQ(c->mailbox, "INBOX");
  EXPECT_EQ(c->secret_env, "VURN_IMAP_PASSWORD");
  EXPECT_EQ(c->credential_mode, "managed");
  EXPECT_EQ(to_text(*c),
            R"({"id":"m1","host":"imap.example.com","port":993,"username":"me","mailbox":"INBOX",)"
            R"("secret_env":"VURN_IMAP_PASSWORD","credential_mode":"managed"})");
}

TEST(MailConfigTest, FolderListSplitsTrimsDropsRepeatsAndKeepsTen) {
  // A comma, a full-width comma and a line break all separate folders. Names are trimmed, which
  // also removes the \r of a CRLF, and empty ones are dropped. Repeats go before the limit of ten
  // applies: "a,a,b" up to "k" still yields a to j. When no folder is left the list is empty, yet
  // the primary folder is INBOX.
  const struct {
    std::string_view mailbox;
    std::vector<std::string> folders;
    std::string_view primary;
  } cases[] = {
      {"INBOX,工作\n工作 ，Archive", {"INBOX", "工作", "Archive"}, "INBOX"},
      {" INBOX ,Work\n\n，Archive，,  ", {"INBOX", "Work", "Archive"}, "INBOX"},
      {"Work\r\nINBOX", {"Work", "INBOX"}, "Work"},
      {"a,b,c,d,e,f,g,h,i,j,k", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "a"},
      {"a,a,b,c,d,e,f,g,h,i,j,k", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "a"},
      {"inbox,INBOX", {"inbox", "INBOX"}, "inbox"},  // repeats are byte for byte
      {" ,，\n", {}, "INBOX"},
      {"", {}, "INBOX"},
  };
  for (const auto& c : cases) {
    MailConfig config;
    config.mailbox = c.mailbox;
    EXPECT_EQ(mail_folder_list(config), c.folders) << c.mailbox;
    EXPECT_EQ(primary_mail_folder(config), c.primary) << c.mailbox;
  }
}

TEST(MailConfigTest, FolderNamesMatchTrimmedOrAsTheInbox) {
  // Case is ignored only when the whole trimmed name is the inbox; a folder below it, such as
  // INBOX/Sub, must match exactly like any other.
  const struct {
    std::string_view a, b;
    bool matches;
  } cases[] = {
      {"inbox", "INBOX", true},   {" Work ", "Work", true},    {"Work", "work", false},
      {"InBox ", " iNBOX", true}, {"INBOX/Sub", "inbox/sub", false}, {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(mail_folder_name_matches(c.a, c.b), c.matches) << c.a << "|" << c.b;
}

TEST(MailConfigTest, ConfigForFolderReplacesOnlyTheMailbox) {
  MailConfig config = valid_config();
  config.mailbox = "INBOX,Work";
  config.credential_id = "c";
  config.auth_mode = "xoauth2";
  MailConfig folder = config_for_folder(config, "Work");
  EXPECT_EQ(folder.mailbox, "Work");
  // With the mailbox put back, comparing the whole records shows that no other field was changed.
  folder.mailbox = config.mailbox;
  EXPECT_EQ(folder, config);
}

TEST(MailConfigTest, CoversComparesServerLoginAuthKindAndFolder) {
  MailConfig config = valid_config();
  config.mailbox = "INBOX，Work";
  using Change = void (*)(MailConfig&);
  // Each change is applied to the folder's config, not to the one that covers it. Host, port,
  // username, auth kind and folder decide; the id and the secret's whereabouts do not. The host
  // ignores case while the username doesn't, and an absent auth_mode counts as password.
  const struct {
    std::string_view name;
    Change change;
    bool covered;
  } cases[] = {
      {"same folder", [](MailConfig&) {}, true},
      {"host in other case", [](MailConfig& f) { f.host = "IMAP.Example.COM"; }, true},
      {"inbox in other case", [](MailConfig& f) { f.mailbox = "inbox"; }, true},
      {"second folder", [](MailConfig& f) { f.mailbox = "Work"; }, true},
      {"password and secrets ignored",
       [](MailConfig& f) { f.secret_env = "VURN_OTHER"; f.credential_id = "x"; f.id = "m2"; }, true},
      {"password mode spelled out", [](MailConfig& f) { f.auth_mode = "password"; }, true},
      {"other folder", [](MailConfig& f) { f.mailbox = "Archive"; }, false},
      {"other port", [](MailConfig& f) { f.port = 143; }, false},
      {"username in other case", [](MailConfig& f) { f.username = "Me@example.com"; }, false},
      {"other host", [](MailConfig& f) { f.host = "imap.example.org"; }, false},
      {"xoauth2 against password", [](MailConfig& f) { f.auth_mode = "XOAuth2"; }, false},
  };
  for (const auto& c : cases) {
    MailConfig folder = config_for_folder(config, "INBOX");
    c.change(folder);
    EXPECT_EQ(config.covers(folder), c.covered) << c.name;
  }
  // Both sides now use xoauth2, written in different case, and match again.
  config.auth_mode = "xoauth2";
  MailConfig folder = config_for_folder(config, "Work");
  folder.auth_mode = "XOAUTH2";
  EXPECT_TRUE(config.covers(folder));
}

TEST(MailConfigTest, ValidateReportsTheFirstFailingCheck) {
  using Change = void (*)(MailConfig&);
  struct Case {
    std::string_view name;
    Change change;
    std::string_view error;  // empty: passes
  };
  // Blank is judged after trimming, and the ideographic space U+3000 counts as blank. A mailbox
  // made up of separators alone names no folder and fails too.
  constexpr std::string_view kRequired = "Mail source ID, host, username, and mailbox are required";
  // Checked before the host and port: the row with both at fault reports this one. An absent mode
  // passes, and case is ignored.
  constexpr std::string_view kAuth = "IMAP auth_mode must be password or xoauth2";
  // The host may have 253 bytes and is not trimmed first, so a trailing space fails.
  constexpr std::string_view kHost = "IMAP host or TLS port is invalid";
  // The limit of 1024 bytes covers the whole mailbox text: "INBOX" and a line break take 6, so
  // 1018 more pass and 1019 fail. Line breaks are allowed there as separators, but other control
  // characters fail even in an eleventh folder, which the folder list would drop.
  constexpr std::string_view kLogin = "IMAP username or mailbox is invalid";
  // The prefix is case-sensitive and may stand alone; letters of either case, digits and
  // underscores may follow. An empty name passes.
  constexpr std::string_view kSecret = "Mail secret environment variable must use an VURN_ name";
  const Case cases[] = {
      {"valid", [](MailConfig&) {}, ""},
      {"blank id", [](MailConfig& c) { c.id = " \t"; }, kRequired},
      {"blank host", [](MailConfig& c) { c.host = ""; }, kRequired},
      {"blank username", [](MailConfig& c) { c.username = "\u3000"; }, kRequired},
      {"only separators in mailbox", [](MailConfig& c) { c.mailbox = ", ，"; }, kRequired},
      {"auth mode any case", [](MailConfig& c) { c.auth_mode = "PassWord"; }, ""},
      {"auth mode XOAUTH2", [](MailConfig& c) { c.auth_mode = "XOAUTH2"; }, ""},
      {"unknown auth mode", [](MailConfig& c) { c.auth_mode = "plain"; }, kAuth},
      {"auth before host", [](MailConfig& c) { c.auth_mode = "x"; c.port = 0; }, kAuth},
      {"port 0", [](MailConfig& c) { c.port = 0; }, kHost},
      {"host of 253 bytes", [](MailConfig& c) { c.host = std::string(253, 'a'); }, ""},
      {"host of 254 bytes", [](MailConfig& c) { c.host = std::string(254, 'a'); }, kHost},
      {"host with space", [](MailConfig& c) { c.host = "imap .example"; }, kHost},
      {"host with solidus", [](MailConfig& c) { c.host = "imap/x"; }, kHost},
      {"host with at sign", [](MailConfig& c) { c.host = "u@imap"; }, kHost},
      {"host with backslash", [](MailConfig& c) { c.host = "imap\\x"; }, kHost},
      {"host with trailing space", [](MailConfig& c) { c.host = "imap.example.com "; }, kHost},
      {"username with tab", [](MailConfig& c) { c.username = "me\tyou"; }, kLogin},
      {"username of 1025 bytes", [](MailConfig& c) { c.username = std::string(1025, 'u'); }, kLogin},
      {"username with C1 control", [](MailConfig& c) { c.username = "me\u0085"; }, kLogin},
      {"mailboxes on lines", [](MailConfig& c) { c.mailbox = "INBOX\nArchive"; }, ""},
      {"mailboxes on CRLF lines", [](MailConfig& c) { c.mailbox = "INBOX\r\nArchive\n"; }, ""},
      {"mailbox with DEL", [](MailConfig& c) { c.mailbox = "INBOX\x7f"; }, kLogin},
      {"second mailbox with control", [](MailConfig& c) { c.mailbox = "INBOX\nAr\x01chive"; }, kLogin},
      {"eleventh mailbox with control",
       [](MailConfig& c) { c.mailbox = "a,b,c,d,e,f,g,h,i,j,k\x02"; }, kLogin},
      {"mailbox with C1 control", [](MailConfig& c) { c.mailbox = "INBOX,Wo\u009Frk"; }, kLogin},
      {"mailboxes of 1025 bytes", [](MailConfig& c) { c.mailbox = "INBOX\n" + std::string(1019, 'm'); }, kLogin},
      {"mailboxes of 1024 bytes", [](MailConfig& c) { c.mailbox = "INBOX\n" + std::string(1018, 'm'); }, ""},
      {"empty secret env", [](MailConfig& c) { c.secret_env = ""; }, ""},
      {"secret env VURN_X", [](MailConfig& c) { c.secret_env = "VURN_X"; }, ""},
      {"secret env VURN_ alone", [](MailConfig& c) { c.secret_env = "VURN_"; }, ""},
      {"secret env lower letters digits underscores",
       [](MailConfig& c) { c.secret_env = "VURN_imap_2_x"; }, ""},
      {"secret env without prefix", [](MailConfig& c) { c.secret_env = "IMAP_PASSWORD"; }, kSecret},
      {"secret env lower prefix", [](MailConfig& c) { c.secret_env = "vurn_x"; }, kSecret},
      {"secret env with dash", [](MailConfig& c) { c.secret_env = "VURN_A-B"; }, kSecret},
  };
  for (const Case& c : cases) {
    MailConfig config = valid_config();
    c.change(config);
    auto r = validate_mail_config(config);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      // Stops the test at a row that passes validation against expectation, because the next line
      // needs an error to read.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(MailConfigTest, FingerprintHashesTheConfigTextAndTheSecret) {
  Source s;
  s.kind = "mail";
  s.config = json::to_value(valid_config());
  // Gives the secret only for the default variable name, so the cases below also show which config
  // the callback receives.
  const auto secret = [](const MailConfig& c) {
    return c.secret_env == "VURN_IMAP_PASSWORD" ? std::string("hunter2") : std::string();
  };
  EXPECT_EQ(mail_config_fingerprint(s, secret),
            operation::sha256_hex(to_text(valid_config()) + ":hunter2"));

  // The colon stays even when no secret is found, so the hash is still that of the config text
  // plus a separator.
  const std::string unresolved = mail_config_fingerprint(s, [](const MailConfig&) { return ""; });
  EXPECT_EQ(unresolved, operation::sha256_hex(to_text(valid_config()) + ":"));

  // A config that can't be read is replaced by the defaults, both for the hashed text and for the
  // callback, which therefore still finds the secret.
  s.config = *json::parse(R"({"port":"not a number"})");
  EXPECT_EQ(mail_config_fingerprint(s, secret),
            operation::sha256_hex(std::string(kDefaultText) + ":hunter2"));
}

}  // namespace
}  // namespace vurn::domain::model
