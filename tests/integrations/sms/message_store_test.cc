#include "integrations/sms/message_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/message_db.h"
#include "support/temp_dir.h"

namespace vurn::integrations::sms {
namespace {

using domain::model::Watermark;
using testing::attributed_body;
using testing::message_date_of;
using Row = testing::MessageDb::Row;

constexpr std::int64_t kNow = 1767225600000;  // 2026-01-01

class MessageStoreTest : public ::testing::Test {
 protected:
  MessageStoreTest() : db_(dir_ / "chat.db") { handle_ = db_.add_handle("10655"); }

  // A read position at the newest row, watching since an hour ago.
  Watermark started() {
    auto read = read_message_store(db_.path(), std::nullopt, kNow - 3600000);
    EXPECT_TRUE(read) << read.error().message();
    return read ? read->watermark : Watermark{};
  }
  Row inbound(std::string guid, std::string text, std::int64_t at_ms = kNow - 1000) {
    Row row;
    row.guid = std::move(guid);
    row.handle_id = handle_;
    row.date = message_date_of(at_ms);
    row.text = std::move(text);
    return row;
  }
  MessageStoreRead read_from(const Watermark& from, std::int64_t now = kNow) {
    auto read = read_message_store(db_.path(), from, now);
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : MessageStoreRead{};
  }

  vurn::testing::TempDir dir_;
  vurn::testing::MessageDb db_;
  std::int64_t handle_ = 0;
};

TEST_F(MessageStoreTest, AFirstReadStartsAtTheNewestRowWithoutMessages) {
  db_.add(inbound("old-1", "历史短信"));
  db_.add(inbound("old-2", "历史短信"));
  auto read = read_message_store(db_.path(), std::nullopt, kNow);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->fresh);
  EXPECT_TRUE(read->messages.empty());
  EXPECT_EQ(read->watermark, (Watermark{std::filesystem::path(db_.path()).lexically_normal().string(), 2, kNow, kNow}));
}

TEST_F(MessageStoreTest, TheSamePathWrittenOtherwiseKeepsTheIdentity) {
  const Watermark from = started();
  db_.add(inbound("g1", "您的快递已到"));
  const std::filesystem::path file(db_.path());
  const std::string dotted = (file.parent_path() / "." / ".." / file.parent_path().filename() / "chat.db").string();
  auto read = read_message_store(dotted, from, kNow);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->fresh);
  ASSERT_EQ(read->messages.size(), 1u);

  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(file.parent_path());
  auto relative = read_message_store("chat.db", from, kNow);
  std::filesystem::current_path(here);
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_FALSE(relative->fresh);
}

TEST_F(MessageStoreTest, ADatabaseEmptiedBelowTheStoredRowStartsAfresh) {
  db_.add(inbound("g1", "x"));
  const Watermark from = started();
  ASSERT_TRUE(db_.connection().execute_batch("DELETE FROM message;"));
  auto read = read_from(from);
  EXPECT_TRUE(read.fresh);
  EXPECT_EQ(read.watermark.row, 0);
  Watermark elsewhere = from;
  elsewhere.identity = "/elsewhere/chat.db";
  EXPECT_TRUE(read_from(elsewhere).fresh);
}

TEST_F(MessageStoreTest, DatesInSecondsAndNanosecondsGiveTheSameTime) {
  EXPECT_EQ(message_date_ms(700000000), std::optional<std::int64_t>(1678307200000));
  EXPECT_EQ(message_date_ms(700000000000000000), std::optional<std::int64_t>(1678307200000));
  EXPECT_EQ(message_date_ms(10000000000), std::optional<std::int64_t>(10000000000000 + 978307200000));
  EXPECT_EQ(message_date_ms(10000000001), std::optional<std::int64_t>(10000 + 978307200000));
  EXPECT_EQ(message_date_ms(0), std::nullopt);

  Watermark from = started();
  from.since_ms = 0;
  from.observed_at = 1678307200000;
  Row seconds = inbound("s", "秒");
  seconds.date = 700000000;
  Row nanos = inbound("n", "纳秒");
  nanos.date = 700000000000000000;
  db_.add(seconds);
  db_.add(nanos);
  auto read = read_from(from, 1678307200000);
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[0].date_ms, 1678307200000);
  EXPECT_EQ(read.messages[1].date_ms, 1678307200000);
}

TEST_F(MessageStoreTest, TheInboundFilterAndConversionCountWhatTheyLeaveOut) {
  const Watermark from = started();
  struct Case {
    const char* name;
    Row row;
    bool skipped;      // else unsupported, or accepted when neither
    bool unsupported;
  };
  Row outgoing = inbound("out", "x");
  outgoing.is_from_me = 1;
  Row imessage = inbound("im", "x");
  imessage.service = "iMessage";
  Row undated = inbound("nodate", "x");
  undated.date.reset();
  Row ahead = inbound("ahead", "x", kNow + 120000);
  Row near_ahead = inbound("near", "近", kNow + 59000);
  Row before_start = inbound("before", "x", from.since_ms - 1000);
  Row attributed = inbound("attr", "   ");
  attributed.body = attributed_body("【银行】您的账户已变动");
  Row no_handle = inbound("nohandle", "x");
  no_handle.handle_id = 99;
  Row too_long = inbound("long", std::string(10001, 'a'));
  Row longest = inbound("longest", std::string(10000, 'a'));
  Row placeholder = inbound("fffc", " ");
  placeholder.body = attributed_body("图片\xef\xbf\xbc");
  Row no_guid = inbound("", "x");
  Row rcs = inbound("rcs", "RCS 消息");
  rcs.service = "RCS";
  const Case cases[] = {
      {"outgoing", outgoing, true, false},     {"other service", imessage, true, false},
      {"undated", undated, true, false},       {"2 min ahead", ahead, true, false},
      {"59 s ahead", near_ahead, false, false}, {"before start", before_start, true, false},
      {"attributed", attributed, false, false}, {"no handle", no_handle, false, true},
      {"10,001 chars", too_long, false, true}, {"10,000 chars", longest, false, false},
      {"U+FFFC", placeholder, false, true},    {"empty guid", no_guid, false, true},
      {"rcs", rcs, false, false},
  };
  std::uint64_t skipped = 0;
  std::uint64_t unsupported = 0;
  std::vector<std::string> accepted;
  for (const Case& c : cases) {
    db_.add(c.row);
    skipped += c.skipped;
    unsupported += c.unsupported;
    if (!c.skipped && !c.unsupported) accepted.push_back(*c.row.guid);
  }
  auto read = read_from(from);
  EXPECT_EQ(read.skipped, skipped);
  EXPECT_EQ(read.unsupported, unsupported);
  std::vector<std::string> guids;
  for (const auto& m : read.messages) guids.push_back(m.guid);
  EXPECT_EQ(guids, accepted);
  ASSERT_GE(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].text, "【银行】您的账户已变动");
  EXPECT_EQ(read.messages[1].sender, "10655");
  EXPECT_EQ(read.watermark.row, static_cast<std::int64_t>(std::size(cases)));
  EXPECT_EQ(read.watermark.observed_at, kNow);
  EXPECT_EQ(read.watermark.since_ms, from.since_ms);
}

TEST_F(MessageStoreTest, ASchemaWithoutTextReadsTheAttributedBody) {
  vurn::testing::MessageDb bare(dir_ / "bare.db", false);
  const std::int64_t handle = bare.add_handle("BANK");
  auto first = read_message_store(bare.path(), std::nullopt, kNow - 1000);
  ASSERT_TRUE(first) << first.error().message();
  Row row;
  row.guid = "g";
  row.handle_id = handle;
  row.date = message_date_of(kNow - 500);
  row.body = attributed_body("Your parcel arrived", true);
  bare.add(row);
  auto read = read_message_store(bare.path(), first->watermark, kNow);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->messages.size(), 1u);
  EXPECT_EQ(read->messages[0].text, "Your parcel arrived");
}

TEST_F(MessageStoreTest, MissingColumnsAreAnUnsupportedSchema) {
  struct Case {
    const char* schema;
  };
  const Case cases[] = {
      {"CREATE TABLE message(guid,handle_id,service,date,is_from_me);CREATE TABLE handle(id);"},
      {"CREATE TABLE message(guid,handle_id,service,date,text);CREATE TABLE handle(id);"},
      {"CREATE TABLE message(guid,handle_id,service,date,is_from_me,text);CREATE TABLE handle(name);"},
      {"CREATE TABLE message(guid,handle_id,service,date,is_from_me,text);"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir_ / ("schema" + std::to_string(n++) + ".db");
    {
      auto connection = storage::sqlite::Connection::open(path);
      ASSERT_TRUE(connection);
      ASSERT_TRUE(connection->execute_batch(c.schema));
    }
    auto read = read_message_store(path, std::nullopt, kNow);
    ASSERT_FALSE(read) << c.schema;
    EXPECT_EQ(read.error().message(), kUnsupportedSchemaText) << c.schema;
  }
}

TEST_F(MessageStoreTest, TheFileIsNeverCreatedNorWritten) {
  const std::string missing = dir_ / "missing.db";
  EXPECT_FALSE(read_message_store(missing, std::nullopt, kNow));
  EXPECT_FALSE(std::filesystem::exists(missing));
  const auto size = std::filesystem::file_size(db_.path());
  (void)started();
  EXPECT_EQ(std::filesystem::file_size(db_.path()), size);
}

TEST_F(MessageStoreTest, AReadLooksAtAHundredRowsAtATime) {
  const Watermark from = started();
  for (int i = 0; i < 150; ++i) db_.add(inbound("g" + std::to_string(i), "消息"));
  auto first = read_from(from);
  ASSERT_EQ(first.messages.size(), 100u);
  EXPECT_EQ(first.messages.back().guid, "g99");
  EXPECT_EQ(first.watermark.row, 100);
  EXPECT_EQ(first.watermark.observed_at, from.observed_at);  // not caught up
  auto second = read_from(first.watermark);
  ASSERT_EQ(second.messages.size(), 50u);
  EXPECT_EQ(second.messages.front().guid, "g100");
  EXPECT_EQ(second.watermark.observed_at, kNow);
  EXPECT_TRUE(read_from(second.watermark).messages.empty());
}

TEST(AttributedBodyTextTest, OnlyTheSimpleLayout) {
  EXPECT_EQ(attributed_body_text(attributed_body("hello")), std::optional<std::string>("hello"));
  EXPECT_EQ(attributed_body_text(attributed_body(std::string(300, 'x'), true)),
            std::optional<std::string>(std::string(300, 'x')));
  struct Case {
    const char* name;
    storage::sqlite::Blob blob;
  };
  auto with = [](storage::sqlite::Blob blob, std::size_t at, std::uint8_t value) {
    blob[at] = static_cast<std::byte>(value);
    return blob;
  };
  const auto base = attributed_body("hello");
  const std::size_t length_at = 59 + 10 + 4;
  auto cut = base;
  cut.resize(length_at + 1 + 5);  // ends right after the string
  const Case cases[] = {
      {"empty text", attributed_body("")},
      {"nul", attributed_body(std::string("a\0b", 3))},
      {"invalid utf-8", attributed_body("\xff\xfe")},
      {"bad header", with(base, 2, 'S')},
      {"bad class", with(base, 23, 'X')},
      {"bad type byte", with(base, 69, 0x95)},
      {"bad length lead", with(base, length_at, 0x83)},
      {"no end marker", with(base, length_at + 1 + 5, 0x87)},
      {"string reaches the end", cut},
      {"too short", storage::sqlite::Blob(21)},
  };
  for (const Case& c : cases) EXPECT_EQ(attributed_body_text(c.blob), std::nullopt) << c.name;
}

}  // namespace
}  // namespace vurn::integrations::sms
