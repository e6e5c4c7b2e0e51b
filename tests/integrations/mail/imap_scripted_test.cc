// The mail client against a scripted server, for what a real server cannot
// be made to do: odd capability lines, untagged warnings, odd continuations,
// refused IDLE, ignored partial ranges, silence.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "integrations/mail/imap_fixture.h"
#include "integrations/mail/message_fetch.h"
#include "integrations/mail/new_mail_watch.h"
#include "integrations/mail_protocol/mailbox.h"
#include "support/captured_log.h"
#include "support/scripted_imap_server.h"

namespace vurn::integrations::mail {
namespace {

using test::ScriptedImapPeer;
using test::ScriptedImapServer;

// Runs the IMAP client against small servers whose answers are written out in the test, then
// compares results, error texts, log lines and the command lines the server received. A Reply
// answers one command; serve turns it into a connection script that greets, splits each line into
// tag and command and loops until the Reply returns false or no line comes. Tests intercept the
// commands they care about and pass the others to standard, or build on fetch_server,
// three_new_mails and interleaving_server, which add answers for UID and FETCH. Scripts often
// capture locals by reference, so those locals have to outlive the server.
const std::string kTarget = "vurn_desktop_lib::integrations::mail::protocol ";

// Answers one command; false ends the connection.
using Reply = std::function<bool(ScriptedImapPeer&, const std::string& tag, const std::string& command)>;

// Takes the text up to the first space, so "uid FETCH 9" gives "UID". Without a space, find
// returns npos and substr keeps the whole command, which is how a bare LOGOUT or CAPABILITY is
// recognised.
std::string upper_word(const std::string& command) {
  std::string word = command.substr(0, command.find(' '));
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold for bytes of a UTF-8 folder name.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// The usual answers of a small server with one folder.
bool standard(ScriptedImapPeer& peer, const std::string& tag, const std::string& command) {
  std::string word = upper_word(command);
  if (word == "LOGIN" || word == "AUTHENTICATE") {
    peer.send(tag + " OK logged in\r\n");
  } else if (word == "CAPABILITY") {
    peer.send("* CAPABILITY IMAP4rev1 IDLE\r\n" + tag + " OK done\r\n");
  } else if (word == "EXAMINE") {
    // ExamineReadsTheFolderStatus expects exactly these numbers (3 messages, UIDVALIDITY 7,
    // UIDNEXT 104) and both flags, so a change here has to be made there too.
    peer.send("* 3 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen \\Answered)\r\n* OK [UIDVALIDITY 7] v\r\n"
              "* OK [UIDNEXT 104] n\r\n* OK [PERMANENTFLAGS ()] ro\r\n" + tag + " OK [READ-ONLY] done\r\n");
  } else if (word == "LOGOUT") {
    peer.send("* BYE bye\r\n" + tag + " OK done\r\n");
    // Returning false makes the script in serve return, which ends the connection after the BYE.
    return false;
  } else {
    // IDLE, UID and FETCH end up here as well, so a test that needs them has to answer them before
    // it falls back to this function.
    peer.send(tag + " BAD unknown\r\n");
  }
  return true;
}

// The Reply is copied into the script, so the function object itself may be a temporary. Whatever
// a Reply captured by reference is not copied and must live as long as the server does.
ScriptedImapServer::Script serve(Reply reply) {
  return [reply](ScriptedImapPeer& peer) {
    peer.send("* OK scripted ready\r\n");
    while (auto line = peer.read_line()) {
      std::string tag = ScriptedImapPeer::tag_of(*line);
      // For "a2 EXAMINE ..." the tag is "a2" and the command starts at index 3, past the space. A
      // line that holds nothing but a tag gives an empty command, since substr(tag.size() + 1)
      // would throw std::out_of_range there.
      std::string command = line->size() > tag.size() ? line->substr(tag.size() + 1) : std::string();
      if (!reply(peer, tag, command)) return;
    }
  };
}

// Although the servers here are scripted, the suite still depends on the imap part:
// ImapFixture::SetUp fails each test when it is not ready, and config() reads IMAP_PORT from the
// environment.
class ImapScriptedTest : public test::ImapFixture {
 protected:
  static domain::model::MailConfig at(const ScriptedImapServer& server, const std::string& mailbox = "INBOX",
                                      const std::string& auth_mode = "") {
    // config() first fills in the port from IMAP_PORT, and std::stoi throws if that variable is
    // empty. The next line then replaces the port with the scripted server's, so the Dovecot
    // server is not contacted.
    auto c = config("user", mailbox, auth_mode);
    c.port = server.port();
    return c;
  }
  static Result<mail_protocol::ImapSession> open(const ScriptedImapServer& server, const std::string& mailbox = "INBOX",
                                                 const std::string& auth_mode = "") {
    // No refresh registration is passed, and the password is given directly. LoginForms builds its
    // expected XOAUTH2 reply from the same "user" and "secret-pw", so the values have to stay
    // equal.
    return mail_protocol::open_imap_session(at(server, mailbox, auth_mode), nullptr, "secret-pw");
  }
};

// Three capability lines: trailing spaces are tolerated but logged with their count, "idle" in
// lower case does not count as IDLE support, and a line of 70023 bytes (23 of prefix and 70000 of
// filler) is reported as a broken connection.
TEST_F(ImapScriptedTest, CapabilityLines) {
  struct Case {
    std::string name;
    std::string line;
    std::string result;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"two trailing spaces", "* CAPABILITY IMAP4rev1 IDLE  ", "只读连接验证成功，支持 IDLE",
       {kTarget + "IMAP_CAPABILITY_COMPAT trailing_spaces=2"}},
      {"lower-case idle does not count", "* CAPABILITY IMAP4rev1 idle", "只读连接验证成功，使用定时轮询", {}},
      {"70000-byte line", "* CAPABILITY IMAP4rev1 " + std::string(70000, 'X'),
       "IMAP 查询服务器能力：网络连接中断，请重试",
       {kTarget + "IMAP_ERROR stage=查询服务器能力 category=网络连接中断，请重试",
        kTarget + "IMAP_OPERATION_FAILED stage=邮箱测试; response omitted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(serve([&](ScriptedImapPeer& peer, const std::string& tag, const std::string& command) {
      // Commands other than CAPABILITY get the usual answers, so the login and the folder opening
      // succeed and the capability line is the one thing that varies between cases.
      if (upper_word(command) != "CAPABILITY") return standard(peer, tag, command);
      peer.send(c.line + "\r\n" + tag + " OK done\r\n");
      return true;
    }));
    auto session = open(server);
    ASSERT_TRUE(session) << session.error().message();
    // Drops what was logged while the session was opened. The comparison below is exact, so
    // leftovers from the login or from an earlier case would fail it.
    test::CapturedLog::get().take();
    auto verified = mail_protocol::imap_verify_read_only("邮箱测试", at(server), *session);
    // Success text and error message share one column of the table; the exact wording tells the
    // two apart.
    EXPECT_EQ(verified ? *verified : verified.error().message(), c.result);
    EXPECT_EQ(test::CapturedLog::get().take(), c.log);
  }
}

// Sends untagged lines ahead of the tagged answer to EXAMINE. An untagged NO or BAD only causes a
// warning, while BYE, PREAUTH, FETCH data and an unparsable line fail the call even though "OK
// done" follows. The logs are compared in full, so server text such as "secret server warning"
// showing up in them would fail the test.
TEST_F(ImapScriptedTest, UntaggedResponsesDuringExamine) {
  struct Case {
    std::string name;
    std::string untagged;
    std::string tagged;
    std::optional<std::string> error;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"untagged NO", "* NO secret server warning\r\n* 5 EXISTS\r\n* OK [UIDVALIDITY 9] x\r\n", "OK done", std::nullopt,
       {kTarget + "IMAP_EXAMINE_WARNING untagged status; server text redacted"}},
      {"untagged BAD", "* BAD [ALERT] oops\r\n", "OK done", std::nullopt,
       {kTarget + "IMAP_EXAMINE_WARNING untagged status; server text redacted"}},
      {"untagged BYE", "* BYE going away\r\n", "OK done", "IMAP 只读打开邮箱：服务器关闭了连接",
       {kTarget + "IMAP_OPERATION_FAILED stage=只读打开邮箱; response omitted"}},
      {"PREAUTH", "* PREAUTH hi\r\n", "OK done", "IMAP 只读打开邮箱：收到不兼容的服务器响应",
       {kTarget + "IMAP_OPERATION_FAILED stage=只读打开邮箱; response omitted"}},
      {"FETCH data", "* 1 FETCH (UID 3)\r\n", "OK done", "IMAP 只读打开邮箱：收到不兼容的服务器响应",
       {kTarget + "IMAP_OPERATION_FAILED stage=只读打开邮箱; response omitted"}},
      {"unparsable", "* 1 FETCH (UID\r\n", "OK done", "IMAP 只读打开邮箱：无法解析服务器响应",
       {kTarget + "IMAP_OPERATION_FAILED stage=只读打开邮箱; response omitted"}},
      {"tagged NO", "", "NO [NONEXISTENT] no such folder",
       "IMAP 只读打开邮箱：服务器拒绝请求，请检查邮箱权限或文件夹设置",
       {kTarget + "IMAP_ERROR stage=只读打开邮箱 category=服务器拒绝请求，请检查邮箱权限或文件夹设置",
        kTarget + "IMAP_OPERATION_FAILED stage=只读打开邮箱; response omitted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(serve([&](ScriptedImapPeer& peer, const std::string& tag, const std::string& command) {
      if (upper_word(command) != "EXAMINE") return standard(peer, tag, command);
      // In the "tagged NO" case the untagged part is empty and the refusal is the whole answer.
      // That case logs two lines, the stage with its category and then the failed operation; the
      // failures from untagged lines log just the second kind.
      peer.send(c.untagged + tag + " " + c.tagged + "\r\n");
      return true;
    }));
    auto session = open(server);
    ASSERT_TRUE(session);
    test::CapturedLog::get().take();
    auto status = mail_protocol::imap_examine(*session, "INBOX");
    // An empty error column means that EXAMINE must succeed. The log is checked in both branches,
    // since the tolerated NO and BAD leave a warning behind as well.
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), *c.error);
    } else {
      ASSERT_TRUE(status) << status.error().message();
    }
    EXPECT_EQ(test::CapturedLog::get().take(), c.log);
  }
}

TEST_F(ImapScriptedTest, ExamineReadsTheFolderStatus) {
  ScriptedImapServer server(serve(standard));
  auto session = open(server);
  ASSERT_TRUE(session);
  auto status = mail_protocol::imap_examine(*session, "INBOX");
  ASSERT_TRUE(status);
  // Starts from the defaults and sets four values. The script also sends RECENT, an empty
  // PERMANENTFLAGS and READ-ONLY, and none of these is expected to show up in the status.
  mail_protocol::MailboxStatus expected;
  expected.flags = {"\\Seen", "\\Answered"};
  expected.exists = 3;
  expected.uid_validity = 7;
  expected.uid_next = 104;
  EXPECT_EQ(*status, expected);
}

// A folder name goes out as a quoted string with quote and backslash escaped, and non-ASCII text
// unchanged: a"b\c is sent as "a\"b\\c". A tab, an empty name and U+0085 (bytes C2 85, a control
// character outside ASCII) are refused before any EXAMINE is sent.
TEST_F(ImapScriptedTest, FolderNamesAreQuotedOrRefusedBeforeSending) {
  struct Case {
    std::string folder;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"工作", "EXAMINE \"工作\""},
      {"a\"b\\c", "EXAMINE \"a\\\"b\\\\c\""},
      {"tab\there", std::nullopt},
      {"", std::nullopt},
      {"c1\xc2\x85", std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedImapServer server(serve(standard));
    {
      auto session = open(server);
      ASSERT_TRUE(session);
      auto status = mail_protocol::imap_examine(*session, c.folder);
      if (!c.sent) {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), "IMAP 文件夹名称无效");
      }
    }
    // Read after the inner block has destroyed the session. The exact counts below also require
    // that closing a session adds no command line of its own, such as a LOGOUT.
    auto received = server.received();
    ASSERT_GE(received.size(), 1U);
    if (c.sent) {
      ASSERT_EQ(received.size(), 2U);
      // The tag counter starts at a1 with the LOGIN, so the EXAMINE is a2. A command slipped in
      // between would change both the tag and the count.
      EXPECT_EQ(received[1], "a2 " + *c.sent);
    } else {
      EXPECT_EQ(received.size(), 1U);  // the LOGIN only
    }
  }
}

TEST_F(ImapScriptedTest, LoginForms) {
  // LOGIN with a quote and a backslash in the password.
  {
    ScriptedImapServer server(serve(standard));
    {
      auto session = mail_protocol::open_imap_session(at(server), nullptr, "q\"uote\\back");
      ASSERT_TRUE(session);
    }
    // The password is q"uote\back; on the wire a backslash precedes its quote and its backslash,
    // inside the surrounding quotes.
    EXPECT_EQ(server.received().at(0), "a1 LOGIN \"user\" \"q\\\"uote\\\\back\"");
  }
  // The expected reply comes from the client's own xoauth2_reply. The cases therefore check when
  // and how often it is sent, not how it is composed.
  const std::string reply = mail_protocol::xoauth2_reply("user", "secret-pw");
  struct Case {
    std::string name;
    std::vector<std::string> continuations;
    std::optional<std::string> error;
    std::size_t replies;
  };
  // Up to four continuations are answered, each with the same full reply. The fifth makes the
  // login fail with four replies sent, and a challenge that is not base64 fails before any reply,
  // hence 0.
  const std::vector<Case> cases = {
      {"bare plus, twice", {"+", "+"}, std::nullopt, 2},
      {"plus with a base64 challenge", {"+ eyJzdGF0dXMiOiI0MDAifQ=="}, std::nullopt, 1},
      {"four continuations", {"+", "+", "+", "+"}, std::nullopt, 4},
      {"five continuations", {"+", "+", "+", "+", "+"}, "IMAP XOAUTH2 认证：协议处理失败", 4},
      {"challenge that is not base64", {"+ not base64!"}, "IMAP XOAUTH2 认证：客户端无法解析服务器协议响应（IMAP_PARSE）", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This script does not use serve: the lines after AUTHENTICATE are bare replies without a tag,
    // which serve would try to split into tag and command.
    ScriptedImapServer server([&](ScriptedImapPeer& peer) {
      peer.send("* OK ready\r\n");
      auto command = peer.read_line();
      if (!command) return;
      peer.send("* CAPABILITY IMAP4rev1\r\n");  // an untagged line is skipped
      for (const auto& continuation : c.continuations) {
        peer.send(continuation + "\r\n");
        // No line comes when the client gives up, as after the fifth continuation or the invalid
        // challenge. The script then ends without sending the tagged OK.
        if (!peer.read_line()) return;
      }
      peer.send(ScriptedImapPeer::tag_of(*command) + " OK done\r\n");
      peer.wait_closed();
    });
    {
      auto session = open(server, "INBOX", "XOAUTH2");
      if (c.error) {
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().message(), *c.error);
      } else {
        ASSERT_TRUE(session) << session.error().message();
      }
    }
    auto received = server.received();
    ASSERT_GE(received.size(), 1U);
    EXPECT_EQ(received[0], "a1 AUTHENTICATE XOAUTH2");
    // One line for AUTHENTICATE plus the replies. The first line carries no initial response, so
    // the credentials go out solely as answers to continuations.
    EXPECT_EQ(received.size(), 1 + c.replies);
    for (std::size_t i = 1; i < received.size(); ++i) EXPECT_EQ(received[i], reply);
  }
}

TEST_F(ImapScriptedTest, IdleOutcomes) {
  struct Case {
    std::string name;
    std::string capability;
    std::function<void(ScriptedImapPeer&, const std::string& tag)> idle;
    std::uint64_t wait;
    std::optional<IdleOutcome> outcome;
    std::optional<std::string> error;
  };
  // In the cases where IDLE gets going, the script sends "+ idling" and then reads one more line,
  // the one by which the client ends IDLE, before it sends the tagged OK. That line is consumed
  // here, so the loop in serve does not take it for a command. "Still here" lines, in either
  // letter case, must not count as new mail, while "4 EXISTS" must, even ahead of the
  // continuation.
  const std::vector<Case> cases = {
      {"no IDLE", "* CAPABILITY IMAP4rev1", nullptr, 5, IdleOutcome::idle_unsupported, std::nullopt},
      {"refused", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string& tag) { peer.send(tag + " NO not now\r\n"); }, 5, std::nullopt,
       "Could not start IMAP IDLE"},
      {"refused after untagged", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string& tag) { peer.send("* 3 EXISTS\r\n" + tag + " BAD no\r\n"); }, 5,
       std::nullopt, "Could not start IMAP IDLE"},
      {"news before the continuation", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string& tag) {
         peer.send("* OK Still here\r\n* 4 EXISTS\r\n+ idling\r\n");
         if (peer.read_line()) peer.send(tag + " OK done\r\n");
       },
       30, IdleOutcome::mailbox_changed, std::nullopt},
      {"OK without continuation", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string& tag) { peer.send(tag + " OK done\r\n"); }, 5, std::nullopt,
       "IMAP 程序内部异常（等待新邮件），不是已确认的密码错误；请保留此阶段信息"},
      {"keep-alive then quiet", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string& tag) {
         peer.send("+ idling\r\n* OK Still here\r\n* ok still HERE\r\n");
         if (peer.read_line()) peer.send(tag + " OK done\r\n");
       },
       2, IdleOutcome::timed_out, std::nullopt},
      {"keep-alive then news", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string& tag) {
         peer.send("+ idling\r\n* OK Still here\r\n* 4 EXISTS\r\n");
         if (peer.read_line()) peer.send(tag + " OK done\r\n");
       },
       30, IdleOutcome::mailbox_changed, std::nullopt},
      {"connection ends", "* CAPABILITY IMAP4rev1 IDLE",
       [](ScriptedImapPeer& peer, const std::string&) { peer.send("+ idling\r\n"); }, 30, std::nullopt,
       "IMAP IDLE connection ended; reconnecting is required"},
  };
  auto registry = std::make_shared<mail_protocol::RefreshRegistry>();
  mail_protocol::RefreshGeneration generation;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool idle_sent = false;
    ScriptedImapServer server(serve([&](ScriptedImapPeer& peer, const std::string& tag, const std::string& command) {
      std::string word = upper_word(command);
      if (word == "CAPABILITY") {
        peer.send(c.capability + "\r\n" + tag + " OK done\r\n");
        return true;
      }
      if (word == "IDLE") {
        idle_sent = true;
        c.idle(peer, tag);
        // The word is IDLE at this point, so the result depends on the case name alone: only
        // "connection ends" returns false and closes the connection. Renaming that case would
        // leave the connection open and change what it tests.
        return word != "IDLE" || c.name != "connection ends";
      }
      return standard(peer, tag, command);
    }));
    // Made anew for each case under the same name; the previous one is destroyed at the end of its
    // iteration. It is declared before the session, so it outlives the session that is given its
    // address.
    auto registration = mail_protocol::RefreshRegistration::create("s", registry, generation, generation.load());
    ASSERT_TRUE(registration);
    auto session = mail_protocol::open_imap_session(at(server), &*registration, "pw");
    ASSERT_TRUE(session);
    auto outcome = imap_idle_wait("等待新邮件", *registration, *session, at(server), c.wait);
    if (c.outcome) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_EQ(*outcome, *c.outcome);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message(), *c.error);
    }
    // A null idle function marks the case whose capability line lacks IDLE. The client must report
    // idle_unsupported there without having sent the command, and in the other cases it must have
    // sent it.
    EXPECT_EQ(idle_sent, c.idle != nullptr);
  }
}

TEST_F(ImapScriptedTest, ARefreshBeforeConnectingReachesNoServer) {
  ScriptedImapServer server(serve(standard));
  auto registry = std::make_shared<mail_protocol::RefreshRegistry>();
  mail_protocol::RefreshGeneration generation;
  auto registration = mail_protocol::RefreshRegistration::create("s", registry, generation, generation.load());
  ASSERT_TRUE(registration);
  // The order matters: the registration took the generation's value first, and the refresh is
  // requested afterwards, so it applies to an attempt that is already registered but not yet
  // connected.
  mail_protocol::request_refresh(*registry, generation);
  auto c = at(server);
  auto connected = mail_protocol::imap_connect(c, nullptr, &*registration);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message(), "IMAP refresh requested");
  auto opened = mail_protocol::open_imap_session(c, &*registration, "pw");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "IMAP refresh requested");
  // Both imap_connect and open_imap_session have to notice the refresh before they open a socket;
  // noticing it after connecting would give the same message but a count above 0.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ImapScriptedTest, SilenceAfterTheHandshakeTimesTheGreetingOut) {
  // Accepts the connection and then sends nothing, not even the greeting, until the client closes.
  ScriptedImapServer server([](ScriptedImapPeer& peer) { peer.wait_closed(); });
  test::CapturedLog::get().take();
  // The session's read time-out (20 s unless shortened, as here) is what
  // ends the wait.
  EXPECT_EQ(mail_protocol::ImapTimeouts{}.socket, std::chrono::seconds(20));
  // Shortens just the read time-out to 1500 ms and keeps the normal connect time-out. The check
  // above pins the default, which the shortened run does not exercise.
  const mail_protocol::ImapTimeouts timeouts{mail_protocol::kConnectTimeout, std::chrono::milliseconds(1500)};
  auto session = mail_protocol::guarded_connection_test("建立连接", at(server), "pw", timeouts);
  ASSERT_FALSE(session);
  // The message names the greeting stage, whereas the stage passed in by the caller appears only
  // in the second log line, for the operation as a whole.
  EXPECT_EQ(session.error().message(), "IMAP 服务器问候：网络超时，请检查网络或代理");
  EXPECT_EQ(test::CapturedLog::get().take(),
            (std::vector<std::string>{kTarget + "IMAP_ERROR stage=服务器问候 category=网络超时，请检查网络或代理",
                                      kTarget + "IMAP_OPERATION_FAILED stage=建立连接; response omitted"}));
}

// A folder whose FETCH answers come from `fetch` (given the command).
ScriptedImapServer fetch_server(std::function<std::string(const std::string& tag, const std::string& command)> fetch,
                                std::string examine = "") {
  // Both strings of answers are held by value in the script. The function fetch has to return the
  // complete answer including the tagged status, because nothing is added to it before it is sent;
  // without the status the client would keep waiting.
  return ScriptedImapServer(serve([fetch, examine](ScriptedImapPeer& peer, const std::string& tag,
                                                   const std::string& command) {
    std::string word = upper_word(command);
    // The first word of a UID command is "UID" whatever follows, so UID SEARCH reaches fetch as
    // well as UID FETCH, and fetch has to tell them apart itself.
    if (word == "UID" || word == "FETCH") {
      peer.send(fetch(tag, command));
      return true;
    }
    // An empty examine means the status from standard. Otherwise the text replaces the untagged
    // lines completely, so a test can leave out UIDVALIDITY, UIDNEXT or EXISTS.
    if (word == "EXAMINE" && !examine.empty()) {
      peer.send(examine + tag + " OK [READ-ONLY] done\r\n");
      return true;
    }
    return standard(peer, tag, command);
  }));
}

// An IMAP literal: the byte count in braces, a line break, then the data as it is.
// literal("mail101") gives {7}, CRLF and mail101. The count is in bytes, so data with line breaks
// or NULs needs no escaping.
std::string literal(const std::string& data) { return "{" + std::to_string(data.size()) + "}\r\n" + data; }

// Announces 3000000 bytes of text, more than the 2097152 the client asks for. FetchBounds relies
// on this to get the truncation notice even when the server sends a short text.
const std::string kPlainStructure = R"(BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 3000000 1 NIL NIL NIL NIL))";

// Checks both size limits at the limit and just past it: 131072 bytes for the header and 2097152
// for the text. A server that returns more than was asked for must lead to an error rather than a
// silently cut message.
TEST_F(ImapScriptedTest, FetchBounds) {
  const std::string exact = [] {
    std::string h = "Subject: big\r\nX-Fill: ";
    // The two header lines so far take 22 bytes and the ending takes 4, which leaves 131046 for
    // filler and makes exactly 131072 in total.
    h += std::string(131072 - h.size() - 4, 'x');
    return h + "\r\n\r\n";
  }();
  // Has the permitted size but no blank line at its end, so the header must go on beyond the
  // limit. It is expected to fail just like one that is too long.
  const std::string exact_unfinished = std::string(131072, 'y');
  struct Case {
    std::string name;
    std::string header;
    std::size_t announced_header;  // 0: the header's own size
    std::size_t content;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"header of exactly 131072 bytes ending in the blank line", exact, 0, 10, std::nullopt},
      {"header of 131072 bytes without the blank line", exact_unfinished, 0, 10,
       "IMAP server exceeded the requested header size limit"},
      {"header announced at 131073 bytes", "Subject: x\r\n\r\n", 131073, 10,
       "IMAP server exceeded the requested header size limit"},
      {"content of exactly 2 MiB", "Subject: x\r\n\r\n", 0, 2097152, std::nullopt},
      {"content of 2 MiB and one byte", "Subject: x\r\n\r\n", 0, 2097153,
       "IMAP server exceeded the requested text size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = fetch_server([&](const std::string& tag, const std::string& command) -> std::string {
      if (command.find("BODYSTRUCTURE") != std::string::npos) {
        std::string announced = c.announced_header ? "{" + std::to_string(c.announced_header) + "}\r\n" : "";
        // With an announced size, the header column is ignored and that many filler bytes are
        // sent. The literal is complete, so the error comes from its size and not from a broken
        // connection.
        if (c.announced_header) {
          return "* 1 FETCH (UID 9 " + kPlainStructure + " BODY[HEADER]<0> " + announced +
                 std::string(c.announced_header, 'h') + ")\r\n" + tag + " OK done\r\n";
        }
        return "* 1 FETCH (UID 9 " + kPlainStructure + " BODY[HEADER]<0> " + literal(c.header) + ")\r\n" + tag +
               " OK done\r\n";
      }
      // A server that ignores the partial range: no origin, every byte.
      return "* 1 FETCH (UID 9 BODY[1.MIME] " + literal("Content-Type: text/plain\r\n\r\n") + " BODY[1] " +
             literal(std::string(c.content, 'a')) + ")\r\n" + tag + " OK done\r\n";
    });
    auto session = open(server);
    ASSERT_TRUE(session);
    (void)mail_protocol::imap_examine(*session, "INBOX");
    auto message = imap_fetch_message(*session, 9);
    if (c.error) {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error().message(), *c.error);
    } else {
      ASSERT_TRUE(message) << message.error().message();
      ASSERT_TRUE(*message);
      // Holds for the 10-byte text too, because the structure promised 3000000 bytes.
      EXPECT_TRUE((*message)->body.ends_with("\n[Body excerpt truncated.]"));
    }
  }
}

// A message takes two steps: one command for structure and header, then one per text part that is
// tried. HTML is preferred to plain text, and the next part is tried if decoding fails. Parts of
// size zero and named attachments are never requested, and a second answer without data means that
// the message is gone, which is not an error.
TEST_F(ImapScriptedTest, FetchCommandsAndOutcomes) {
  const std::string header = "Subject: Hello\r\nFrom: a@example.com\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n\r\n";
  struct Case {
    std::string name;
    std::string structure;
    std::function<std::string(const std::string& section)> part;  // the second answer; empty for none
    std::optional<std::string> body;                                // none: not found
    std::vector<std::string> sections;                              // fetched in order
  };
  // Builds the usual second answer, the part's MIME header and its content, for whatever section
  // the client asked for. The tagged status is added by the server function below.
  auto answer = [](std::string content, std::string mime = "Content-Type: text/plain; charset=utf-8\r\n\r\n") {
    return [content, mime](const std::string& section) {
      return "* 1 FETCH (UID 9 BODY[" + section + ".MIME]<0> " + literal(mime) + " BODY[" + section + "]<0> " +
             literal(content) + ")\r\n";
    };
  };
  const std::vector<Case> cases = {
      {"single part", R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1 NIL NIL NIL NIL))", answer("hello"),
       "hello", {"1"}},
      {"HTML first", R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1)("TEXT" "HTML" NIL NIL NIL "7BIT" 11 1) "ALTERNATIVE"))",
       answer("<b>bold</b>", "Content-Type: text/html; charset=utf-8\r\n\r\n"), "bold", {"2"}},
      {"HTML with an unknown charset, then plain",
       R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1)("TEXT" "HTML" ("CHARSET" "x-nonsense") NIL NIL "7BIT" 4 1) "ALTERNATIVE"))",
       [](const std::string& section) {
         // Part 2 is HTML in a charset that cannot be decoded, so the client has to come back for
         // part 1. The expected section order {"2", "1"} records both attempts.
         std::string mime = section == "2" ? "Content-Type: text/html; charset=x-nonsense\r\n\r\n"
                                           : "Content-Type: text/plain\r\n\r\n";
         std::string content = section == "2" ? "<p>" : "plain";
         return "* 1 FETCH (UID 9 BODY[" + section + ".MIME]<0> " + literal(mime) + " BODY[" + section + "]<0> " +
                literal(content) + ")\r\n";
       },
       "plain", {"2", "1"}},
      {"blank parts", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 3 1))", answer(" \r\n"),
       "[Text body could not be decoded. Attachments were not fetched.]", {"1"}},
      {"size zero is skipped", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 0 1))", answer("x"),
       "[No readable text body. Attachments were not fetched.]", {}},
      {"only an attachment", R"(("TEXT" "PLAIN" ("NAME" "a.txt") NIL NIL "7BIT" 4 1 NIL NIL NIL NIL))", answer("x"),
       "[No readable text body. Attachments were not fetched.]", {}},
      {"deleted between the two commands", R"(("TEXT" "PLAIN" NIL NIL NIL "7BIT" 5 1))",
       [](const std::string&) { return std::string(); }, std::nullopt, {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = fetch_server([&](const std::string& tag, const std::string& command) -> std::string {
      if (command.find("BODYSTRUCTURE") != std::string::npos) {
        return "* 1 FETCH (UID 9 BODYSTRUCTURE " + c.structure + " BODY[HEADER]<0> " + literal(header) + ")\r\n" +
               tag + " OK done\r\n";
      }
      // "BODY.PEEK[" has 10 characters, so open points at the section number. From
      // "BODY.PEEK[2.MIME]" the text up to the next dot is "2". This works for the single-level
      // sections used here; "1.2" would be cut to "1".
      std::size_t open = command.find("BODY.PEEK[") + 10;
      std::string section = command.substr(open, command.find('.', open) - open);
      // Applies if the first item has no ".MIME": in "BODY.PEEK[2]<0.2097152>" the next dot is in
      // the range, which gives "2]<0", and cutting at the bracket leaves "2".
      if (section.find(']') != std::string::npos) section = section.substr(0, section.find(']'));
      return c.part(section) + tag + " OK done\r\n";
    });
    {
      auto session = open(server);
      ASSERT_TRUE(session);
      auto message = imap_fetch_message(*session, 9);
      ASSERT_TRUE(message) << message.error().message();
      if (c.body) {
        ASSERT_TRUE(*message);
        EXPECT_EQ((*message)->body, *c.body);
        EXPECT_EQ((*message)->subject, "Hello");
        EXPECT_EQ((*message)->from, "a@example.com");
        EXPECT_EQ((*message)->date, "Tue, 1 Dec 2026 10:00:00 +0000");
        EXPECT_EQ((*message)->uid, 9U);
      } else {
        // The fetch itself succeeded and holds an empty optional, so a caller can tell a deleted
        // message from a failed command.
        EXPECT_FALSE(*message);
      }
    }
    // LOGIN had tag a1 and this test sends no EXAMINE, so the first fetch is a2 and the part
    // fetches count on from a3. PEEK in the commands keeps the server from marking the mail as
    // seen.
    std::vector<std::string> expected = {"a2 UID FETCH 9 (UID BODYSTRUCTURE BODY.PEEK[HEADER]<0.131072>)"};
    int tag = 3;
    for (const auto& s : c.sections) {
      expected.push_back("a" + std::to_string(tag++) + " UID FETCH 9 (UID BODY.PEEK[" + s + ".MIME]<0.131072> BODY.PEEK[" +
                         s + "]<0.2097152>)");
    }
    auto received = server.received();
    received.erase(received.begin());  // LOGIN
    EXPECT_EQ(received, expected);
  }
}

TEST_F(ImapScriptedTest, BaselineAgainstOddServers) {
  struct Case {
    std::string name;
    std::string examine;
    std::optional<domain::model::MailCursor> cursor;
    std::string search;  // the untagged SEARCH answer
    std::optional<std::string> error;
    std::uint32_t last_uid;
    std::vector<std::string> commands;  // after CAPABILITY and EXAMINE
  };
  // With a cursor at 100 and UIDNEXT 2001, one pass searches 101:1100, a window of 1000 UIDs. The
  // five UIDs answered all lie outside it, so nothing is fetched and the cursor moves to 1100.
  // From 4294967000 a full window would end at 4294968000, which wraps to 704 in 32 bits, so its
  // top has to stop at 4294967295.
  const std::vector<Case> cases = {
      {"no UIDVALIDITY", "* 3 EXISTS\r\n* OK [UIDNEXT 4] n\r\n", std::nullopt, "", kNoUidValidityText, 0, {}},
      {"UIDNEXT moved back", "* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 90] n\r\n", domain::model::MailCursor{7, 100},
       "", kUidNextBackwardsText, 0, {}},
      {"no UIDNEXT, empty folder", "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n", domain::model::MailCursor{7, 100}, "",
       std::nullopt, 100, {}},
      {"no UIDNEXT: the last message's UID", "* 4 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n", std::nullopt, "",
       std::nullopt, 41, {"FETCH 4 UID"}},
      {"UIDs outside the window are dropped", "* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 2001] n\r\n",
       domain::model::MailCursor{7, 100}, "* SEARCH 5 99999 100 1101 4000000000\r\n", std::nullopt, 1100,
       {"UID SEARCH UID 101:1100"}},
      {"window top at the largest UID", "* 4 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n",
       domain::model::MailCursor{7, 4294967000u}, "", std::nullopt, 4294967295u,
       {"FETCH 4 UID", "UID SEARCH UID 4294967001:4294967295"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = fetch_server(
        [&](const std::string& tag, const std::string& command) -> std::string {
          if (command.starts_with("UID SEARCH")) return c.search + tag + " OK done\r\n";
          if (command.starts_with("FETCH")) {
            // The UID of the last message depends on the start of the case name, so the "window
            // top" case has to keep it. The answer stands in for the missing UIDNEXT.
            std::string uid = c.name.starts_with("window top") ? "4294967295" : "41";
            return "* 4 FETCH (UID " + uid + ")\r\n" + tag + " OK done\r\n";
          }
          // A fetch of a message by UID is refused, so a UID that wrongly passed the window check
          // would show up as a failure and in the list of commands.
          return tag + " NO none\r\n";
        },
        c.examine);
    {
      auto session = open(server);
      ASSERT_TRUE(session);
      auto result = imap_new_mail_baseline(*session, "INBOX", c.cursor);
      if (c.error) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), *c.error);
      } else {
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(result->last_uid, c.last_uid);
        EXPECT_TRUE(result->messages.empty());
      }
    }
    auto received = server.received();
    ASSERT_GE(received.size(), 3U);
    std::vector<std::string> rest;
    // Skips LOGIN, CAPABILITY and EXAMINE, then cuts off the tag: "a4 FETCH 4 UID" becomes "FETCH
    // 4 UID".
    for (std::size_t i = 3; i < received.size(); ++i) rest.push_back(received[i].substr(received[i].find(' ') + 1));
    EXPECT_EQ(rest, c.commands);
  }
}

TEST_F(ImapScriptedTest, BaselineSkipsMailsThatAreGoneAndStopsAtAFetchError) {
  const std::string header = "Subject: s\r\n\r\n";
  auto server = fetch_server(
      [&](const std::string& tag, const std::string& command) -> std::string {
        // The UIDs come back out of order, yet the results below are expected in ascending order,
        // 101 before 103.
        if (command.starts_with("UID SEARCH")) return "* SEARCH 103 101 102\r\n" + tag + " OK done\r\n";
        // A tagged OK without data means that the mail was deleted after the search. It is left
        // out, and the cursor still moves past it to 103.
        if (command.find("UID FETCH 102 ") != std::string::npos) return tag + " OK gone\r\n";
        if (command.find("BODYSTRUCTURE") != std::string::npos) {
          // "UID FETCH " has 10 characters and the UIDs here have three digits, so this picks out
          // the UID. The other scripts with mails 101 to 103 depend on the same layout.
          std::string uid = command.substr(10, 3);
          return "* 1 FETCH (UID " + uid + " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 1) BODY[HEADER]<0> " +
                 literal(header) + ")\r\n" + tag + " OK done\r\n";
        }
        return tag + " NO none\r\n";
      },
      "* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 104] n\r\n");
  auto session = open(server);
  ASSERT_TRUE(session);
  auto result = imap_new_mail_baseline(*session, "INBOX", domain::model::MailCursor{7, 100});
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->messages.size(), 2U);
  EXPECT_EQ(result->messages[0].uid, 101U);
  EXPECT_EQ(result->messages[1].uid, 103U);
  EXPECT_EQ(result->last_uid, 103U);
  EXPECT_FALSE(result->more_pending);
}

void expect_unreadable(const std::optional<UnreadableMail>& got, const std::optional<UnreadableMail>& expected) {
  // A failed ASSERT returns from this helper only, and the calling test goes on. It is needed
  // because the lines below dereference both optionals.
  ASSERT_EQ(got.has_value(), expected.has_value());
  if (!expected) return;
  EXPECT_EQ(got->uid, expected->uid);
  EXPECT_EQ(got->text, expected->text);
  EXPECT_EQ(got->passed_over, expected->passed_over);
}

// UID 102's answer holds NULs and bytes that are no IMAP syntax: the pass
// stops there with nothing kept, unless 102 is to be passed over. A read
// that fails in the transport (a line over its bound) stays an error.
TEST_F(ImapScriptedTest, AMailWhoseAnswerCannotBeReadStopsThePassOrIsPassedOver) {
  const std::string header = "Subject: s\r\n\r\n";
  // The length 4 is given explicitly, since a string built from the literal alone would end at its
  // first NUL and lose the unreadable bytes. The text stops where the header literal is to follow.
  const std::string poison = "* 1 FETCH (UID 102 BODYSTRUCTURE (\"TEXT\" " + std::string("\0\xff\xfe\0", 4) +
                             " NIL) BODY[HEADER]<0> ";
  struct Case {
    std::string name;
    std::optional<std::uint32_t> pass_over;
    bool overlong_at_102;
    std::optional<std::string> error;
    std::vector<std::uint32_t> uids;
    std::optional<UnreadableMail> unreadable;
    std::uint32_t last_uid;
  };
  // In the stopped cases 101 is readable but is not returned, and the cursor stays at 100, so a
  // later pass starts from the same place. Naming 101 as the UID to pass over does not help with
  // 102. The last row names 102, but a transport failure still ends in an error; its last_uid is
  // not checked.
  const std::vector<Case> cases = {
      {"stopped", std::nullopt, false, std::nullopt, {}, UnreadableMail{102, kFetchMetadataText, false}, 100},
      {"passed over", 102u, false, std::nullopt, {101, 103}, UnreadableMail{102, kFetchMetadataText, true}, 103},
      {"another UID passed over", 101u, false, std::nullopt, {}, UnreadableMail{102, kFetchMetadataText, false}, 100},
      {"transport failure at 102", 102u, true, std::string(kFetchMetadataText), {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = fetch_server(
        [&](const std::string& tag, const std::string& command) -> std::string {
          if (command.starts_with("UID SEARCH")) return "* SEARCH 101 102 103\r\n" + tag + " OK done\r\n";
          const std::string uid = command.substr(10, 3);
          if (uid == "102") {
            // One line of more than 70000 bytes without a tagged status. The client fails while
            // reading it, so there is no complete answer that could be passed over.
            if (c.overlong_at_102) return "* 1 FETCH (UID 102 X " + std::string(70000, 'x') + ")\r\n";
            return poison + literal(header) + ")\r\n" + tag + " OK done\r\n";
          }
          return "* 1 FETCH (UID " + uid + " BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 1) BODY[HEADER]<0> " +
                 literal(header) + ")\r\n" + tag + " OK done\r\n";
        },
        "* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 104] n\r\n");
    auto session = open(server);
    ASSERT_TRUE(session);
    auto result = imap_new_mail_baseline(*session, "INBOX", domain::model::MailCursor{7, 100}, c.pass_over);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    std::vector<std::uint32_t> uids;
    for (const auto& m : result->messages) uids.push_back(m.uid);
    EXPECT_EQ(uids, c.uids);
    expect_unreadable(result->unreadable, c.unreadable);
    EXPECT_EQ(result->last_uid, c.last_uid);
    EXPECT_FALSE(result->more_pending);
  }
}

// New mails 101, 102 and 103 after a cursor at 100: `fetch` answers each
// UID FETCH of one of them (given its UID); "UID FETCH 999" finds nothing.
ScriptedImapServer three_new_mails(
    std::function<std::string(const std::string& uid, const std::string& tag, const std::string& command)> fetch) {
  return fetch_server(
      [fetch](const std::string& tag, const std::string& command) -> std::string {
        if (command.starts_with("UID SEARCH")) return "* SEARCH 101 102 103\r\n" + tag + " OK done\r\n";
        // Has to come before the general case, which would hand "999" to fetch as if it were one
        // of the new mails.
        if (command.starts_with("UID FETCH 999 ")) return tag + " OK nothing\r\n";
        return fetch(command.substr(10, 3), tag, command);
      },
      "* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 104] n\r\n");
}

// UID 102's answer holds a literal over the bound the command asked for (a
// server that ignores the partial range): 102 is passed over with the
// bound's error, its answer read off and dropped, so 103 and the next
// command read their own answers. A literal too large to read off ends the
// connection instead, so nothing later reads 102's bytes as its own.
TEST_F(ImapScriptedTest, AMailOverItsBoundIsReadOffBeforeTheNextMail) {
  const std::string structure = R"(BODYSTRUCTURE ("TEXT" "PLAIN" NIL NIL NIL "7BIT" 7 1 NIL NIL NIL NIL))";
  struct Case {
    std::string name;
    std::string header_102;  // the header item's announcement and data
    std::size_t text_102;    // the size of 102's text
    std::optional<std::string> error;
    std::string unreadable;
  };
  // One byte over the 131072 asked for, sent in full, so the client can read it off and carry on
  // with the same connection.
  const std::string big_header = "{131073}\r\n" + std::string(131073, 'h');
  // The third case announces 100000000 bytes but sends just the end of the answer. The client must
  // give up on the announced size; the pass then fails although 102 was to be passed over.
  const std::vector<Case> cases = {
      {"header over its bound", big_header, 7, std::nullopt, kHeaderLimitText},
      {"text over its bound", literal("Subject: s102\r\n\r\n"), 2097153, std::nullopt, kTextLimitText},
      {"more than can be read off", "{100000000}\r\n", 7, std::string(kFetchMetadataText), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = three_new_mails(
        [&](const std::string& uid, const std::string& tag, const std::string& command) -> std::string {
          if (command.find("BODYSTRUCTURE") != std::string::npos) {
            const std::string header = uid == "102" ? c.header_102 : literal("Subject: s" + uid + "\r\n\r\n");
            return "* 1 FETCH (UID " + uid + " " + structure + " BODY[HEADER] " + header + ")\r\n" + tag +
                   " OK done\r\n";
          }
          const std::string text = uid == "102" ? std::string(c.text_102, 't') : "mail" + uid;
          return "* 1 FETCH (UID " + uid + " BODY[1.MIME] " + literal("\r\n") + " BODY[1] " + literal(text) + ")\r\n" +
                 tag + " OK done\r\n";
        });
    auto session = open(server);
    ASSERT_TRUE(session);
    auto result = imap_new_mail_baseline(*session, "INBOX", domain::model::MailCursor{7, 100}, 102u);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
      // The connection must be unusable now. If it still worked, this command would take the rest
      // of 102's answer for its own.
      EXPECT_FALSE(session->connection().run("UID FETCH 999 (UID)"));
      continue;
    }
    ASSERT_TRUE(result) << result.error().message();
    std::vector<std::string> read;
    for (const auto& m : result->messages) read.push_back(std::to_string(m.uid) + " " + m.subject + " " + m.body);
    EXPECT_EQ(read, (std::vector<std::string>{"101 s101 mail101", "103 s103 mail103"}));
    ASSERT_TRUE(result->unreadable);
    EXPECT_EQ(result->unreadable->uid, 102U);
    EXPECT_EQ(result->unreadable->text, c.unreadable);
    EXPECT_TRUE(result->unreadable->passed_over);
    EXPECT_EQ(result->last_uid, 103U);
    auto next = session->connection().run("UID FETCH 999 (UID)");
    ASSERT_TRUE(next);
    // UID 999 is answered with a bare status, so any untagged data here would be a leftover from
    // 102.
    EXPECT_TRUE(next->untagged.empty());
  }
}


// New mails 101, 102 and 103 after a cursor at 100, on a server that reads
// the UID FETCH commands the client has out in groups of the given sizes and
// answers each group mixed up: the untagged data of its commands in reverse
// order, each sent in two pieces, then their tagged statuses in order.
// `answer` gives one command's untagged data and status (given its UID).
struct Answer {
  std::string untagged;
  std::string status = "OK done";
};
ScriptedImapServer interleaving_server(
    std::vector<std::size_t> groups,
    std::function<Answer(const std::string& uid, const std::string& command)> answer) {
  // Both counters are held through shared_ptr because the lambda's captures are const in its body,
  // and so that copies of the script work on one state.
  auto pending = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  auto group = std::make_shared<std::size_t>(0);
  return ScriptedImapServer(serve([=](ScriptedImapPeer& peer, const std::string& tag, const std::string& command) {
    if (command.starts_with("UID SEARCH")) {
      peer.send("* SEARCH 101 102 103\r\n" + tag + " OK done\r\n");
    } else if (command.starts_with("UID FETCH 999 ")) {
      // Answered at once and outside the groups. Queued with the other fetches, it would wait for
      // a group that never fills.
      peer.send(tag + " OK nothing\r\n");
    } else if (command.starts_with("UID FETCH ")) {
      pending->emplace_back(tag, command);
      // Nothing is answered until the group is full, and once the groups are used up fetches stay
      // unanswered. The sizes therefore have to match the number of fetches the client has out at
      // each step, or it waits until its time-out.
      if (*group < groups.size() && pending->size() == groups[*group]) {
        std::vector<Answer> answers;
        for (const auto& [t, c] : *pending) answers.push_back(answer(c.substr(10, 3), c));
        // With fetches a5, a6 and a7 for 101, 102 and 103, the data arrives for 103, 102 and 101,
        // followed by the statuses a5, a6 and a7. Each answer is cut in the middle, wherever that
        // falls, so the client has to cope with partial lines and literals.
        for (auto a = answers.rbegin(); a != answers.rend(); ++a) {
          peer.send(a->untagged.substr(0, a->untagged.size() / 2));
          peer.send(a->untagged.substr(a->untagged.size() / 2));
        }
        for (std::size_t i = 0; i < answers.size(); ++i) peer.send((*pending)[i].first + " " + answers[i].status + "\r\n");
        pending->clear();
        ++*group;
      }
    } else if (upper_word(command) == "EXAMINE") {
      peer.send("* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 104] n\r\n" + tag + " OK [READ-ONLY] done\r\n");
    } else {
      return standard(peer, tag, command);
    }
    return true;
  }));
}

// The client has the commands of several mails out at once; a server may
// answer them interleaved and in pieces. Each mail still gets its own answer
// and the commands a single fetch of it sends, a failure of one mail neither
// loses nor reorders the others, and after the pass the session stands at a
// response boundary.
TEST_F(ImapScriptedTest, FetchesOutTogetherMayBeAnsweredInterleaved) {
  const std::string plain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 7 1 NIL NIL NIL NIL))";
  const std::string two_parts =
      R"((("TEXT" "PLAIN" NIL NIL NIL "7BIT" 8 1)("TEXT" "HTML" ("CHARSET" "x-nonsense") NIL NIL "7BIT" 4 1) "ALTERNATIVE"))";
  const std::string poison = "* 1 FETCH (UID 102 BODYSTRUCTURE (\"TEXT\" " + std::string("\0\xff\xfe\0", 4) +
                             " NIL) BODY[HEADER]<0> " + literal("Subject: s102\r\n\r\n") + ")\r\n";
  const std::string first_command = "UID FETCH 102 (UID BODYSTRUCTURE BODY.PEEK[HEADER]<0.131072>)";
  auto part_command = [](const std::string& uid, const std::string& s) {
    return "UID FETCH " + uid + " (UID BODY.PEEK[" + s + ".MIME]<0.131072> BODY.PEEK[" + s + "]<0.2097152>)";
  };
  struct Case {
    std::string name;
    std::vector<std::size_t> groups;
    std::optional<std::uint32_t> pass_over;
    std::string structure_102;  // empty: the poison answer
    std::string header_102;     // the header item's announcement and data
    std::size_t text_102;       // the size of 102's text; 0: refused
    std::vector<std::string> read;
    std::optional<UnreadableMail> unreadable;
    std::uint32_t last_uid;
    std::vector<std::string> sections_102;
  };
  const std::string header = literal("Subject: s102\r\n\r\n");
  // The group sizes follow from what 102 needs. {3, 3} is three first fetches and then three
  // texts; {3, 2} applies when 102 fails at its header or structure and asks for no text; in {3,
  // 3, 1} it asks for part 1 alone after its HTML failed. When the text is refused and 102 is not
  // passed over, nothing is kept and the cursor stays at 100.
  const std::vector<Case> cases = {
      {"all read", {3, 3}, std::nullopt, plain, header, 7,
       {"101 s101 mail101", "102 s102 ttttttt", "103 s103 mail103"}, std::nullopt, 103, {"1"}},
      {"102's text refused", {3, 3}, std::nullopt, plain, header, 0, {},
       UnreadableMail{102, kFetchTextBodyText, false}, 100, {"1"}},
      {"102 unreadable and passed over", {3, 2}, 102u, "", header, 7, {"101 s101 mail101", "103 s103 mail103"},
       UnreadableMail{102, kFetchMetadataText, true}, 103, {}},
      {"102 over its header bound", {3, 2}, 102u, plain, "{131073}\r\n" + std::string(131073, 'h'), 7,
       {"101 s101 mail101", "103 s103 mail103"}, UnreadableMail{102, kHeaderLimitText, true}, 103, {}},
      {"102 over its text bound", {3, 3}, 102u, plain, header, 2097153, {"101 s101 mail101", "103 s103 mail103"},
       UnreadableMail{102, kTextLimitText, true}, 103, {"1"}},
      {"102's HTML undecodable, then its plain text", {3, 3, 1}, std::nullopt, two_parts, header, 8,
       {"101 s101 mail101", "102 s102 tttttttt", "103 s103 mail103"}, std::nullopt, 103, {"2", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = interleaving_server(c.groups, [&](const std::string& uid, const std::string& command) -> Answer {
      const bool first = command.find("BODYSTRUCTURE") != std::string::npos;
      if (uid != "102") {
        if (first) {
          // A flag change of the same mail comes first; it is not the answer.
          return {"* 3 FETCH (UID " + uid + " FLAGS (\\Seen))\r\n* 1 FETCH (UID " + uid + " BODYSTRUCTURE " + plain +
                  " BODY[HEADER]<0> " + literal("Subject: s" + uid + "\r\n\r\n") + ")\r\n"};
        }
        // Data for 101 and 103 carries the same sequence number 1, so the UID inside is what tells
        // the two apart.
        return {"* 1 FETCH (UID " + uid + " BODY[1.MIME]<0> " + literal("\r\n") + " BODY[1]<0> " +
                literal("mail" + uid) + ")\r\n"};
      }
      if (first) {
        if (c.structure_102.empty()) return {poison};
        return {"* 2 FETCH (UID 102 BODYSTRUCTURE " + c.structure_102 + " BODY[HEADER]<0> " + c.header_102 + ")\r\n"};
      }
      // A size of 0 stands for a refusal: no data and a tagged NO, so the other two mails still
      // get their answers in the same group.
      if (c.text_102 == 0) return {"", "NO refused"};
      if (command.find("BODY.PEEK[2]") != std::string::npos) {
        return {"* 2 FETCH (UID 102 BODY[2.MIME]<0> " + literal("Content-Type: text/html; charset=x-nonsense\r\n\r\n") +
                " BODY[2]<0> " + literal("<p>") + ")\r\n"};
      }
      return {"* 2 FETCH (UID 102 BODY[1.MIME]<0> " + literal("\r\n") + " BODY[1]<0> " +
              literal(std::string(c.text_102, 't')) + ")\r\n"};
    });
    auto session = open(server);
    ASSERT_TRUE(session);
    auto result = imap_new_mail_baseline(*session, "INBOX", domain::model::MailCursor{7, 100}, c.pass_over);
    ASSERT_TRUE(result) << result.error().message();
    std::vector<std::string> read;
    for (const auto& m : result->messages) read.push_back(std::to_string(m.uid) + " " + m.subject + " " + m.body);
    EXPECT_EQ(read, c.read);
    expect_unreadable(result->unreadable, c.unreadable);
    EXPECT_EQ(result->last_uid, c.last_uid);
    // Shows that the session is in step again: all data and statuses of the pass, including those
    // of a failed 102, have been read.
    auto next = session->connection().run("UID FETCH 999 (UID)");
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->untagged.empty());

    // Each mail was asked what a fetch of it alone asks, in the same order.
    std::map<std::string, std::vector<std::string>> asked;
    for (const auto& line : server.received()) {
      std::string command = line.substr(line.find(' ') + 1);
      // The prefix takes in the fetches of 101 to 103 and leaves out the UID SEARCH and the probe
      // for 999. Grouping by UID keeps the order within each mail, whatever the order between
      // mails.
      if (command.starts_with("UID FETCH 1")) asked[command.substr(10, 3)].push_back(command);
    }
    std::vector<std::string> expected_102 = {first_command};
    for (const auto& s : c.sections_102) expected_102.push_back(part_command("102", s));
    EXPECT_EQ(asked["102"], expected_102);
    for (const std::string uid : {"101", "103"}) {
      EXPECT_EQ(asked[uid], (std::vector<std::string>{
                                "UID FETCH " + uid + " (UID BODYSTRUCTURE BODY.PEEK[HEADER]<0.131072>)",
                                part_command(uid, "1")}));
    }
  }
}

// A mail that needs more commands than the ones after it settles last, when
// the mails after it are already answered and wait to be told in order. The
// walk then goes on with the mails not yet begun: every mail of the pass is
// read once, in order, and the cursor passes none that was not.
TEST_F(ImapScriptedTest, AFetchGoesOnAfterTheMailsOutWereAllAnswered) {
  // Fifty mails, of which 101 and 150 need a second command and the 48 between them are settled by
  // their first. The script answers each command as it arrives, so no group sizes have to fit how
  // many the client sends at once.
  constexpr int kFirst = 101, kLast = 150;
  const std::string plain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 4 1 NIL NIL NIL NIL))";
  const std::string image = R"(("IMAGE" "PNG" NIL NIL NIL "BASE64" 8 NIL NIL NIL))";
  // Only the first mail and the last have text, so only they need a second command.
  auto has_text = [&](int uid) { return uid == kFirst || uid == kLast; };
  ScriptedImapServer server(serve([&](ScriptedImapPeer& peer, const std::string& tag, const std::string& command) {
    if (command.starts_with("UID SEARCH")) {
      std::string found = "* SEARCH";
      for (int uid = kFirst; uid <= kLast; ++uid) found += " " + std::to_string(uid);
      peer.send(found + "\r\n" + tag + " OK done\r\n");
    } else if (command.starts_with("UID FETCH ")) {
      // std::stoi stops at the space after the number, so the rest of the command does not matter.
      const int uid = std::stoi(command.substr(10));
      const std::string id = std::to_string(uid);
      if (command.find("BODYSTRUCTURE") != std::string::npos) {
        peer.send("* 1 FETCH (UID " + id + " BODYSTRUCTURE " + (has_text(uid) ? plain : image) + " BODY[HEADER]<0> " +
                  literal("Subject: s" + id + "\r\n\r\n") + ")\r\n" + tag + " OK done\r\n");
      } else {
        peer.send("* 1 FETCH (UID " + id + " BODY[1.MIME]<0> " + literal("\r\n") + " BODY[1]<0> " + literal("text") +
                  ")\r\n" + tag + " OK done\r\n");
      }
    } else if (upper_word(command) == "EXAMINE") {
      peer.send("* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT " + std::to_string(kLast + 1) + "] n\r\n" + tag +
                " OK [READ-ONLY] done\r\n");
    } else {
      return standard(peer, tag, command);
    }
    return true;
  }));
  auto session = open(server);
  ASSERT_TRUE(session);
  // The cursor is 100, one below the first mail, and UIDNEXT is 151, so all fifty fit in a single
  // search window.
  auto result = imap_new_mail_baseline(*session, "INBOX", domain::model::MailCursor{7, kFirst - 1}, std::nullopt);
  ASSERT_TRUE(result) << result.error().message();
  std::vector<std::uint32_t> read, expected;
  for (const auto& m : result->messages) {
    read.push_back(m.uid);
    EXPECT_EQ(m.body, has_text(static_cast<int>(m.uid)) ? "text" : domain::model::kNoReadableBody) << m.uid;
  }
  for (int uid = kFirst; uid <= kLast; ++uid) expected.push_back(static_cast<std::uint32_t>(uid));
  // Compares the whole list, so a mail that is lost, read twice or out of order fails here. The
  // cursor check below then makes sure that it reaches 150.
  EXPECT_EQ(read, expected);
  EXPECT_FALSE(result->unreadable);
  EXPECT_EQ(result->last_uid, static_cast<std::uint32_t>(kLast));
}

}  // namespace
}  // namespace vurn::integrations::mail
