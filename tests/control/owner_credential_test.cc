/*
 * Checks the owner credential from its creation to its reading, then the rule for sending one and
 * the bounded payload format. On disk the credential is a header line and the token, sealed
 * together by DataProtection. write_plain seals chosen text into the real file, so the tests can
 * show the reader contents that creation would not produce, and read_error turns the outcome into
 * a text to compare.
 */
#include "control/owner_credential.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/private_files/private_file.h"
#include "platform/protection/protected_payload.h"
#include "support/temp_dir.h"

namespace vurn::control {
namespace {

using vurn::testing::mode_of;
using vurn::testing::read_file;
using vurn::testing::TempDir;

class OwnerCredentialTest : public ::testing::Test {
 protected:
  TempDir root_;
  std::string data_dir_ = root_ / "data";
  platform::DataProtection protection_{root_ / "keys"};

  std::string file() const { return data_dir_ + "/control/owner.dpapi"; }
  // The last argument of the write hands over what the file holds at present, which lets a test
  // call this several times on the same file. A failed ASSERT leaves this helper only, not the
  // test.
  void write_plain(const std::string& plain) {
    auto bytes = platform::dpapi_protect(protection_, plain, platform::ProtectionMode::protect, 65536);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::write_private_file(file(), *bytes, platform::read_private_file_in(file(), 65536).value()));
  }
  // A success gives "read", so a comparison with an expected message fails visibly instead of
  // reading a missing error.
  std::string read_error() {
    auto read = read_owner_credential(data_dir_, protection_);
    return read ? "read" : read.error().message();
  }
};

TEST_F(OwnerCredentialTest, CreatedOnceAndReadAtTheNextStart) {
  ASSERT_TRUE(platform::create_private_directory(data_dir_));
  // A missing file is not an error: the result succeeds and holds no credential, which lets the
  // caller tell "create one" from "damaged".
  auto none = read_owner_credential(data_dir_, protection_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto created = load_or_create_owner_credential(data_dir_, protection_);
  ASSERT_TRUE(created) << created.error().message();
  const std::string& token = *created;
  // Five characters of prefix and 64 hex digits, made of two 32-digit UUIDs in a row. The second
  // one's marks therefore stand 32 places after the first one's: 13 and 45, 17 and 49.
  ASSERT_EQ(token.size(), 69u);
  EXPECT_EQ(token.substr(0, 5), "vurn_");
  for (std::size_t i = 5; i < token.size(); ++i) {
    // isxdigit also accepts A to F, so capitals are ruled out separately. The cast matters because
    // a negative char is not a valid argument for it.
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(token[i])) && !std::isupper(token[i])) << i;
  }
  // Digits 13 and 45 (1-based) are the version, 17 and 49 the variant.
  EXPECT_EQ(token[5 + 12], '4');
  EXPECT_EQ(token[5 + 44], '4');
  EXPECT_NE(std::string("89ab").find(token[5 + 16]), std::string::npos);
  EXPECT_NE(std::string("89ab").find(token[5 + 48]), std::string::npos);
  EXPECT_EQ(mode_of(file()), 0600u);
  // The token must not appear in the file as plain text.
  EXPECT_EQ(read_file(file()).find(token), std::string::npos);

  // Kept to show that a second start reads the file and does not write it anew.
  const std::string bytes = read_file(file());
  auto again = load_or_create_owner_credential(data_dir_, protection_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, token);
  EXPECT_EQ(read_file(file()), bytes);
  EXPECT_EQ(read_owner_credential(data_dir_, protection_)->value(), token);
}

// A wrong header and a text of 257 bytes give the same message. Bytes that are not valid UTF-8
// pass that stage and are refused with a message of their own.
TEST_F(OwnerCredentialTest, HeaderBoundAndTextRules) {
  write_plain("VURN_ENVIRONMENT_V1\nvurn_0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_error(), "Protected payload purpose/version is invalid");
  write_plain("VURN_CONTROL_V1\n" + std::string(257, 'a'));
  EXPECT_EQ(read_error(), "Protected payload purpose/version is invalid");
  write_plain("VURN_CONTROL_V1\n\xFF\xFE");
  EXPECT_EQ(read_error(), "Invalid owner credential text");
  // A damaged file stops the start-up and is left as it is.
  const std::string before = read_file(file());
  auto refused = load_or_create_owner_credential(data_dir_, protection_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid owner credential text");
  EXPECT_EQ(read_file(file()), before);

  // 256 bytes is the longest text accepted. There is no lower bound on reading, as the header
  // alone passes below; the minimum of 32 belongs to is_sendable_credential.
  write_plain("VURN_CONTROL_V1\n" + std::string(256, 'a'));
  EXPECT_EQ(read_owner_credential(data_dir_, protection_)->value(), std::string(256, 'a'));
  write_plain("VURN_CONTROL_V1\n");
  EXPECT_EQ(read_owner_credential(data_dir_, protection_)->value(), "");

  // Another user's key cannot open it.
  platform::DataProtection other(root_ / "other-keys");
  // Makes the second key exist first, so the read fails because the key is a different one and not
  // because there is none.
  ASSERT_TRUE(other.protect("its own key", platform::kProtectionDescription));
  auto foreign = read_owner_credential(data_dir_, other);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "Credential protection key file at " + (root_ / "other-keys") +
                                          "/protection.key does not open this credential: it was protected with "
                                          "another key, or its bytes are damaged");
}

// An empty file counts as damaged, unlike a missing one, which reads as "no credential yet".
TEST_F(OwnerCredentialTest, AnEmptyFileIsRefused) {
  ASSERT_TRUE(platform::write_private_file(file(), "", std::nullopt));
  EXPECT_EQ(read_error(), "Invalid protected credential size");
}

// Both ends of the range 32 to 256 are accepted. The texts with a control character are 33 or 34
// bytes long, so their length is no reason to refuse them. C2 9F is U+009F, the last control
// character of its block, and C2 A0 is U+00A0, the first character after it.
TEST(SendableCredentialTest, LengthAndControlCharacters) {
  EXPECT_TRUE(is_sendable_credential(std::string(32, 'a')));
  EXPECT_TRUE(is_sendable_credential(std::string(256, 'a')));
  EXPECT_FALSE(is_sendable_credential(std::string(31, 'a')));
  EXPECT_FALSE(is_sendable_credential(std::string(257, 'a')));
  EXPECT_FALSE(is_sendable_credential(std::string(32, 'a') + "\n"));
  EXPECT_FALSE(is_sendable_credential(std::string(32, 'a') + "\x7F"));
  EXPECT_FALSE(is_sendable_credential(std::string(32, 'a') + "\xC2\x9F"));
  EXPECT_TRUE(is_sendable_credential(std::string(32, 'a') + "\xC2\xA0"));
}

// The bound counts the payload without its header: 256 bytes pass although "H\n" is sealed along
// with them. Opening needs the same header as sealing, so data sealed for one purpose is not
// accepted for another.
TEST(ProtectedPayloadTest, PayloadBound) {
  TempDir root;
  platform::DataProtection protection(root / "keys");
  auto refused = platform::protect_bounded_payload(protection, std::string(257, 'a'), "H\n", 256);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Protected payload exceeds its bound");
  auto sealed = platform::protect_bounded_payload(protection, std::string(256, 'a'), "H\n", 256);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(platform::check_protected_payload_header(protection, *sealed, "H\n", 256).value(),
            std::string(256, 'a'));
  auto other = platform::check_protected_payload_header(protection, *sealed, "G\n", 256);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Protected payload purpose/version is invalid");
}

}  // namespace
}  // namespace vurn::control
