#include "integrations/mail/mail_source.h"

#include <gtest/gtest.h>

#include "domain/json/record.h"
#include "domain/model/mail_account.h"
#include "domain/operation/fingerprint.h"

namespace vurn::integrations::mail {
namespace {

using domain::model::MailConfig;
using domain::model::MailCursor;
using domain::operation::sha256_hex;

MailConfig config() {
  MailConfig c;
  c.id = "m1";
  c.host = "imap.example.com";
  c.username = "me@example.com";
  c.mailbox = "INBOX，Work";
  return c;
}

TEST(MailSourceTest, AccountDigestLowersTheHostInAsciiOnly) {
  EXPECT_EQ(mail_account_digest(config()),
            "8cc0fd1805953c13e88a5914b98da74172c56d4f9dfffb75f0dd16f953648f6b");
  const struct {
    std::string_view host;
    std::uint16_t port;
    std::string_view username;
    std::string_view digested;
  } cases[] = {
      {"IMAP.Example.COM", 993, "me@example.com", R"(["imap.example.com",993,"me@example.com"])"},
      {"imap.example.com", 993, "Me@Example.com", R"(["imap.example.com",993,"Me@Example.com"])"},
      {"ÄIMAP.example", 143, "a\"b", R"(["Äimap.example",143,"a\"b"])"},
  };
  for (const auto& c : cases) {
    MailConfig m = config();
    m.host = c.host;
    m.port = c.port;
    m.username = c.username;
    EXPECT_EQ(mail_account_digest(m), sha256_hex(c.digested)) << c.digested;
  }
  MailConfig other = config();
  other.username = "Me@example.com";
  EXPECT_NE(mail_account_digest(other), mail_account_digest(config()));
  other = config();
  other.mailbox = "Archive";
  other.secret_env = "";
  EXPECT_EQ(mail_account_digest(other), mail_account_digest(config()));
}

TEST(MailSourceTest, FolderDigestLowersTheHostByTheFullUnicodeMapping) {
  const struct {
    std::string_view host;
    std::string_view mailbox;
    std::string_view digested;
  } cases[] = {
      {"IMAP.Example.COM", "INBOX", R"(["imap.example.com",993,"me@example.com","INBOX"])"},
      {"ÄIMAP.example", "Work", R"(["äimap.example",993,"me@example.com","Work"])"},
      {"\u0130MAP.example", "inbox", "[\"i\u0307map.example\",993,\"me@example.com\",\"inbox\"]"},
      {"imap.example.com", "工作\n", R"(["imap.example.com",993,"me@example.com","工作\n"])"},
  };
  for (const auto& c : cases) {
    MailConfig m = domain::model::config_for_folder(config(), c.mailbox);
    m.host = c.host;
    EXPECT_EQ(mail_folder_digest(m), sha256_hex(c.digested)) << c.digested;
  }
}

TEST(MailSourceTest, ItemIdentityMustMatchAccountFolderAndKey) {
  const MailConfig c = config();
  const std::string account = mail_account_digest(c);
  auto item = [&](std::string_view mailbox, std::uint32_t validity = 7, std::uint32_t uid = 42) {
    return MailItemIdentity{account, std::string(mailbox), validity, uid};
  };
  const struct {
    std::string_view name;
    MailItemIdentity identity;
    std::string key;
    bool belongs;
  } cases[] = {
      {"inbox of another case", item("inbox"), domain::model::mail_ledger_key(account, "INBOX", 7, 42), true},
      {"second folder", item("Work"), domain::model::mail_ledger_key(account, "Work", 7, 42), true},
      {"folder not configured", item("Archive"), domain::model::mail_ledger_key(account, "Archive", 7, 42), false},
      {"other account", MailItemIdentity{"x", "INBOX", 7, 42}, domain::model::mail_ledger_key("x", "INBOX", 7, 42), false},
      {"key of another UID", item("INBOX"), domain::model::mail_ledger_key(account, "INBOX", 7, 43), false},
      {"key of another UIDVALIDITY", item("INBOX"), domain::model::mail_ledger_key(account, "INBOX", 8, 42), false},
      {"key with untrimmed folder", item(" Work"), domain::model::mail_ledger_key(account, "Work", 7, 42), false},
  };
  for (const auto& t : cases) {
    auto r = check_mail_item_identity(c, t.key, t.identity);
    if (t.belongs) {
      EXPECT_TRUE(r) << t.name;
    } else {
      ASSERT_FALSE(r) << t.name;
      EXPECT_EQ(r.error().message(), kMailScopeChangedText) << t.name;
    }
  }
}

TEST(MailSourceTest, CursorTextAndRowKey) {
  EXPECT_EQ(encode_mail_cursor(MailCursor{4294967295u, 0}), R"({"uid_validity":4294967295,"last_uid":0})");
  const MailConfig folder = domain::model::config_for_folder(config(), "Work");
  EXPECT_EQ(mail_cursor_key(folder), "mail_cursor:m1:" + mail_folder_digest(folder));

  auto read = domain::json::from_text<MailCursor>(R"( {"last_uid":5,"x":[1],"uid_validity":9} )");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (MailCursor{9, 5}));
  const struct {
    std::string_view text;
    std::string_view named;  // a word the error must hold
  } refused[] = {
      {R"({"last_uid":5})", "uid_validity"},
      {R"({"uid_validity":5})", "last_uid"},
      {R"({"uid_validity":1,"uid_validity":2,"last_uid":3})", "uid_validity"},
      {R"({"uid_validity":4294967296,"last_uid":3})", ""},
      {R"({"uid_validity":-1,"last_uid":3})", ""},
      {R"({"uid_validity":1,"last_uid":3} x)", ""},
  };
  for (const auto& r : refused) {
    auto cursor = domain::json::from_text<MailCursor>(r.text);
    ASSERT_FALSE(cursor) << r.text;
    EXPECT_NE(cursor.error().message().find(r.named), std::string::npos)
        << r.text << ": " << cursor.error().message();
  }
}

}  // namespace
}  // namespace vurn::integrations::mail
