#include "domain/url/url.h"

#include <gtest/gtest.h>

#include <ostream>

#include "domain/url/url_origin.h"

namespace vurn::domain::url {
namespace {

struct ParseCase {
  const char* input;
  const char* href;    // nullptr: the parse fails
  const char* origin;  // nullptr: opaque origin
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class UrlParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTest, SerialisesAsBrowsersDo) {
  const ParseCase& c = GetParam();
  Result<Url> url = parse_url(c.input);
  if (c.href == nullptr) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << url.error().message();
  EXPECT_EQ(url->href(), c.href);
  if (c.origin == nullptr) {
    EXPECT_FALSE(url->origin().has_value()) << *url->origin();
  } else {
    EXPECT_EQ(url->origin(), c.origin);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DefaultPortsAndCase, UrlParseTest,
    testing::Values(
        ParseCase{"HTTPS://Example.COM/v1", "https://example.com/v1", "https://example.com"},
        ParseCase{"http://example.com:80/", "http://example.com/", "http://example.com"},
        ParseCase{"https://example.com:443", "https://example.com/", "https://example.com"},
        ParseCase{"http://example.com:443/", "http://example.com:443/", "http://example.com:443"},
        ParseCase{"https://example.com:80/", "https://example.com:80/", "https://example.com:80"},
        ParseCase{"https://api.example.com:8443/v1/t2a_v2", "https://api.example.com:8443/v1/t2a_v2",
                  "https://api.example.com:8443"},
        ParseCase{"http://example.com:0080/", "http://example.com/", "http://example.com"},
        ParseCase{"http://example.com:/x", "http://example.com/x", "http://example.com"},
        ParseCase{"http://example.com:65535", "http://example.com:65535/",
                  "http://example.com:65535"},
        ParseCase{"ws://example.com:80/", "ws://example.com/", "ws://example.com"},
        ParseCase{"ftp://example.com:21/f", "ftp://example.com/f", "ftp://example.com"},
        ParseCase{"  https://example.com/ \n", "https://example.com/", "https://example.com"},
        ParseCase{"https://exam\tple.c\nom/", "https://example.com/", "https://example.com"},
        ParseCase{"https:example.com", "https://example.com/", "https://example.com"},
        ParseCase{"https:\\\\example.com\\a\\b", "https://example.com/a/b",
                  "https://example.com"}));

INSTANTIATE_TEST_SUITE_P(
    Idna, UrlParseTest,
    testing::Values(
        ParseCase{"https://Bücher.example/", "https://xn--bcher-kva.example/",
                  "https://xn--bcher-kva.example"},
        ParseCase{"https://例子.测试/", "https://xn--fsqu00a.xn--0zwm56d/",
                  "https://xn--fsqu00a.xn--0zwm56d"},
        ParseCase{"https://ＥＸＡＭＰＬＥ．com/", "https://example.com/", "https://example.com"},
        ParseCase{"http://faß.de/", "http://xn--fa-hia.de/", "http://xn--fa-hia.de"},
        ParseCase{"http://XN--BCHER-KVA.example/", "http://xn--bcher-kva.example/",
                  "http://xn--bcher-kva.example"},
        ParseCase{"http://%65xample.com/", "http://example.com/", "http://example.com"},
        ParseCase{"http://-lead.ab--cd.example./", "http://-lead.ab--cd.example./",
                  "http://-lead.ab--cd.example."},
        ParseCase{"http://a..b/", "http://a..b/", "http://a..b"},
        ParseCase{"http://ex%2Fample.com/", nullptr, nullptr},
        ParseCase{"http://exa%mple.com/", nullptr, nullptr},
        ParseCase{"http://ex%ffample.com/", nullptr, nullptr},
        ParseCase{"http://ex\xef\xbf\xbd" "ample.com/", nullptr, nullptr},
        ParseCase{"http://a\xe2\x80\x8d" "b.com/", nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    InvalidHosts, UrlParseTest,
    testing::Values(ParseCase{"http://exa mple.com/", nullptr, nullptr},
                    ParseCase{"http:// example.com/", nullptr, nullptr},
                    ParseCase{"http://a<b.com/", nullptr, nullptr},
                    ParseCase{"http://a^b.com/", nullptr, nullptr},
                    ParseCase{"http://a|b.com/", nullptr, nullptr},
                    ParseCase{"http://a[b.com/", nullptr, nullptr},
                    ParseCase{"http://example.com:65536/", nullptr, nullptr},
                    ParseCase{"http://example.com:99999999999999999999/", nullptr, nullptr},
                    ParseCase{"http://example.com:8a/", nullptr, nullptr},
                    ParseCase{"http://example.com:-1/", nullptr, nullptr},
                    ParseCase{"http:///", nullptr, nullptr},
                    ParseCase{"https:", nullptr, nullptr},
                    ParseCase{"http://:80/", nullptr, nullptr},
                    ParseCase{"https://user@/x", nullptr, nullptr},
                    ParseCase{"example.com", nullptr, nullptr},
                    ParseCase{"a few plain words", nullptr, nullptr},
                    ParseCase{"/v1/relative", nullptr, nullptr},
                    ParseCase{"", nullptr, nullptr},
                    ParseCase{"1http://x/", nullptr, nullptr},
                    ParseCase{"http://ex\xff.com/", nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Ipv4, UrlParseTest,
    testing::Values(
        ParseCase{"http://127.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://0177.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://0X7F000001/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://127.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://192.168.257/", "http://192.168.1.1/", "http://192.168.1.1"},
        ParseCase{"http://1.2.3.4./", "http://1.2.3.4/", "http://1.2.3.4"},
        ParseCase{"http://0x/", "http://0.0.0.0/", "http://0.0.0.0"},
        ParseCase{"http://%31%32%37.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://１２７.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
        ParseCase{"http://255.255.255.255/", "http://255.255.255.255/",
                  "http://255.255.255.255"},
        ParseCase{"http://example.123abc/", "http://example.123abc/", "http://example.123abc"},
        ParseCase{"http://256.0.0.1/", nullptr, nullptr},
        ParseCase{"http://1.2.3.4.5/", nullptr, nullptr},
        ParseCase{"http://4294967296/", nullptr, nullptr},
        ParseCase{"http://1.2.65536/", nullptr, nullptr},
        ParseCase{"http://09.0.0.1/", nullptr, nullptr},
        ParseCase{"http://foo.09/", nullptr, nullptr},
        ParseCase{"http://foo.0x/", nullptr, nullptr},
        ParseCase{"http://1..2/", nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, UrlParseTest,
    testing::Values(
        ParseCase{"http://[::1]/", "http://[::1]/", "http://[::1]"},
        ParseCase{"http://[0:0:0:0:0:0:0:1]:80/", "http://[::1]/", "http://[::1]"},
        ParseCase{"http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080/",
                  "http://[2001:db8::1]:8080"},
        ParseCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]"},
        ParseCase{"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/", "http://[1::2:0:0:3:4]"},
        ParseCase{"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/",
                  "http://[1:0:2:3:4:5:6:7]"},
        ParseCase{"http://[1::]/", "http://[1::]/", "http://[1::]"},
        ParseCase{"http://[::]/", "http://[::]/", "http://[::]"},
        ParseCase{"http://[0001:02:003::]/", "http://[1:2:3::]/", "http://[1:2:3::]"},
        ParseCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/",
                  "http://[::ffff:c0a8:1]"},
        ParseCase{"http://[::127.0.0.1]/", "http://[::7f00:1]/", "http://[::7f00:1]"},
        ParseCase{"http://[::1/", nullptr, nullptr},
        ParseCase{"http://[::1]x/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7]/", nullptr, nullptr},
        ParseCase{"http://[1::2::3]/", nullptr, nullptr},
        ParseCase{"http://[:1]/", nullptr, nullptr},
        ParseCase{"http://[1:]/", nullptr, nullptr},
        ParseCase{"http://[12345::]/", nullptr, nullptr},
        ParseCase{"http://[g::1]/", nullptr, nullptr},
        ParseCase{"http://[::1.2.3]/", nullptr, nullptr},
        ParseCase{"http://[::01.2.3.4]/", nullptr, nullptr},
        ParseCase{"http://[::256.2.3.4]/", nullptr, nullptr},
        ParseCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    UserinfoPathQueryFragment, UrlParseTest,
    testing::Values(
        ParseCase{"https://user:pa ss@Example.com/", "https://user:pa%20ss@example.com/",
                  "https://example.com"},
        ParseCase{"https://a@b@example.com/", "https://a%40b@example.com/", "https://example.com"},
        ParseCase{"https://:secret@example.com/", "https://:secret@example.com/",
                  "https://example.com"},
        ParseCase{"https://user:@example.com/", "https://user@example.com/", "https://example.com"},
        ParseCase{"https://u:p:q@example.com/", "https://u:p%3Aq@example.com/",
                  "https://example.com"},
        ParseCase{"https://üser@example.com/", "https://%C3%BCser@example.com/",
                  "https://example.com"},
        ParseCase{"https://example.com/a b/%7E?q=a b'#f g`",
                  "https://example.com/a%20b/%7E?q=a%20b%27#f%20g%60", "https://example.com"},
        ParseCase{"https://example.com/a/../b/./c/..", "https://example.com/b/",
                  "https://example.com"},
        ParseCase{"https://example.com/a/%2e%2E/b/%2E", "https://example.com/b/",
                  "https://example.com"},
        ParseCase{"https://example.com/../../x", "https://example.com/x", "https://example.com"},
        ParseCase{"https://example.com/你好/{x}^", "https://example.com/%E4%BD%A0%E5%A5%BD/%7Bx%7D%5E",
                  "https://example.com"},
        ParseCase{"https://example.com?x#", "https://example.com/?x#", "https://example.com"},
        ParseCase{"https://example.com#a#b", "https://example.com/#a#b", "https://example.com"}));

INSTANTIATE_TEST_SUITE_P(
    OtherSchemes, UrlParseTest,
    testing::Values(
        ParseCase{"webcal://Example.COM/cal.ics", "webcal://Example.COM/cal.ics", nullptr},
        ParseCase{"WEBCALS://Example.COM", "webcals://Example.COM", nullptr},
        ParseCase{"webcal://a b/", nullptr, nullptr},
        ParseCase{"foo://h%C3%A9/p q?r s", "foo://h%C3%A9/p%20q?r%20s", nullptr},
        ParseCase{"foo://[::1]:5/", "foo://[::1]:5/", nullptr},
        ParseCase{"foo:///x", "foo:///x", nullptr},
        ParseCase{"foo:/.//x", "foo:/.//x", nullptr},
        ParseCase{"mailto:User@Example.com", "mailto:User@Example.com", nullptr},
        ParseCase{"file:///C:/x/../..", "file:///C:/", nullptr},
        ParseCase{"file://localhost/etc/hosts", "file:///etc/hosts", nullptr},
        ParseCase{"file://C|/x", "file:///C:/x", nullptr},
        ParseCase{"file://Server/share", "file://server/share", nullptr},
        ParseCase{"blob:https://Example.com:443/id", "blob:https://Example.com:443/id",
                  "https://example.com"},
        ParseCase{"blob:ftp://example.com/id", "blob:ftp://example.com/id", nullptr}));

TEST(UrlTest, SplitsComponents) {
  Result<Url> url = parse_url("https://me:pw@[::1]:8080/v1/audio/speech?a=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "pw");
  EXPECT_TRUE(url->has_credentials());
  ASSERT_TRUE(url->has_host());
  EXPECT_EQ(url->host_text(), "[::1]");
  EXPECT_EQ(url->host->kind, Host::Kind::ipv6);
  EXPECT_EQ(url->port, 8080);
  EXPECT_EQ(url->path_text(), "/v1/audio/speech");
  EXPECT_EQ(url->query, "a=1");
  EXPECT_EQ(url->fragment, "top");
}

TEST(UrlTest, HostPresenceFollowsTheScheme) {
  Result<Url> mail = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(mail.has_value());
  EXPECT_FALSE(mail->has_host());
  EXPECT_EQ(mail->path_text(), "someone@example.com");

  Result<Url> empty_opaque = parse_url("foo:///x");
  ASSERT_TRUE(empty_opaque.has_value());
  EXPECT_TRUE(empty_opaque->has_host());
  EXPECT_EQ(empty_opaque->host_text(), "");

  Result<Url> ftp = parse_url("ftp://files.example.com/");
  ASSERT_TRUE(ftp.has_value());
  EXPECT_TRUE(ftp->has_host());
  EXPECT_EQ(ftp->host->kind, Host::Kind::domain);
  EXPECT_FALSE(ftp->port.has_value());
}

TEST(UrlTest, ErrorTextsLeaveTheInputOut) {
  for (const char* input : {"https://u:hunter2@exa mple.com/", "https://u:hunter2@example.com:99999/",
                            "hunter2", "https://hunter2@[::1/"}) {
    Result<Url> url = parse_url(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error().message().find("hunter2"), std::string::npos) << url.error().message();
  }
}

TEST(UrlOriginTest, OnlyHttpAndHttpsHaveOne) {
  struct Case {
    const char* text;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"  https://Example.com:443/v1/  ", "https://example.com"},
      {"\xe3\x80\x80https://example.com/v1\xe3\x80\x80", "https://example.com"},
      {"http://localhost:11434/v1", "http://localhost:11434"},
      {"http://[::1]:80", "http://[::1]"},
      {"HTTPS://例子.测试:8443/x?y#z", "https://xn--fsqu00a.xn--0zwm56d:8443"},
      {"https://user:secret@example.com/", "https://example.com"},
      {"ftp://example.com/", std::nullopt},
      {"ws://example.com/", std::nullopt},
      {"webcal://example.com/a.ics", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"https://exa mple.com", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_origin(c.text), c.origin) << c.text;
}

}  // namespace
}  // namespace vurn::domain::url
