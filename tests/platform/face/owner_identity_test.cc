/*
 * Covers the stored owner profile in two layers. The first tests build payload bytes by hand and
 * check how they are decoded, normalised and encoded. The OwnerIdentityTest cases then save, load
 * and clear the encrypted file, where several OwnerIdentity objects may share one data folder
 * while each keeps its own cached templates or cached error. A changed file is therefore seen by
 * another object only after it reloads.
 */
#include "platform/face/owner_identity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/private_files/private_file.h"
#include "platform/protection/protected_payload.h"
#include "support/temp_dir.h"

namespace vurn::platform::face {
namespace {

// With a length other than 1 the vector is not normalised, which shows whether the code under test
// does it.
FaceTemplate direction(int axis, float length = 1) {
  FaceTemplate t{};
  t[axis] = length;
  return t;
}

// Lowest byte first whatever the machine's own order is: 2 becomes 02 00 00 00.
std::string u32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// Copies the bit pattern of each value, so nothing is rounded. A template takes 128 * 4 = 512
// bytes.
std::string floats(const FaceTemplate& t) {
  std::string out;
  for (float v : t) out += u32(std::bit_cast<std::uint32_t>(v));
  return out;
}

// The count in the header and the number of templates that follow are separate arguments, so a
// payload can contradict itself. The header is 8 bytes of magic, 1 of version and 4 of count, 13
// in all.
std::string v2(std::uint32_t n, std::size_t templates, std::size_t extra = 0) {
  std::string out = std::string("VURNFACE") + '\x02' + u32(n);
  for (std::size_t i = 0; i < templates; ++i) out += floats(direction(static_cast<int>(i)));
  return out + std::string(extra, '\0');
}

// A version 1 payload is 9 + 512 = 521 bytes and fails one byte either way. A known version with a
// wrong length or count is corrupt, while a wrong magic, an unknown version or a header cut short
// is incompatible. The payload with six templates has a length that fits its count, so it is the
// limit of five that refuses it.
TEST(IdentityProfileTest, PayloadsDecodeOrFailWithTheirTexts) {
  const std::string v1 = std::string("VURNFACE") + '\x01' + floats(direction(3));
  struct Case {
    const char* name;
    std::string payload;
    std::string error;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"version 1, 521 bytes", v1, ""},
      {"version 1, 520 bytes", v1.substr(0, 520), kProfileCorruptText},
      {"version 1, 522 bytes", v1 + '\0', kProfileCorruptText},
      {"version 2, two", v2(2, 2), ""},
      {"version 2, n 0", v2(0, 0), kProfileCorruptText},
      {"version 2, n 6", v2(6, 6), kProfileCorruptText},
      {"version 2, one byte over", v2(2, 2, 1), kProfileCorruptText},
      {"version 2, 12 bytes", v2(1, 0).substr(0, 12), kProfileIncompatibleText},
      {"version 3", std::string("VURNFACE") + '\x03' + u32(1) + floats(direction(0)), kProfileIncompatibleText},
      {"magic alone", "VURNFACE", kProfileIncompatibleText},
      {"other magic", std::string("VURNFACX") + '\x01' + floats(direction(0)), kProfileIncompatibleText},
      {"zero template", std::string("VURNFACE") + '\x01' + floats(FaceTemplate{}), kInvalidFeatureText},
  };
  for (const Case& c : cases) {
    auto decoded = decode_identity_profile(c.payload);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << c.name << ": " << decoded.error().message();
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().message(), c.error) << c.name;
    }
  }
}

// A version 1 payload still decodes, but encoding writes version 2: 13 + 5 * 512 = 2573 bytes.
// Lengths 2 and 3 come back as 1. None, six, or a template without direction cannot be encoded.
TEST(IdentityProfileTest, TemplatesAreNormalisedAndEncodedAsVersion2) {
  auto one = decode_identity_profile(std::string("VURNFACE") + '\x01' + floats(direction(5, 2)));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)[0], direction(5));
  std::vector<FaceTemplate> five;
  for (int i = 0; i < 5; ++i) five.push_back(direction(i, 3));
  auto encoded = encode_identity_profile(five);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->size(), 2573u);
  auto back = decode_identity_profile(*encoded);
  ASSERT_TRUE(back);
  for (int i = 0; i < 5; ++i) EXPECT_EQ((*back)[i], direction(i));
  five.push_back(direction(9));
  EXPECT_EQ(encode_identity_profile(five).error().message(), kTemplateCountText);
  EXPECT_EQ(encode_identity_profile({}).error().message(), kTemplateCountText);
  EXPECT_EQ(encode_identity_profile({FaceTemplate{}}).error().message(), kInvalidFeatureText);
}

TEST(IdentityProfileTest, DotProductsStartFromNegativeZero) {
  FaceTemplate ones{};
  ones.fill(1);
  FaceTemplate negative_zeros{};
  negative_zeros.fill(-0.0f);
  // Every product is -0: only a sum that starts at -0 stays -0.
  const float dot = template_dot(ones, negative_zeros);
  // -0 and +0 compare equal, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(dot));
  EXPECT_FLOAT_EQ(template_dot(direction(1), direction(1)), 1.0f);
}

class OwnerIdentityTest : public ::testing::Test {
 protected:
  std::string data() const { return (dir_.path() / "data").string(); }
  // Each name is a separate key folder, which lets one test act as two users on the same data.
  DataProtection key(const char* name) const { return DataProtection((dir_.path() / name).string()); }
  OwnerIdentity identity(const char* key_name = "keys") { return OwnerIdentity(data(), key(key_name)); }

  testing::TempDir dir_;
};

// Having no profile is a success with an empty value, not an error, and a reload counts it as 0
// templates. Clearing leaves a file with an empty payload in place instead of deleting it, and
// loading that file gives the same answer as no file.
TEST_F(OwnerIdentityTest, NoFileAndAnEmptyPayloadAreNoProfile) {
  OwnerIdentity id = identity();
  auto none = id.owner_templates();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(id.reload_owner_templates(), std::size_t{0});
  ASSERT_TRUE(id.clear_owner_identity());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / kIdentityFile));
  auto loaded = id.load_identity_profile();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
}

// The payload is checked before it is stored: the magic alone is refused, and both templates saved
// earlier are still there.
TEST_F(OwnerIdentityTest, ASavedProfileLoadsAndAnInvalidOneIsNotWritten) {
  OwnerIdentity id = identity();
  auto payload = encode_identity_profile({direction(1), direction(2)});
  ASSERT_TRUE(payload);
  ASSERT_TRUE(id.save_identity_profile(*payload));
  EXPECT_EQ(id.reload_owner_templates(), std::size_t{2});
  EXPECT_EQ(id.save_identity_profile("VURNFACE").error().message(), kProfileIncompatibleText);
  auto kept = id.owner_templates();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->size(), 2u);
  EXPECT_EQ((**kept)[1], direction(2));
}

// The first read fails because the file was sealed with the other key. The error is then kept like
// a result, so later reads repeat it until reload_owner_templates reads the file again.
TEST_F(OwnerIdentityTest, AProfileOfAnotherKeyStaysFailedUntilAReload) {
  auto payload = encode_identity_profile({direction(1)});
  ASSERT_TRUE(payload);
  ASSERT_TRUE(identity("other-user").save_identity_profile(*payload));
  OwnerIdentity id = identity();
  (void)key("keys").protect("x", kProtectionDescription);  // this user's key exists
  auto first = id.owner_templates();
  ASSERT_FALSE(first);
  // Another process puts this user's profile in place: the cache keeps the error.
  ASSERT_TRUE(identity("keys").clear_owner_identity());
  // Saved through a separate object, so the cache inside id is not touched.
  ASSERT_TRUE(identity("keys").save_identity_profile(*payload));
  auto again = id.owner_templates();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  EXPECT_EQ(id.reload_owner_templates(), std::size_t{1});
}

// The key is the right one and only the header names another purpose, so the refusal comes from
// the header and not from the decryption.
TEST_F(OwnerIdentityTest, AnotherHeaderFailsToLoad) {
  auto sealed = protect_bounded_payload(key("keys"), "VURNFACE", "VURN_CONTROL_V1\n", 8192);
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(write_private_file(data() + "/identity/owner.dpapi", *sealed, std::nullopt));
  EXPECT_EQ(identity().load_identity_profile().error().message(), "Protected payload purpose/version is invalid");
}

// Clearing takes the same lock as an identity operation and gives up at once when it is held, so a
// profile cannot vanish in the middle of a run. It succeeds as soon as the scope above has
// released the lock.
TEST_F(OwnerIdentityTest, TheRemovalIsRefusedWhileAnOperationHoldsTheLock) {
  OwnerIdentity id = identity();
  {
    auto held = id.operation_lock().try_lock();
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(id.clear_owner_identity().error().message(), kIdentityServiceBusyText);
  }
  EXPECT_TRUE(id.clear_owner_identity());
}

}  // namespace
}  // namespace vurn::platform::face
