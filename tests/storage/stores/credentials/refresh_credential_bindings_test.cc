/*
 * Checks that refreshing the bindings stores a digest of each webhook's token, taken from the
 * environment variable its config names. It then repeats the refresh on behalf of an operation and
 * checks which sources are recorded as affected.
 */
#include "storage/stores/credentials/refresh_credential_bindings.h"

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "support/configured_db_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::storage::db_credentials {
namespace {

namespace json = domain::json;
using domain::model::Source;

constexpr const char* kTokenA = "token-a-0123456789abcdef";
constexpr const char* kTokenB = "token-b-0123456789abcdef";

class RefreshCredentialBindingsTest : public db_fixture::ConfiguredDbTest {
 protected:
  // The document is written before open(), so both tokens are there when the environment is read.
  // Two sources name a token, one webhook names none, and the mail source has a secret of another
  // kind.
  void SetUp() override {
    files_.write_document(std::string("VURN_HOOK_A=") + kTokenA + "\nVURN_HOOK_B=" + kTokenB + "\n");
    open();
    add("hook-a", "webhook", R"({"token_env":"VURN_HOOK_A"})");
    add("hook-b", "webhook", R"({"token_env":"VURN_HOOK_B"})");
    add("hook-plain", "webhook", "{}");
    add("mail-a", "mail", R"({"secret_env":"VURN_IMAP_PASSWORD"})");
    exec("INSERT INTO control_operations VALUES('op1','owner','k1','m','f','running',1,1)");
  }
  // Inserts only id and data, so a digest seen later was written by the refresh.
  void add(const std::string& id, const std::string& kind, const std::string& config) {
    Source s;
    s.id = id;
    s.name = id;
    s.kind = kind;
    s.sensitivity = "normal";
    s.config = *json::parse(config);
    ASSERT_TRUE(db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", id, json::to_text(s)));
  }
  // Turns a missing digest into empty text, so "" means that none is stored.
  std::string hash_of(const std::string& id) {
    return query<std::string>("SELECT COALESCE(token_hash,'') FROM sources WHERE id='" + id + "'");
  }
};

TEST_F(RefreshCredentialBindingsTest, DigestsFollowTheEnvironmentAndTheOperationSeesEachSourceOnce) {
  auto first = refresh_credential_bindings_body(db(), store(), std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(hash_of("hook-a"), domain::operation::sha256_hex(kTokenA));
  EXPECT_EQ(hash_of("hook-b"), domain::operation::sha256_hex(kTokenB));
  EXPECT_EQ(hash_of("hook-plain"), "");
  EXPECT_EQ(query<int>("SELECT count(*) FROM operation_resources"), 0);

  // The digests are already current, so both rounds answer false, yet the operation must still get
  // its sources recorded, and the second round must not add them again.
  for (int round = 0; round < 2; ++round) {
    auto again = refresh_credential_bindings_body(db(), store(), std::string("op1"));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_FALSE(*again);
  }
  // The inner query sorts the rows to give the joined text a fixed order. Only the webhooks with a
  // token variable may appear.
  EXPECT_EQ(query<std::string>("SELECT group_concat(resource_id||'/'||relation, ' ') FROM (SELECT * FROM "
                               "operation_resources WHERE operation_id='op1' AND kind='source' ORDER BY resource_id)"),
            "hook-a/affected hook-b/affected");
}

}  // namespace
}  // namespace vurn::storage::db_credentials
