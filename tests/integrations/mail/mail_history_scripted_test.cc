// History search and header reads against a scripted server, for the
// answers Dovecot cannot be made to give: ranges of 5,000 and 5,001 mails,
// FETCH answers for UIDs not asked for, oversized header blocks, a missing
// or zero UIDVALIDITY; and the size refusals made before any connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "integrations/mail/history/history.h"
#include "integrations/mail/imap_fixture.h"
#include "integrations/mail/mail_tasks.h"
#include "integrations/mail/message_fetch.h"
#include "runtime/runtime.h"
#include "support/scripted_imap_server.h"

namespace vurn::integrations::mail::history {
namespace {

using test::ScriptedImapPeer;
using test::ScriptedImapServer;

// Answers one command other than LOGIN, EXAMINE and LOGOUT.
using Reply = std::function<void(ScriptedImapPeer&, const std::string& tag, const std::string& command)>;

std::string upper_word(const std::string& command) {
  std::string word = command.substr(0, command.find(' '));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// A server with one folder whose EXAMINE answer carries `validity_line`.
ScriptedImapServer::Script folder(std::string validity_line, Reply reply) {
  return [validity_line, reply](ScriptedImapPeer& peer) {
    peer.send("* OK scripted ready\r\n");
    while (auto line = peer.read_line()) {
      std::string tag = ScriptedImapPeer::tag_of(*line);
      std::string command = line->size() > tag.size() ? line->substr(tag.size() + 1) : std::string();
      std::string word = upper_word(command);
      if (word == "LOGIN") {
        peer.send(tag + " OK logged in\r\n");
      } else if (word == "EXAMINE") {
        peer.send("* 9 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen)\r\n" + validity_line + tag + " OK [READ-ONLY] done\r\n");
      } else if (word == "LOGOUT") {
        peer.send("* BYE bye\r\n" + tag + " OK done\r\n");
        return;
      } else {
        reply(peer, tag, command);
      }
    }
  };
}

const std::string kValidity7 = "* OK [UIDVALIDITY 7] v\r\n";

// "* SEARCH n ... 1" with `count` numbers, highest first.
std::string search_answer(std::size_t count) {
  std::string out = "* SEARCH";
  for (std::size_t n = count; n > 0; --n) out += " " + std::to_string(n);
  return out + "\r\n";
}

// The UIDs of "UID FETCH 1,2,3 (...)".
std::vector<std::uint32_t> fetched_uids(const std::string& command) {
  std::vector<std::uint32_t> out;
  std::istringstream list(command.substr(10, command.find(' ', 10) - 10));
  for (std::string uid; std::getline(list, uid, ',');) out.push_back(static_cast<std::uint32_t>(std::stoul(uid)));
  return out;
}

std::string header_fetch(std::uint32_t uid, const std::string& block) {
  return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " BODY[HEADER]<0> {" +
         std::to_string(block.size()) + "}\r\n" + block + ")\r\n";
}

std::string header_block(std::uint32_t uid) {
  return "Subject: mail " + std::to_string(uid) + "\r\nFrom: A <a@example.com>\r\nDate: 1 Jan 2025 08:00 +0000\r\n\r\n";
}

class MailHistoryScriptedTest : public test::ImapFixture {
 protected:
  static domain::model::MailConfig at(const ScriptedImapServer& server) {
    auto c = config("user");
    c.port = server.port();
    return c;
  }
  static Result<mail_protocol::ImapSession> open(const ScriptedImapServer& server) {
    return mail_protocol::open_imap_session(at(server), nullptr, "secret-pw");
  }
  std::unique_ptr<runtime::Runtime> runtime_ = std::move(*runtime::Runtime::start(2));
};

TEST_F(MailHistoryScriptedTest, RangeSearch) {
  struct Case {
    std::string name;
    std::string validity_line;
    std::size_t found;
    std::string error;  // empty: the search succeeds
  };
  const std::vector<Case> cases = {
      {"5,000 mails, answered highest first", kValidity7, 5000, ""},
      {"5,001 mails", kValidity7, 5001, kRangeTooLargeText},
      {"no mail in the range", kValidity7, 0, ""},
      {"UIDVALIDITY 0", "* OK [UIDVALIDITY 0] v\r\n", 3, kNoValidUidValidityText},
      {"no UIDVALIDITY", "", 3, kNoValidUidValidityText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(folder(c.validity_line, [&](ScriptedImapPeer& peer, const std::string& tag,
                                                          const std::string&) {
      peer.send(search_answer(c.found) + tag + " OK done\r\n");
    }));
    auto session = open(server);
    ASSERT_TRUE(session) << session.error().message();
    auto range = imap_search_history("历史邮件范围检查", *session, "INBOX", "10-Jan-2025", "13-Jan-2025");
    if (!c.error.empty()) {
      ASSERT_FALSE(range);
      EXPECT_EQ(range.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(range) << range.error().message();
    EXPECT_EQ(range->uid_validity, 7u);
    ASSERT_EQ(range->uids.size(), c.found);
    EXPECT_TRUE(std::ranges::is_sorted(range->uids));
    auto received = server.received();
    EXPECT_TRUE(std::ranges::any_of(received, [](const std::string& line) {
      return line.ends_with(" UID SEARCH SINCE 10-Jan-2025 BEFORE 13-Jan-2025");
    }));
  }
}

TEST_F(MailHistoryScriptedTest, HeadersInBatchesOfFifty) {
  std::vector<std::string> fetches;
  ScriptedImapServer server(folder(kValidity7, [&](ScriptedImapPeer& peer, const std::string& tag,
                                                   const std::string& command) {
    fetches.push_back(command);
    std::string answer;
    // One UID that was not asked for first; UID 7 expunged.
    answer += header_fetch(9999, header_block(9999));
    for (std::uint32_t uid : fetched_uids(command)) {
      if (uid != 7) answer += header_fetch(uid, header_block(uid));
    }
    peer.send(answer + tag + " OK done\r\n");
  }));
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid = 1; uid <= 120; ++uid) uids.push_back(uid);
  auto session = open(server);
  ASSERT_TRUE(session) << session.error().message();
  auto headers = imap_fetch_headers("读取邮件标题", *session, "INBOX", 7, uids);
  ASSERT_TRUE(headers) << headers.error().message();

  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_EQ(fetched_uids(fetches[0]).size(), 50u);
  EXPECT_EQ(fetched_uids(fetches[1]).size(), 50u);
  EXPECT_EQ(fetched_uids(fetches[2]), (std::vector<std::uint32_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
                                                                 111, 112, 113, 114, 115, 116, 117, 118, 119, 120}));
  EXPECT_TRUE(fetches[0].starts_with("UID FETCH 1,2,3,4,5,"));
  EXPECT_TRUE(fetches[0].ends_with(",50 (UID BODY.PEEK[HEADER]<0.131072>)"));
  ASSERT_EQ(headers->size(), 119u);
  EXPECT_TRUE(std::ranges::none_of(*headers, [](const auto& m) { return m.uid == 9999 || m.uid == 7; }));
  EXPECT_EQ(headers->front().subject, "mail 1");
  EXPECT_EQ(headers->front().from, "A <a@example.com>");
  EXPECT_EQ(headers->front().date, "1 Jan 2025 08:00 +0000");
  EXPECT_EQ(headers->front().body, "");
}

TEST_F(MailHistoryScriptedTest, HeaderRefusals) {
  struct Case {
    std::string name;
    std::string validity_line;
    std::string answer;  // untagged FETCH answer for UID 5
    std::string error;
  };
  const std::vector<Case> cases = {
      {"block over the bound", kValidity7, header_fetch(5, "Subject: x\r\n" + std::string(mail::kMaxHeaderBytes, 'x')),
       kHeaderOverBoundText},
      {"block at the bound without its end", kValidity7, header_fetch(5, std::string(mail::kMaxHeaderBytes, 'x')),
       kHeaderOverBoundText},
      {"no header item", kValidity7, "* 5 FETCH (UID 5)\r\n", kNoHeaderText},
      {"UIDVALIDITY changed", "* OK [UIDVALIDITY 8] v\r\n", header_fetch(5, header_block(5)),
       kRangeVersionChangedText},
      {"no UIDVALIDITY", "", header_fetch(5, header_block(5)), kRangeVersionChangedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(folder(c.validity_line, [&](ScriptedImapPeer& peer, const std::string& tag,
                                                          const std::string&) {
      peer.send(c.answer + tag + " OK done\r\n");
    }));
    auto session = open(server);
    ASSERT_TRUE(session) << session.error().message();
    auto headers = imap_fetch_headers("读取邮件标题", *session, "INBOX", 7, {5});
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().message(), c.error);
  }
  // A block of exactly the bound that ends the header is read.
  ScriptedImapServer server(folder(kValidity7, [&](ScriptedImapPeer& peer, const std::string& tag,
                                                   const std::string&) {
    peer.send(header_fetch(5, "Subject: s\r\nX: " + std::string(mail::kMaxHeaderBytes - 19, 'x') + "\r\n\r\n") + tag +
              " OK done\r\n");
  }));
  auto session = open(server);
  ASSERT_TRUE(session) << session.error().message();
  auto headers = imap_fetch_headers("读取邮件标题", *session, "INBOX", 7, {5});
  ASSERT_TRUE(headers) << headers.error().message();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ(headers->front().subject, "s");
}

TEST_F(MailHistoryScriptedTest, SizeRefusalsComeBeforeAnyConnection) {
  struct Case {
    std::string name;
    bool batch;  // read_history_batch, else read_history_headers
    std::size_t uids;
    std::string error;  // empty: one connection is made
  };
  const std::vector<Case> cases = {
      {"header read of 5,001", false, 5001, mail::kHeaderRangeTooLargeText},
      {"header read of 5,000", false, 5000, ""},
      {"batch of 51", true, 51, mail::kHistoryBatchTooLargeText},
      {"batch of 50", true, 50, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every fetched mail is gone: an empty answer.
    ScriptedImapServer server(folder(kValidity7, [&](ScriptedImapPeer& peer, const std::string& tag,
                                                     const std::string&) { peer.send(tag + " OK done\r\n"); }));
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 1; uid <= c.uids; ++uid) uids.push_back(uid);
    auto read = c.batch ? runtime_->block_on(mail::read_history_batch(at(server), password_environment(), 7, uids))
                        : runtime_->block_on(mail::read_history_headers(at(server), password_environment(), 7, uids));
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_TRUE(read->empty());
      EXPECT_EQ(server.connections(), 1);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.error);
      EXPECT_EQ(server.connections(), 0);
    }
  }
}

}  // namespace
}  // namespace vurn::integrations::mail::history
