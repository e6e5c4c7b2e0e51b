#pragma once
// ImapFixture: the test environment's "imap" part (Dovecot with its users,
// a test CA, rawlog), started once per test suite; SSL_CERT_FILE points this
// process at the CA. Helpers put mail in with Dovecot's own tools and read
// the rawlog of the commands the client sent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domain/model/mail_config.h"
#include "storage/config/environment.h"
#include "support/env_fixture.h"
#include "support/sound_server.h"

namespace vurn::test {

class ImapFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    env_ = new testing::TestEnvironment("imap");
    if (env_->ready()) ::setenv("SSL_CERT_FILE", var("IMAP_CA_FILE").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(env_ != nullptr && env_->ready()) << "the imap part did not start"; }

  static std::string var(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  }

  static domain::model::MailConfig config(const std::string& user, const std::string& mailbox = "INBOX",
                                          const std::string& auth_mode = "") {
    domain::model::MailConfig c;
    c.id = "mail-test";
    c.host = "localhost";
    c.port = static_cast<std::uint16_t>(std::stoi(var("IMAP_PORT")));
    c.username = user;
    c.mailbox = mailbox;
    c.auth_mode = auth_mode;
    return c;
  }

  // The users' password under the variable a configuration names by default
  // (VURN_IMAP_PASSWORD), as the launch variables of a core.
  static platform::LaunchSnapshot password_launch() { return {{"VURN_IMAP_PASSWORD", var("IMAP_PASSWORD")}}; }
  // An environment of those, made once, that imap_connect takes the
  // password from; the scripted server takes any.
  static std::shared_ptr<const storage::Environment> password_environment() {
    static storage::EnvFixture fixture;
    static const std::shared_ptr<const storage::Environment> env = fixture.open(password_launch());
    return env;
  }

  // doveadm with the part's configuration; its output.
  static std::string doveadm(const std::string& arguments) {
    return testing::TestEnvironment::output_of("doveadm -c '" + var("IMAP_CONFIG") + "' " + arguments + " 2>&1");
  }
  static void create_folder(const std::string& user, const std::string& folder) {
    doveadm("mailbox create -u " + user + " '" + folder + "'");
  }
  static void save(const std::string& user, const std::string& folder, const std::string& eml_path) {
    doveadm("save -u " + user + " -m '" + folder + "' < '" + eml_path + "'");
  }
  static std::string fixture(const std::string& name) { return std::string(VURN_TEST_DATA) + "/imap/" + name; }
  static std::string flags(const std::string& user, const std::string& folder) {
    return doveadm("fetch -u " + user + " 'uid flags' mailbox '" + folder + "'");
  }
  static std::uint32_t status(const std::string& user, const std::string& folder, const std::string& field) {
    std::string out = doveadm("-f flow mailbox status -u " + user + " " + field + " '" + folder + "'");
    auto eq = out.find('=');
    return eq == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(out.substr(eq + 1)));
  }

  // Every command line the server received from `user` in all sessions.
  static std::vector<std::string> rawlog_commands(const std::string& user) {
    std::vector<std::string> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(var("IMAP_RAWLOG_DIR") + "/" + user, ignored)) {
      if (entry.path().extension() != ".in") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "<timestamp> <command>"
        auto space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
      }
    }
    return out;
  }
  static void clear_rawlog(const std::string& user) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(var("IMAP_RAWLOG_DIR") + "/" + user, ignored)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }

 private:
  static inline testing::TestEnvironment* env_ = nullptr;
};

}  // namespace vurn::test
