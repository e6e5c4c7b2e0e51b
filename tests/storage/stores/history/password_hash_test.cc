/*
 * Checks the hashing and verifying of history passwords with Argon2 strings in the PHC format.
 * Fixed strings test the reading side alone, a fixed salt tests the writing side, and fresh hashes
 * go through both. The remaining tests damage a string in one place at a time and expect
 * verify_history_password to answer false, the same answer as for a wrong password. Costs outside
 * the accepted bounds must get that answer before any hashing starts.
 */
#include "storage/stores/history/password_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vurn::storage {
namespace {

// The start of each newly made hash: 19456 KiB (19 MiB) of memory, two passes and one lane. A
// change of the default cost has to change this and the full string in the fixed-salt test.
constexpr std::string_view kPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";

// Strings written by the Argon2 reference library's own encoder, so that they
// check our parsing and parameter passing independently of our formatter.
struct Vector {
  const char* name;
  std::string password;
  std::string phc;
};

// The rows cover the three variants, both versions, more than one lane and hashes of 10 to 64
// bytes. The last two rows repeat the first row's salt and hash, so leaving out the version or
// reordering the parameters must not change what is computed.
const Vector kVectors[] = {
    {"argon2id v19", "password",
     "$argon2id$v=19$m=64,t=2,p=1$c29tZXNhbHQ$FqGkmHNGCd0BRW2kBt6fPZ2pPmyGwwChL8FGUhTOSSI"},
    {"two lanes", "password",
     "$argon2id$v=19$m=32,t=1,p=2$c29tZXNhbHQ$bUf5tCQVltGly2wk5U3Qdq5X2zvuGy1621Yrt53eTrU"},
    {"argon2i v16, 16-byte hash", "hunter2",
     "$argon2i$v=16$m=16,t=3,p=1$c2FsdHNhbHRzYWx0$WpBYX79OiLq/d8Zxu5bQag"},
    {"argon2id v16", "hunter2",
     "$argon2id$v=16$m=16,t=3,p=1$c2FsdHNhbHRzYWx0$KIJ6FLpf+FI3SvT5aB5Ltw"},
    {"argon2d, 64-byte hash, UTF-8 password", "密码",
     "$argon2d$v=19$m=8,t=1,p=1$MDEyMzQ1Njc4OWFiY2RlZg$gYjlfalzFLM9bSF+quRiCqUwJ4N/"
     "SVFAoF1vLdRRGv2E80ocBuT8mTnfkAfIg6sfwV36XAKqcPkZf9YxdVWqrQ"},
    {"empty password, 10-byte hash", "", "$argon2id$v=19$m=8,t=1,p=1$ZW1wdHlwd2RzYWx0$9LXgjUc1GGLqpA"},
    {"without version reads as 19", "password",
     "$argon2id$m=64,t=2,p=1$c29tZXNhbHQ$FqGkmHNGCd0BRW2kBt6fPZ2pPmyGwwChL8FGUhTOSSI"},
    {"parameters in another order", "password",
     "$argon2id$v=19$p=1,t=2,m=64$c29tZXNhbHQ$FqGkmHNGCd0BRW2kBt6fPZ2pPmyGwwChL8FGUhTOSSI"},
};

TEST(PasswordHashTest, ReferenceStringsVerify) {
  for (const auto& v : kVectors) {
    EXPECT_TRUE(verify_history_password(v.password, v.phc)) << v.name;
    // Rules out a verifier that accepts whatever it can parse; for the empty password this tries
    // "x".
    EXPECT_FALSE(verify_history_password(v.password + "x", v.phc)) << v.name;
  }
}

TEST(PasswordHashTest, VersionIsPartOfTheHash) {
  // The v16 hash relabelled as v19, and without a version (which means 19).
  EXPECT_FALSE(verify_history_password(
      "hunter2", "$argon2id$v=19$m=16,t=3,p=1$c2FsdHNhbHRzYWx0$KIJ6FLpf+FI3SvT5aB5Ltw"));
  // The same hash verifies in the table above when labelled v=16, so a string without a version is
  // computed as 19 and not tried as both.
  EXPECT_FALSE(verify_history_password(
      "hunter2", "$argon2id$m=16,t=3,p=1$c2FsdHNhbHRzYWx0$KIJ6FLpf+FI3SvT5aB5Ltw"));
}

TEST(PasswordHashTest, FixedSaltGivesTheReferenceString) {
  const std::string salt = "0123456789ABCDEF";
  // The salt text has 16 characters and must fill this array exactly: a smaller array would be
  // overrun, and a larger one would keep zeros at its end and give another hash.
  std::array<std::uint8_t, kHistorySaltBytes> bytes{};
  std::copy(salt.begin(), salt.end(), bytes.begin());
  auto phc = hash_history_password("correct horse", bytes);
  ASSERT_TRUE(phc) << phc.error().message();
  EXPECT_EQ(*phc,
            "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OUFCQ0RFRg$"
            "aflmiEN/odcKTaTmOTOnLIm9peZZc7ZRtxRhKu7nRmU");
}

TEST(PasswordHashTest, NewHashesUseFreshSaltsAndVerify) {
  auto first = hash_history_password("s3cret 密码");
  auto second = hash_history_password("s3cret 密码");
  ASSERT_TRUE(first && second);
  for (const std::string& phc : {*first, *second}) {
    ASSERT_TRUE(phc.starts_with(kPrefix)) << phc;
    std::string_view rest = std::string_view(phc).substr(kPrefix.size());
    // Base64 without padding takes 6 bits a character: the 16-byte salt (128 bits) needs 22
    // characters and the 32-byte hash (256 bits) needs 43, with one dollar sign between them.
    EXPECT_EQ(rest.size(), 22u + 1u + 43u);
    EXPECT_EQ(rest[22], '$');
    EXPECT_TRUE(verify_history_password("s3cret 密码", phc));
    // A leading part of the password must not pass, so the bytes after the ASCII text count too.
    EXPECT_FALSE(verify_history_password("s3cret", phc));
  }
  // Password and cost are equal, so the strings can differ only through their salts.
  EXPECT_NE(*first, *second);
}

TEST(PasswordHashTest, AnotherPasswordsSaltAndHashUnderTheDefaultPrefix) {
  auto phc = hash_history_password("other password");
  ASSERT_TRUE(phc);
  ASSERT_TRUE(phc->starts_with(kPrefix));
  // The string is well formed and has the default cost, so the refusal has to come from comparing
  // the hashes.
  EXPECT_FALSE(verify_history_password("password", *phc));
}

// Costs that would exhaust memory or time if run; each must be refused at once.
TEST(PasswordHashTest, DamagedCostIsRefusedWithoutRunning) {
  // Salt and hash are those of the m=64,t=2,p=1 row above and well formed, so the parameters are
  // the sole ground for refusing a string before hashing.
  const std::string tail = "$c29tZXNhbHQ$FqGkmHNGCd0BRW2kBt6fPZ2pPmyGwwChL8FGUhTOSSI";
  // Memory is accepted up to 262144 KiB, passes up to 16 and lanes up to 8. Argon2 also needs 8
  // KiB for each lane, so m=7 is too small for one lane and m=15 for two. The case with nine lanes
  // has m=128, above the 72 they need, so that the lane count alone is wrong.
  for (const char* params : {
           "m=262145,t=2,p=1",        // just over 256 MiB
           "m=4194304,t=2,p=1",       // 4 GiB
           "m=4294967295,t=2,p=1",    // the largest the format can say
           "m=64,t=17,p=1",           // too many passes
           "m=64,t=4294967295,p=1",   // would run for ages
           "m=128,t=2,p=9",           // too many lanes
           "m=64,t=2,p=16777215",
           "m=64,t=0,p=1",            // below the standard's minimums
           "m=64,t=2,p=0",
           "m=7,t=2,p=1",
           "m=15,t=2,p=2",
       }) {
    EXPECT_FALSE(verify_history_password("password", std::string("$argon2id$v=19$") + params + tail))
        << params;
  }
}

// The memory is at its bound as well: 8 lanes need at least 8 * 8 = 64 KiB.
TEST(PasswordHashTest, CostAtTheBoundsStillRuns) {
  // Made with the reference library: t=16 and p=8 are the largest accepted.
  EXPECT_TRUE(verify_history_password(
      "pw", "$argon2id$v=19$m=64,t=16,p=8$c29tZXNhbHQ$AJCdsxXqC9gHMmoeT//apUicW+uRH9mmVLJKulFBXYs"));
}

TEST(PasswordHashTest, MalformedStringsAreMismatches) {
  // Joined after "$argon2id$v=19", these parts give the first row of kVectors, which verifies for
  // "password". A case built from them is therefore refused for the change its name gives.
  const std::string good_salt = "c29tZXNhbHQ";
  const std::string good_hash = "FqGkmHNGCd0BRW2kBt6fPZ2pPmyGwwChL8FGUhTOSSI";
  const std::string params = "$m=64,t=2,p=1$";
  struct Case {
    const char* name;
    std::string phc;
  };
  // Some cases hang on exact sizes. The short salt has 8 characters, or 6 bytes; the short hash
  // 12, or 9 bytes; the long one 88, or 66 bytes. The 43 characters of the good hash carry 258
  // bits for 256, so the last two bits must be zero: they are in "I" (8) but not in "J" (9), which
  // a lenient decoder would read as the same bytes.
  const Case cases[] = {
      {"empty", ""},
      {"plain text", "password"},
      {"only a dollar", "$"},
      {"scrypt", "$scrypt$ln=16,r=8,p=1$aM15713r3Xsvxbi31lqr1Q$nFNh2CVHVjNldFVKDHDlm4CbdRSCdEBsjjJxD+iCs5E"},
      {"bcrypt", "$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"},
      {"upper-case identifier", "$ARGON2ID$v=19" + params + good_salt + "$" + good_hash},
      {"version 18", "$argon2id$v=18" + params + good_salt + "$" + good_hash},
      {"version not a number", "$argon2id$v=x" + params + good_salt + "$" + good_hash},
      {"no parameters", "$argon2id$v=19$" + good_salt + "$" + good_hash},
      {"missing lanes", "$argon2id$v=19$m=64,t=2$" + good_salt + "$" + good_hash},
      {"repeated parameter", "$argon2id$v=19$m=64,t=2,p=1,m=64$" + good_salt + "$" + good_hash},
      {"secret key id", "$argon2id$v=19$m=64,t=2,p=1,keyid=AAAA$" + good_salt + "$" + good_hash},
      {"negative value", "$argon2id$v=19$m=-64,t=2,p=1$" + good_salt + "$" + good_hash},
      {"leading zero", "$argon2id$v=19$m=064,t=2,p=1$" + good_salt + "$" + good_hash},
      {"value over 32 bits", "$argon2id$v=19$m=4294967296,t=2,p=1$" + good_salt + "$" + good_hash},
      {"trailing comma", "$argon2id$v=19$m=64,t=2,p=1,$" + good_salt + "$" + good_hash},
      {"no salt or hash", "$argon2id$v=19$m=64,t=2,p=1"},
      {"no hash", "$argon2id$v=19" + params + good_salt},
      {"empty hash", "$argon2id$v=19" + params + good_salt + "$"},
      {"empty salt", "$argon2id$v=19" + params + "$" + good_hash},
      {"extra field", "$argon2id$v=19" + params + good_salt + "$" + good_hash + "$AAAA"},
      {"padded salt", "$argon2id$v=19" + params + good_salt + "=$" + good_hash},
      {"URL-safe alphabet", "$argon2id$v=19" + params + good_salt + "$" + "FqGkmHNGCd0BRW2kBt6fPZ2pPmyGwwChL8FGUhTOSSI-_"},
      {"non-canonical last character", "$argon2id$v=19" + params + good_salt + "$" + good_hash.substr(0, 42) + "J"},
      {"dangling character", "$argon2id$v=19" + params + good_salt + "$" + good_hash + "A"},
      {"salt shorter than 8 bytes", "$argon2id$v=19" + params + "c29tZXNh$" + good_hash},
      {"hash shorter than 10 bytes", "$argon2id$v=19" + params + good_salt + "$" + "9LXgjUc1GGLq"},
      {"hash longer than 64 bytes", "$argon2id$v=19" + params + good_salt + "$" + std::string(88, 'A')},
      {"leading space", " $argon2id$v=19" + params + good_salt + "$" + good_hash},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_history_password("password", c.phc)) << c.name;
  }
}

}  // namespace
}  // namespace vurn::storage
