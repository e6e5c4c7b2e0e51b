// The mail client against a real Dovecot: login forms, read-only folders,
// refused logins and broken connections, the new-mail baseline and IDLE.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "domain/content/utf8_text.h"
#include "integrations/mail/imap_fixture.h"
#include "integrations/mail/message_fetch.h"
#include "integrations/mail/new_mail_watch.h"
#include "integrations/mail_protocol/mailbox.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace vurn::integrations::mail {
namespace {

using mail_protocol::ImapSession;
using mail_protocol::open_imap_session;

// Adds logins and log checks to the shared mail server fixture. Two records serve as evidence: the
// client's own captured log, which must hold no secret, and the server's raw log of each user,
// which shows the commands that really arrived. Both keep growing until they are emptied, so a
// test clears them before the part it wants to judge.
class ImapDovecotTest : public test::ImapFixture {
 protected:
  static std::string password() { return var("IMAP_PASSWORD"); }

  // The registration is needed only where a refresh may break the connection, as in the IDLE test;
  // the other tests leave it null.
  static Result<ImapSession> login(const domain::model::MailConfig& c, const std::string& secret,
                                   const mail_protocol::RefreshRegistration* registration = nullptr) {
    return open_imap_session(c, registration, secret);
  }

  // True once the server has told `user` in some session that it idles.
  static bool idling(const std::string& user) {
    // With the error code given, a directory that does not exist yet yields no entries instead of
    // an exception, and the polling caller simply tries again.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(var("IMAP_RAWLOG_DIR") + "/" + user, ignored)) {
      if (entry.path().extension() != ".out") continue;
      std::ifstream out(entry.path());
      for (std::string line; std::getline(out, line);) {
        // One match in any log file is enough, also in that of an earlier session. Callers clear
        // the user's raw log before they log in, or an old IDLE would answer for the new one.
        if (line.find(" + idling") != std::string::npos) return true;
      }
    }
    return false;
  }

  // Every log line since the last call, none holding a secret.
  static void expect_no_secret_logged() {
    for (const auto& line : test::CapturedLog::get().take()) {
      // The complete XOAUTH2 reply is looked for besides the bare token, as the token need not be
      // readable inside it. The last two strings are no secrets but words of the server, which
      // shows that its replies are not copied into the log either.
      for (const std::string& secret : {var("IMAP_PASSWORD"), var("IMAP_SPECIAL_PASSWORD"), var("IMAP_OAUTH_TOKEN"),
                                        mail_protocol::xoauth2_reply("oauth", var("IMAP_OAUTH_TOKEN")),
                                        std::string("Dovecot"), std::string("Logged in")}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }
  }

  // The client opened folders with EXAMINE only and fetched with BODY.PEEK
  // and a partial range only.
  static void expect_read_only_commands(const std::string& user) {
    // Without this flag an empty raw log would pass, since the other checks only look at lines
    // that exist.
    bool examined = false;
    for (const auto& line : rawlog_commands(user)) {
      std::string upper = line;
      // The cast to unsigned char is required: std::toupper is undefined for negative values,
      // which bytes outside ASCII can be where char is signed.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(upper.find(" SELECT "), std::string::npos) << line;
      // Matches anywhere in the line so that UID STORE is caught too. A test folder with "store"
      // in its name would therefore fail here.
      EXPECT_EQ(upper.find("STORE"), std::string::npos) << line;
      if (upper.find(" EXAMINE ") != std::string::npos) examined = true;
      if (upper.find("FETCH") != std::string::npos) {
        // One FETCH may ask for several items, so each BODY in the line is checked, stepping past
        // the four letters just found.
        for (std::size_t at = upper.find("BODY"); at != std::string::npos; at = upper.find("BODY", at + 4)) {
          // BODYSTRUCTURE asks for the layout of the mail and not its text, so neither PEEK nor a
          // range applies to it.
          if (upper.compare(at, 13, "BODYSTRUCTURE") == 0) continue;
          // A plain BODY[ would make the server set the \Seen flag; PEEK leaves the flags alone.
          EXPECT_EQ(upper.compare(at, 10, "BODY.PEEK["), 0) << line;
          std::size_t close = upper.find(']', at);
          ASSERT_NE(close, std::string::npos) << line;
          // The bracket must be followed by a range that starts at byte 0: BODY.PEEK[1]<0.2048>
          // passes, BODY.PEEK[1] does not. This keeps a huge part from being requested without a
          // limit.
          EXPECT_EQ(upper.compare(close, 4, "]<0."), 0) << line;
        }
      }
    }
    EXPECT_TRUE(examined);
  }
};

// Each row logs in and verifies its folders in a session of its own. The rows cover an empty auth
// mode, which works as password login, and a mode name in capitals. Folder lists are split at
// commas, full-width commas and line feeds, and the text names the number of folders only when
// there are several.
TEST_F(ImapDovecotTest, BothLoginFormsVerifyTheFoldersReadOnly) {
  create_folder("alice", "Archive");
  create_folder("alice", "Work");
  create_folder("oauth", "Archive");
  create_folder("oauth", "Work");
  save("alice", "INBOX", fixture("utf8-plain.eml"));
  struct Case {
    std::string user;
    std::string secret;
    std::string auth_mode;
    std::string mailbox;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"alice", password(), "", "INBOX", "只读连接验证成功，支持 IDLE"},
      {"alice", password(), "password", "INBOX, Archive，Work", "只读连接验证成功，支持 IDLE（已验证 3 个文件夹）"},
      {"bob", var("IMAP_SPECIAL_PASSWORD"), "", "INBOX", "只读连接验证成功，支持 IDLE"},
      {"oauth", var("IMAP_OAUTH_TOKEN"), "xoauth2", "INBOX", "只读连接验证成功，支持 IDLE"},
      {"oauth", var("IMAP_OAUTH_TOKEN"), "XOAUTH2", "INBOX\nArchive\nWork", "只读连接验证成功，支持 IDLE（已验证 3 个文件夹）"},
  };
  // The flags of the mail saved above, compared again after all sessions to show that verifying
  // left them unchanged.
  const std::string before = flags("alice", "INBOX");
  // Drops lines logged earlier, so the check after the loop covers these logins only.
  test::CapturedLog::get().take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.auth_mode + " " + c.mailbox);
    auto session = login(config(c.user, c.mailbox, c.auth_mode), c.secret);
    ASSERT_TRUE(session) << session.error().message();
    auto verified = mail_protocol::imap_verify_read_only("邮箱测试", config(c.user, c.mailbox, c.auth_mode), *session);
    ASSERT_TRUE(verified) << verified.error().message();
    EXPECT_EQ(*verified, c.text);
    mail_protocol::imap_logout(*session, true);
  }
  expect_no_secret_logged();
  EXPECT_EQ(flags("alice", "INBOX"), before);
  for (const std::string user : {"alice", "bob", "oauth"}) expect_read_only_commands(user);
  // bob's password holds a double quote and a backslash; the rawlog starts
  // after the login, so the escaped LOGIN line itself is checked on the
  // scripted server.
}

// Each stage of connecting has its own text, so a user can tell a wrong name, a closed port, a
// certificate problem and a refused login apart. The password with a line feed gets the text for
// an invalid argument and not the one for a refusal: a raw line feed would end the LOGIN command
// early.
TEST_F(ImapDovecotTest, RefusedLoginsAndBrokenConnectionsHaveTheirTexts) {
  struct Case {
    std::string name;
    domain::model::MailConfig config;
    std::string secret;
    // Runs the row without SSL_CERT_FILE, so that OpenSSL falls back to its default store, which
    // does not know the test authority.
    bool unset_cert_file;
    std::string text;
  };
  // Changes nothing but the host, so the row fails for its host alone.
  auto host = [](std::string h) {
    auto c = config("alice");
    c.host = std::move(h);
    return c;
  };
  // Held bound without a listener until the cases end: a port released
  // earlier could be taken by another program, or by this connection's own
  // local end, before its case runs.
  const testing::RefusingLoopbackPort refusing;
  // Port 0 names no port, and the closed port row would then prove nothing.
  ASSERT_NE(refusing.port(), 0);
  auto closed_port = config("alice");
  closed_port.port = refusing.port();
  // A numeric address needs no lookup, so the attempt can only fail at the TCP step.
  closed_port.host = "127.0.0.1";
  const std::vector<Case> cases = {
      {"wrong password", config("alice"), "not-the-password", false,
       "IMAP 认证：服务器拒绝认证，请检查账号、专用授权码及 IMAP 是否已启用"},
      {"wrong token", config("oauth", "INBOX", "xoauth2"), "tok-wrong", false,
       "IMAP XOAUTH2 认证：服务器拒绝请求，请检查邮箱权限或文件夹设置"},
      {"no CA", config("alice"), password(), true, "IMAP TLS 握手或证书校验失败，请检查服务器和网络代理"},
      {"address for a localhost certificate", host("127.0.0.1"), password(), false,
       "IMAP TLS 握手或证书校验失败，请检查服务器和网络代理"},
      {"closed port", closed_port, password(), false, "IMAP TCP 连接失败，请检查网络、代理和 TLS 端口"},
      {"unknown host", host("nosuch.invalid"), password(), false, "IMAP DNS 解析失败，请检查服务器地址和网络"},
      {"password with a line feed", config("alice"), "pass\nword", false, "IMAP 认证：参数格式无效"},
  };
  test::CapturedLog::get().take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unset_cert_file) ::unsetenv("SSL_CERT_FILE");
    auto session = mail_protocol::guarded_connection_test("测试连接", c.config, c.secret);
    // Put back before the assertions: a failed ASSERT leaves the test at once, and later tests in
    // the process would run without the authority.
    if (c.unset_cert_file) ::setenv("SSL_CERT_FILE", var("IMAP_CA_FILE").c_str(), 1);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), c.text);
  }
  // Failed logins are the likeliest place for a credential to slip into a message, so the lines of
  // all the rows are searched for the secrets used.
  auto lines = test::CapturedLog::get().take();
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
    EXPECT_EQ(line.find("tok-wrong"), std::string::npos) << line;
    EXPECT_EQ(line.find(password()), std::string::npos) << line;
  }
}

// The client context is shared while the trust store stays as it is; a
// store rewritten at the same path between two connections is read again.
TEST_F(ImapDovecotTest, ATrustStoreRewrittenInPlaceIsReadAgain) {
  const std::string authority = testing::read_file(var("IMAP_CA_FILE"));
  // An authority of the test's own: a store that lacks the server's.
  testing::TempDir dir;
  // Makes a self-signed certificate that is valid in itself but has not signed the server's. The
  // key is only a by-product.
  testing::TestEnvironment::output_of("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other -keyout '" +
                                      dir / "other.key" + "' -out '" + dir / "other.pem" + "' 2>&1");
  const std::string other = testing::read_file(dir / "other.pem");
  // Confirms that openssl really wrote a certificate. With an empty file the second step would
  // also be refused, but for the wrong reason.
  ASSERT_NE(other.find("BEGIN CERTIFICATE"), std::string::npos);
  const std::string store = dir / "trust.pem";
  ::setenv("SSL_CERT_FILE", store.c_str(), 1);
  struct Step {
    const char* name;
    const std::string& content;
    bool connects;
  };
  // The first step proves that the store works at this path, the second that a context built from
  // the old content is not used again, and the third that a refusal is not remembered either.
  const Step steps[] = {
      {"the test authority", authority, true},
      {"another authority in its place", other, false},
      {"the test authority again", authority, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The same path is written every time, so only the content can tell the client that the store
    // has changed.
    testing::write_file(store, step.content);
    auto session = login(config("alice"), password());
    // EXPECT and not ASSERT, so that the loop always reaches the line that points SSL_CERT_FILE
    // back at the fixture's authority before the temporary directory goes away.
    EXPECT_EQ(static_cast<bool>(session), step.connects);
    if (session) mail_protocol::imap_logout(*session, true);
  }
  ::setenv("SSL_CERT_FILE", var("IMAP_CA_FILE").c_str(), 1);
}

// The first pass has no cursor: it records where the mailbox stands and returns no mail. The
// second pass is given that position and returns what was saved in between. With three old mails
// in a new folder UIDNEXT is 4, so the first pass ends at UID 3 and the seven new mails are UIDs 4
// to 10.
TEST_F(ImapDovecotTest, TheBaselineCollectsOnlyMailThatArrivedAfterIt) {
  const std::string folder = "Baseline";
  create_folder("alice", folder);
  for (int i = 0; i < 3; ++i) save("alice", folder, fixture("utf8-plain.eml"));
  // Both values are asked of the server by a separate route, so the client's numbers are not
  // checked against themselves.
  const std::uint32_t validity = status("alice", folder, "uidvalidity");
  const std::uint32_t next = status("alice", folder, "uidnext");
  // Before the login, so that the later check of the commands sees this session from its start.
  clear_rawlog("alice");

  auto session = login(config("alice", folder), password());
  ASSERT_TRUE(session) << session.error().message();
  auto first = imap_new_mail_baseline(*session, folder, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->messages.empty());
  EXPECT_EQ(first->uid_validity, validity);
  // UIDNEXT is the number the next mail will get, so the last one in use is at most one less.
  EXPECT_EQ(first->last_uid, next - 1);
  EXPECT_TRUE(first->baseline_reset);
  EXPECT_TRUE(first->has_idle);
  EXPECT_FALSE(first->notice);

  // A part of more than 2 MiB, made here.
  const std::string big = testing::TestEnvironment::output_of("mktemp");
  {
    std::string path = big.substr(0, big.find('\n'));
    std::ofstream out(path, std::ios::binary);
    out << "From: Big <big@example.com>\r\nSubject: Big\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    // 50,000 lines of 47 bytes plus the digits of the number make about 2.59 million bytes, above
    // the 2,097,152 of 2 MiB.
    for (int i = 0; i < 50000; ++i) out << "line " << i << " of a long text body that goes on and on\r\n";
    // Closed before the mail is saved; otherwise the last buffered bytes could be missing from the
    // file that the save reads.
    out.close();
    for (const char* name : {"gbk-base64.eml", "latin1-qp.eml", "alternative.eml", "mixed-pdf.eml",
                             "html-only.eml", "attached-message.eml"}) {
      save("alice", folder, fixture(name));
    }
    save("alice", folder, path);
    std::filesystem::remove(path);
  }
  // Taken after the saves and before the second pass, so the comparison at the end covers the
  // mails whose bodies were fetched.
  const std::string before = flags("alice", folder);
  domain::model::MailCursor cursor{first->uid_validity, first->last_uid};
  auto second = imap_new_mail_baseline(*session, folder, cursor);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->baseline_reset);
  EXPECT_FALSE(second->more_pending);
  EXPECT_EQ(second->last_uid, next - 1 + 7);
  // Must stop the test on a mismatch, as the lines below index up to m[6].
  ASSERT_EQ(second->messages.size(), 7U);
  // UIDs follow the order of the saves, which ties m[0] to m[5] to the fixture names above and
  // m[6] to the big mail. Reordering the names means reordering the checks.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(second->messages[i].uid, next + i);
  const auto& m = second->messages;
  EXPECT_EQ(m[0].subject, "国标邮件");
  EXPECT_EQ(m[0].from, "张三 <zhang@example.com>");
  EXPECT_EQ(m[0].body, "你好，这是一封国标编码的测试邮件。");
  EXPECT_EQ(m[1].subject, "Café");
  EXPECT_EQ(domain::content::trim(m[1].body), "Café crème — résumé “quoted”");
  // This mail offers the same content as plain text and as HTML. The link and the missing "Plain
  // version" show that the HTML part was chosen.
  EXPECT_NE(m[2].body.find("[Read more](<https://example.com/read>)"), std::string::npos) << m[2].body;
  EXPECT_NE(m[2].body.find("HTML"), std::string::npos);
  EXPECT_EQ(m[2].body.find("Plain version"), std::string::npos);
  EXPECT_NE(m[3].body.find("report"), std::string::npos) << m[3].body;
  // The text part is used and the attached PDF adds nothing to the body.
  EXPECT_EQ(m[3].body.find("PDF"), std::string::npos);
  EXPECT_NE(m[4].body.find("[the offers](<https://shop.example.com/sale?a=1&b=2>)"), std::string::npos) << m[4].body;
  EXPECT_NE(m[4].body.find("Shop logo"), std::string::npos) << m[4].body;
  EXPECT_EQ(domain::content::trim(m[5].body), "See the message below.");
  EXPECT_TRUE(m[6].body.ends_with("\n[Body excerpt truncated.]")) << m[6].body.substr(m[6].body.size() - 100);
  // The limit of 2 MiB applies to the text; the extra 100 bytes leave room for the notice appended
  // to it.
  EXPECT_LE(m[6].body.size(), 2097152U + 100);
  mail_protocol::imap_logout(*session, true);

  EXPECT_EQ(flags("alice", folder), before);
  expect_read_only_commands("alice");
  for (const auto& line : rawlog_commands("alice")) {
    // Neither the PDF (2) nor the attached message (2) was ever fetched.
    if (line.find("UID FETCH " + std::to_string(next + 3) + " ") != std::string::npos) {
      // With UIDNEXT 4 this is UID 7, the mail with the PDF. The blank after the number in the
      // search keeps UID 7 from matching 70, and the open end of "BODY.PEEK[2" also covers
      // sections such as 2.1.
      EXPECT_EQ(line.find("BODY.PEEK[2"), std::string::npos) << line;
    }
    if (line.find("UID FETCH " + std::to_string(next + 5) + " ") != std::string::npos) {
      EXPECT_EQ(line.find("BODY.PEEK[2"), std::string::npos) << line;
    }
  }
}

// Dovecot gives a part without a charset as "us-ascii" in its structure.
TEST_F(ImapDovecotTest, EightBitMailWithoutACharsetIsReadAsUtf8) {
  const std::string folder = "NoCharset";
  create_folder("alice", folder);
  auto session = login(config("alice", folder), password());
  ASSERT_TRUE(session) << session.error().message();
  // Taken while the folder is still empty, so both mails saved next count as new.
  auto first = imap_new_mail_baseline(*session, folder, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  save("alice", folder, fixture("utf8-no-charset.eml"));
  // The first mail names a content type without a charset, this one has no content type at all;
  // both bodies must come out as UTF-8.
  save("alice", folder, fixture("utf8-no-content-type.eml"));
  auto pass = imap_new_mail_baseline(*session, folder, domain::model::MailCursor{first->uid_validity, first->last_uid});
  ASSERT_TRUE(pass) << pass.error().message();
  ASSERT_EQ(pass->messages.size(), 2U);
  EXPECT_EQ(pass->messages[0].subject, "无字符集");
  EXPECT_EQ(domain::content::trim(pass->messages[0].body), "明天上午十点开会，Café im Büro.");
  EXPECT_EQ(domain::content::trim(pass->messages[1].body), "没有内容类型的邮件。");
  mail_protocol::imap_logout(*session, true);
}

// A pass is limited to 50 mails. Of the 120 saved it returns the oldest 50 and says that more are
// waiting, so the caller goes on from the new cursor.
TEST_F(ImapDovecotTest, APassTakesFiftyMailsAndANewUidValidityResetsTheBaseline) {
  const std::string folder = "Many";
  create_folder("alice", folder);
  auto session = login(config("alice", folder), password());
  ASSERT_TRUE(session) << session.error().message();
  auto first = imap_new_mail_baseline(*session, folder, std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  // One shell loop makes all the saves, and output_of returns before the pass begins.
  testing::TestEnvironment::output_of("for i in $(seq 120); do doveadm -c '" + var("IMAP_CONFIG") +
                                      "' save -u alice -m " + folder + " < '" + fixture("utf8-plain.eml") +
                                      "'; done");
  domain::model::MailCursor cursor{first->uid_validity, first->last_uid};
  auto pass = imap_new_mail_baseline(*session, folder, cursor);
  ASSERT_TRUE(pass) << pass.error().message();
  ASSERT_EQ(pass->messages.size(), 50U);
  // The cursor stops at the last mail returned, not at the newest in the folder; otherwise the 70
  // mails left over would be skipped.
  EXPECT_EQ(pass->last_uid, pass->messages.back().uid);
  EXPECT_EQ(pass->last_uid, first->last_uid + 50);
  EXPECT_TRUE(pass->more_pending);
  mail_protocol::imap_logout(*session, true);

  // UIDs mean something only together with their UIDVALIDITY. Any other value makes the stored
  // cursor useless; 7 is just a difference.
  doveadm("mailbox update -u alice --uid-validity " + std::to_string(first->uid_validity + 7) + " " + folder);
  auto again = login(config("alice", folder), password());
  ASSERT_TRUE(again);
  auto reset = imap_new_mail_baseline(*again, folder, domain::model::MailCursor{first->uid_validity, pass->last_uid});
  ASSERT_TRUE(reset) << reset.error().message();
  // The 70 mails not yet collected are dropped from collection as well, because after the change
  // nothing tells them from those already seen. The notice below says so.
  EXPECT_TRUE(reset->messages.empty());
  EXPECT_TRUE(reset->baseline_reset);
  // The new baseline carries the changed value, so the next pass with this cursor does not reset
  // again.
  EXPECT_EQ(reset->uid_validity, first->uid_validity + 7);
  EXPECT_EQ(reset->notice,
            "IMAP UIDVALIDITY changed. The mailbox baseline was reset; existing messages were not imported. Only "
            "mail arriving after this new baseline will be collected.");
}

// Many mails read together get what each read alone gets, and the server was
// asked the same commands: a UID that is gone and one listed twice included,
// and a mail with text followed by more mails without any than are read at
// once (they are answered before its text, so it is the last of them settled).
TEST_F(ImapDovecotTest, MailsReadTogetherGetWhatEachReadAloneGets) {
  const std::string folder = "Together";
  create_folder("alice", folder);
  std::string saves;
  const std::vector<std::string> names = {"alternative.eml", "attached-message.eml", "gbk-base64.eml",
                                          "html-only.eml",   "latin1-qp.eml",        "mixed-pdf.eml",
                                          "utf8-plain.eml"};
  // The 24 saves run through the seven names in turn, so the last one, number 23, takes name 23 %
  // 7 = 2, gbk-base64.eml. The second list below relies on that mail being last: changing the
  // count or the order of the names changes which mail it gets.
  for (int i = 0; i < 24; ++i) {
    saves += "doveadm -c '" + var("IMAP_CONFIG") + "' save -u alice -m " + folder + " < '" +
             fixture(names[static_cast<std::size_t>(i) % names.size()]) + "'; ";
  }
  testing::TestEnvironment::output_of(saves);
  // Read after the saves, so the 24 mails have the UIDs next - 24 to next - 1.
  const std::uint32_t next = status("alice", folder, "uidnext");
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid = next - 24; uid < next; ++uid) uids.push_back(uid);
  // Far enough ahead to stay unused: the 12 picture mails saved below only take next to next + 11.
  uids.insert(uids.begin() + 5, next + 40);  // not on the server
  // After the insertion above, index 8 holds next - 17. Copying it to index 9 gives the
  // neighbouring pair that is compared at the end.
  uids.insert(uids.begin() + 9, uids[8]);    // twice in a row

  testing::TempDir dir;
  testing::write_file(dir / "image.eml",
                      "From: a@example.com\r\nSubject: picture\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n");
  std::vector<std::uint32_t> text_then_none = {next - 1};  // gbk-base64.eml: its text takes one more command
  for (int i = 0; i < 12; ++i) {
    save("alice", folder, dir / "image.eml");
    text_then_none.push_back(next + static_cast<std::uint32_t>(i));
  }

  // Each outcome as "uid|subject|from|date|body", or "gone", or the error.
  using Fetched = std::expected<std::optional<domain::model::MailMessage>, MessageFetchFailure>;
  // Flat strings let whole runs be compared in one step, and a mismatch prints readable text.
  auto text = [](const Fetched& f) {
    if (!f) return "error " + f.error().text;
    if (!*f) return std::string("gone");
    const auto& m = **f;
    return std::to_string(m.uid) + "|" + m.subject + "|" + m.from + "|" + m.date + "|" + m.body;
  };
  // The tag in front of each command is cut off and the list is sorted, because tags and sending
  // order may differ between the two ways of reading. What must agree is the set of commands,
  // repeats included.
  auto fetch_commands = [&] {
    std::vector<std::string> out;
    for (const auto& line : rawlog_commands("alice")) {
      std::string command = line.substr(line.find(' ') + 1);
      if (command.starts_with("UID FETCH ")) out.push_back(command);
    }
    std::ranges::sort(out);
    return out;
  };
  // What one session reads, with every mail read together or each alone,
  // and the fetch commands it sent.
  auto session_reads = [&](const std::vector<std::uint32_t>& wanted, bool together) {
    clear_rawlog("alice");
    std::vector<std::string> read;
    {
      auto session = login(config("alice", folder), password());
      EXPECT_TRUE(session) << session.error().message();
      // ASSERT cannot be used in a lambda that returns a value, so a failed login is reported
      // above and ends the run with empty lists.
      if (!session) return std::pair{read, std::vector<std::string>{}};
      EXPECT_TRUE(mail_protocol::imap_examine(*session, folder));
      if (together) {
        fetch_messages(*session, wanted, [&](std::uint32_t uid, Fetched f) {
          read.push_back(std::to_string(uid) + " " + text(f));
          return true;
        });
      } else {
        for (std::uint32_t uid : wanted) read.push_back(std::to_string(uid) + " " + text(fetch_message(*session, uid)));
      }
      mail_protocol::imap_logout(*session, true);
    }
    return std::pair{read, fetch_commands()};
  };

  std::vector<std::vector<std::string>> read;
  for (const auto& wanted : {uids, text_then_none}) {
    const auto [together, together_sent] = session_reads(wanted, true);
    const auto [alone, alone_sent] = session_reads(wanted, false);
    // Two empty logs would compare equal. At least one command for each wanted UID proves that the
    // raw log was really recorded.
    EXPECT_GE(together_sent.size(), wanted.size());
    // The order counts too: results must arrive in the order of the wanted list, even when the
    // server's answers for a later mail are complete first.
    EXPECT_EQ(together, alone);
    EXPECT_EQ(together_sent, alone_sent);
    ASSERT_EQ(together.size(), wanted.size());
    // Equal results could also be equal failures, so errors are ruled out separately. A fixture
    // whose text contains " error " would be counted here as well.
    EXPECT_EQ(
        std::ranges::count_if(together, [](const std::string& t) { return t.find(" error ") != std::string::npos; }),
        0);
    read.push_back(together);
  }
  EXPECT_EQ(read[0][5], std::to_string(next + 40) + " gone");
  EXPECT_EQ(read[0][8], read[0][9]);
  // The mail with text, answered last, must still be first in the list and keep its body. The
  // picture mail at the end has no text part and gets the fixed replacement.
  EXPECT_EQ(read[1].front().find(std::string(domain::model::kNoReadableBody)), std::string::npos);
  EXPECT_NE(read[1].back().find(std::string(domain::model::kNoReadableBody)), std::string::npos);
}

// Three sessions in turn show the three ways a wait ends: a new mail, the time limit and a refresh
// asked for by another thread. They share one registry and one generation, and each block gives up
// its registration before the next one starts.
TEST_F(ImapDovecotTest, IdleEndsOnNewMailOnTimeAndOnARefresh) {
  const std::string folder = "Idle";
  create_folder("alice", folder);
  auto registry = std::make_shared<mail_protocol::RefreshRegistry>();
  mail_protocol::RefreshGeneration generation;
  auto c = config("alice", folder);

  {
    // Declared before the session, which is given a pointer to it, so that it is destroyed after
    // the session.
    auto registration = mail_protocol::RefreshRegistration::create("mail-test", registry, generation, generation.load());
    ASSERT_TRUE(registration);
    clear_rawlog("alice");  // before the session opens its log
    auto session = login(c, password(), &*registration);
    ASSERT_TRUE(session) << session.error().message();
    // The mail is saved only once the server has confirmed IDLE. Saved earlier, it could be in the
    // folder before the wait began, and the test would not show that IDLE itself reports it.
    std::thread saver([&] {
      EXPECT_TRUE(vurn::testing::eventually([] { return idling("alice"); }, std::chrono::seconds(30)));
      save("alice", folder, fixture("utf8-plain.eml"));
    });
    auto outcome = imap_idle_wait("等待新邮件", *registration, *session, c, 60);
    // Joined before any ASSERT: leaving the block with a running std::thread would end the whole
    // program.
    saver.join();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, IdleOutcome::mailbox_changed);  // not the minute's timed_out
  }
  {
    auto registration = mail_protocol::RefreshRegistration::create("mail-test", registry, generation, generation.load());
    ASSERT_TRUE(registration);
    auto session = login(c, password(), &*registration);
    ASSERT_TRUE(session);
    // Nothing is saved this time, so the two seconds run out.
    auto outcome = imap_idle_wait("等待新邮件", *registration, *session, c, 2);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, IdleOutcome::timed_out);
    // The session is usable afterwards: IDLE was ended with DONE.
    EXPECT_TRUE(mail_protocol::imap_capabilities(*session));
  }
  {
    auto registration = mail_protocol::RefreshRegistration::create("mail-test", registry, generation, generation.load());
    ASSERT_TRUE(registration);
    // The first block left an idling line in the raw log. If it stayed, the refresh would be
    // requested before this session idles.
    clear_rawlog("alice");
    auto session = login(c, password(), &*registration);
    ASSERT_TRUE(session);
    // Only this block's registration is left; those of the earlier blocks were removed when they
    // ended.
    EXPECT_EQ(registry->size(), 1U);
    (void)test::CapturedLog::get().take();
    std::thread refresher([&] {
      EXPECT_TRUE(vurn::testing::eventually([] { return idling("alice"); }, std::chrono::seconds(30)));
      // Sent from a second thread, as this one is blocked in the wait. It must break the
      // connection, which is why the wait returns an error and not an outcome.
      mail_protocol::request_refresh(*registry, generation);
    });
    auto outcome = imap_idle_wait("等待新邮件", *registration, *session, c, 60);
    refresher.join();
    ASSERT_FALSE(outcome);  // not the minute's timed_out
    EXPECT_EQ(outcome.error().message(), "IMAP IDLE connection ended; reconnecting is required");
    // Lets the caller tell a wanted interruption from a lost connection, as the error text alone
    // only says that the connection ended.
    EXPECT_TRUE(registration->is_refresh_requested());
    // Ended on purpose: no failed operation is logged.
    for (const auto& line : test::CapturedLog::get().take()) {
      EXPECT_EQ(line.find("IMAP_OPERATION_FAILED"), std::string::npos) << line;
    }
  }
  // An entry left behind would have later refreshes act on a session that is gone.
  EXPECT_EQ(registry->size(), 0U);
}

}  // namespace
}  // namespace vurn::integrations::mail
