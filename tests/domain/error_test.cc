/*
 * Checks that an error keeps its message, code and kind apart and that a failed result hands all
 * of them on. Named constructors set the kind and leave the code empty, whereas an error built
 * from plain text gets no specific kind.
 */
#include "domain/error.h"

#include <gtest/gtest.h>

namespace vurn {
namespace {

TEST(ErrorTest, FailCarriesTextAndCode) {
  Result<int> r = fail("数据库已停止", "unavailable");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "数据库已停止");
  EXPECT_EQ(r.error().code(), "unavailable");
}

TEST(ErrorTest, NamedConstructorsGiveTheKindAndKeepTheText) {
  struct Case {
    Error error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {Error::not_found("任务不存在"), ErrorKind::not_found},
      {Error::stopped("数据库已停止"), ErrorKind::stopped},
      {Error::superseded("整理任务已更新，旧步骤已停止"), ErrorKind::superseded},
      {Error::conflict("IDEMPOTENCY_CONFLICT: 相同幂等键对应不同内容"), ErrorKind::conflict},
      {Error::revision_required("CONTENT_CHANGED"), ErrorKind::revision_required},
      {Error::invalid("邮箱配置无效"), ErrorKind::invalid},
      {Error::refused("来源已停用"), ErrorKind::refused},
      {Error::read_only("x"), ErrorKind::read_only},
      {Error::storage_full("database or disk is full"), ErrorKind::storage_full},
      {Error::timeout("邮件原文读取超时，请重试；未发起 AI 请求"), ErrorKind::timeout},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.error.is(c.kind)) << c.error.message();
    EXPECT_TRUE(c.error.code().empty()) << c.error.message();
    // The same words without the kind are another error.
    EXPECT_FALSE(Error(c.error.message()).is(c.kind)) << c.error.message();
    EXPECT_NE(Error(c.error.message()), c.error) << c.error.message();
  }
  EXPECT_EQ(Error("x", "code").kind(), ErrorKind::other);
  Result<int> failed = fail(Error::not_found("任务不存在"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::not_found("任务不存在"));
}

}  // namespace
}  // namespace vurn
