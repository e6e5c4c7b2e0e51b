/*
 * Checks the protected form of the environment document. Encoding puts a version header before the
 * text and encrypts both together, and decoding reverses this and then checks header and size. The
 * codec wraps these two steps for read_env_document() and encode_env_document(), which test size
 * and UTF-8 themselves, whatever codec they are given.
 */
#include "storage/config/protected_env.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/config/env_document.h"
#include "support/temp_dir.h"

namespace vurn::storage {
namespace {

using vurn::testing::TempDir;

const std::string kInvalidVersion = "Protected environment version or size is invalid";

class ProtectedEnvTest : public ::testing::Test {
 protected:
  // Must stay above protection_: members are initialised in the order of declaration, and the key
  // directory is built from this path.
  TempDir root_;
  platform::DataProtection protection_{root_ / "keys"};
};

TEST_F(ProtectedEnvTest, RoundTripsTheDocumentInsideTheProtectedBlob) {
  const std::string text = "VURN_SUMMARY_API_KEY=\"sk-secret\"\n";
  auto bytes = encode_protected_env(protection_, text);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find("sk-secret"), std::string::npos);
  EXPECT_EQ(bytes->find("VURN_ENVIRONMENT_V1"), std::string::npos);  // the header is protected too
  EXPECT_EQ(*decode_protected_env(protection_, *bytes), text);

  const EnvCodec codec = protected_env_codec(protection_);
  EXPECT_EQ(*read_env_document(codec, *encode_env_document(codec, text)), text);
  // With no stored bytes the document is empty; this is not an error.
  EXPECT_EQ(*read_env_document(codec, std::nullopt), "");
}

TEST_F(ProtectedEnvTest, HeaderDecidesAndBoundsHold) {
  // Protects any plaintext with a valid key, so the cases below get through decryption and fail at
  // the header or size check.
  const auto blob_of = [&](const std::string& plaintext) {
    return *protection_.protect(plaintext, platform::kProtectionDescription);
  };
  EXPECT_EQ(*decode_protected_env(protection_, blob_of("VURN_ENVIRONMENT_V1\n")), "");
  // A different version, a header without its newline, and a text one byte over the bound.
  for (const std::string& plaintext :
       {std::string("VURN_ENVIRONMENT_V2\nA=1\n"), std::string("VURN_ENVIRONMENT_V1"),
        std::string("VURN_ENVIRONMENT_V1\n") + std::string(kEnvDocumentBound + 1, 'a')}) {
    EXPECT_EQ(decode_protected_env(protection_, blob_of(plaintext)).error().message(),
              kInvalidVersion);
  }
  std::string flipped = *encode_protected_env(protection_, "A=1\n");
  // Changes one bit in the middle of the blob. The failure now comes from the protection layer,
  // with a message that names the key file and nothing of the content.
  flipped[flipped.size() / 2] ^= 0x20;
  EXPECT_EQ(decode_protected_env(protection_, flipped).error().message(),
            "Credential protection key file at " + (root_ / "keys") +
                "/protection.key does not open this credential: it was protected with another key, or its bytes "
                "are damaged");
  EXPECT_EQ(encode_protected_env(protection_, std::string(kEnvDocumentBound + 1, 'a'))
                .error()
                .message(),
            "Environment document exceeds its size bound");
  // The bound applies to the text alone: exactly that many bytes are accepted even though the
  // header is added to them.
  EXPECT_TRUE(encode_protected_env(protection_, std::string(kEnvDocumentBound, 'a')));
}

TEST(EnvCodecTest, ChecksWhatTheCodecGivesBack) {
  // Decoding passes the bytes through and encoding returns one byte too many, so the errors below
  // can only come from the callers of the codec.
  const EnvCodec codec{
      [](std::string_view) -> Result<std::string> { return std::string(kProtectedEnvBound + 1, 'x'); },
      [](std::string_view bytes) -> Result<std::string> { return std::string(bytes); },
  };
  EXPECT_EQ(read_env_document(codec, std::string("A=\xFF")).error().message(),
            "Environment document must be UTF-8");
  EXPECT_EQ(read_env_document(codec, std::string(kEnvDocumentBound + 1, 'a')).error().message(),
            "Environment document exceeds its size bound");
  EXPECT_EQ(encode_env_document(codec, "A=1").error().message(),
            "Protected environment exceeds its size bound");
}

}  // namespace
}  // namespace vurn::storage
