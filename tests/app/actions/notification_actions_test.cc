/*
 * Tests how picked applications become notification sources, first through the builder alone and
 * then through the actions with stored sources. The builder gets the existing sources, the picked
 * ids and the list of installed applications, and returns just the sources that have to be saved.
 * The action tests put desktop entries into temporary directories and point the XDG variables at
 * them, so the applications installed on the machine do not matter. They also cover what the
 * builder leaves open: stored revisions, a request based on a wrong revision, and an application
 * that disappears.
 */
#include "app/actions/notification_actions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/playback_fixture.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "storage/stores/sources/reads.h"
#include "support/temp_dir.h"

namespace vurn::app::actions {
namespace {

namespace json = domain::json;
using domain::model::NotificationOptions;
using domain::model::Source;

// The values differ on purpose from those of a new source: disabled, revision 4, an old name, a
// token hint and an extra config key. A source that was kept can thus be told from one that was
// built again.
Source notification_source(std::string id, std::string bundle) {
  Source s;
  s.id = std::move(id);
  s.name = "Old";
  s.kind = "notification";
  s.enabled = false;
  s.sensitivity = "normal";
  s.revision = 4;
  s.created_at = 77;
  s.token_hint = "abcd";
  s.config = json::Value(json::Object{{"bundle_id", json::Value(std::move(bundle))}, {"extra", json::Value(1)}});
  return s;
}

constexpr std::int64_t kNowMs = 1'700'000'000'000;

// One entry has a name of spaces only, for the case in which an application is found but its name
// cannot be used.
json::Array apps() {
  return start_apps_json({{"org.example.Chat", "Chat"},
                          {"com.tencent.xinWeChat", "微信 WeChat"},
                          {"org.example.Other", "Other"},
                          {"org.example.Blank", "  "}})
      .as_array();
}

// The exact text fixes the keys, the null icon and the name serving as the only alias.
TEST(BuildNotificationSourcesTest, EntriesHaveTheFourKeys) {
  EXPECT_EQ(json::to_text(start_apps_json({{"org.example.Chat", "聊天"}})),
            R"([{"aliases":["聊天"],"bundle_id":"org.example.Chat","icon":null,"name":"聊天"}])");
}

// Each request gets the first refusal that applies. The first case has both invalid options and no
// ids, and the options win.
TEST(BuildNotificationSourcesTest, RefusalsComeInTheirOrder) {
  const std::vector<Source> existing = {notification_source("n1", "org.example.Chat"),
                                        notification_source("n2", "org.example.Other")};
  Source mail = notification_source("m1", "x");
  // This source exists under the id "m1", but its kind makes the builder treat it as missing.
  mail.kind = "mail";
  std::vector<Source> with_mail = existing;
  with_mail.push_back(mail);
  NotificationOptions bad;
  bad.debounce_seconds = 0;
  NotificationOptions good;
  good.debounce_seconds = 3;
  // One more than the limit of 100. The ids are counted before repeats are dropped, so 101 copies
  // of one application are refused, while 100 copies pass and give a single source.
  std::vector<std::string> many(101, "org.example.Chat");
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<std::string> source_id;
    std::optional<NotificationOptions> options;
    std::string error;
  };
  const Case cases[] = {
      {"invalid options before the ids", {}, std::nullopt, bad, std::string(domain::model::kDebounceRangeError)},
      {"no application", {}, std::nullopt, good, kPickAppsText},
      {"101 applications", many, std::nullopt, std::nullopt, kPickAppsText},
      {"two when editing", {"org.example.Chat", "org.example.Other"}, "n1", std::nullopt, kPickAppsText},
      {"unknown source", {"org.example.Chat"}, "nope", std::nullopt, kNotificationSourceMissingText},
      {"a source of another kind", {"org.example.Chat"}, "m1", std::nullopt, kNotificationSourceMissingText},
      {"gone from the list", {"org.example.Gone"}, std::nullopt, std::nullopt, kAppGoneText},
      {"blank name", {"org.example.Blank"}, std::nullopt, std::nullopt, kAppNameUnusableText},
      {"re-target to another source's application", {"org.example.Other"}, "n1", std::nullopt, kAppAlreadyAddedText},
  };
  for (const Case& c : cases) {
    auto built = build_notification_sources(with_mail, c.ids, c.source_id, c.options, apps(), kNowMs);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().message(), c.error) << c.name;
  }
  // 100 repeats of one application are one.
  many.pop_back();
  auto hundred = build_notification_sources({}, many, std::nullopt, std::nullopt, apps(), kNowMs);
  ASSERT_TRUE(hundred) << hundred.error().message();
  EXPECT_EQ(hundred->size(), 1u);
}

// Without options, an application that has a source is skipped; with options, its source comes
// back changed, or not at all if nothing differs. When a source id is given, that source is edited
// and keeps its identity.
TEST(BuildNotificationSourcesTest, NewSourcesSkipConfiguredApplicationsAndReTargetingKeepsTheSource) {
  const std::vector<Source> existing = {notification_source("n1", "org.example.Chat")};
  auto built = build_notification_sources(
      existing, {"org.example.Chat", "com.tencent.xinWeChat", "org.example.Other", "com.tencent.xinWeChat"},
      std::nullopt, std::nullopt, apps(), kNowMs);
  ASSERT_TRUE(built) << built.error().message();
  // Four ids give two sources: Chat has one already and WeChat is named twice. The order of the
  // picked ids is kept.
  ASSERT_EQ(built->size(), 2u);
  const Source& wechat = (*built)[0];
  // 36 characters is the length of a UUID in its usual text form.
  EXPECT_EQ(wechat.id.size(), 36u);
  EXPECT_EQ(wechat.name, "微信 WeChat");
  EXPECT_EQ(wechat.kind, "notification");
  EXPECT_TRUE(wechat.enabled);
  EXPECT_FALSE(wechat.summary_enabled);
  EXPECT_EQ(wechat.revision, 0u);
  EXPECT_FALSE(wechat.token_hint);
  EXPECT_GT(wechat.created_at, 0);
  // Without options the config holds the bundle id and nothing else; no defaults are written into
  // it.
  EXPECT_EQ(json::to_text(wechat.config), R"({"bundle_id":"com.tencent.xinWeChat"})");
  EXPECT_EQ((*built)[1].name, "Other");
  EXPECT_NE((*built)[1].id, wechat.id);

  auto none = build_notification_sources(existing, {"org.example.Chat"}, std::nullopt, std::nullopt, apps(), kNowMs);
  ASSERT_TRUE(none);
  // Nothing left to add is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());

  // Options for an application that has its source apply to that source,
  // as its editing would; options it already has change nothing.
  NotificationOptions summaries;
  summaries.summary_enabled = true;
  summaries.debounce_seconds = 3;
  auto applied = build_notification_sources(existing, {"org.example.Chat", "org.example.Other"}, std::nullopt,
                                            summaries, apps(), kNowMs);
  ASSERT_TRUE(applied) << applied.error().message();
  ASSERT_EQ(applied->size(), 2u);
  const Source& chat = applied->front();
  EXPECT_EQ(chat.id, "n1");
  // The builder hands the revision on unchanged; it goes up when the source is saved, as the
  // action test below shows.
  EXPECT_EQ(chat.revision, 4u);
  EXPECT_EQ(chat.name, "Old");
  EXPECT_FALSE(chat.enabled);
  EXPECT_TRUE(chat.summary_enabled);
  EXPECT_EQ(*chat.config.find("bundle_id"), json::Value("org.example.Chat"));
  EXPECT_EQ(*chat.config.find("extra"), json::Value(1));
  EXPECT_EQ(*chat.config.find("debounce_seconds"), json::Value(3));
  EXPECT_EQ((*applied)[1].name, "Other");
  // Takes the result of the last build as the existing source. The options now match, so there is
  // nothing to save and no revision is used up.
  auto again = build_notification_sources({chat}, {"org.example.Chat"}, std::nullopt, summaries, apps(), kNowMs);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());

  NotificationOptions options;
  options.summary_enabled = true;
  options.sender_only = true;
  options.debounce_enabled = true;
  options.debounce_seconds = 3;
  // The first round keeps the application of `n1`, the second moves the source to a free one. In
  // both, the id, revision, creation time, token hint and unknown config keys survive, and only
  // the bundle id and the options are written over.
  for (const char* bundle : {"org.example.Chat", "org.example.Other"}) {
    SCOPED_TRACE(bundle);
    auto moved = build_notification_sources(existing, {bundle}, std::string("n1"), options, apps(), kNowMs);
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_EQ(moved->size(), 1u);
    const Source& s = moved->front();
    EXPECT_EQ(s.id, "n1");
    EXPECT_EQ(s.revision, 4u);
    EXPECT_EQ(s.created_at, 77);
    EXPECT_EQ(s.token_hint, "abcd");
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.summary_enabled);
    EXPECT_EQ(*s.config.find("bundle_id"), json::Value(bundle));
    EXPECT_EQ(*s.config.find("extra"), json::Value(1));
    EXPECT_EQ(*s.config.find("sender_only"), json::Value(true));
    EXPECT_EQ(*s.config.find("debounce_seconds"), json::Value(3));
  }
}

// The actions over a real core and desktop entries in a temporary data home.
class NotificationActionsTest : public playback::testing::PlaybackTest {
 protected:
  // The old values are saved before they are replaced. Both variables are set before the core
  // starts, because changing the environment is not safe while other threads may read it, and so
  // the core sees the temporary directories from the beginning.
  void SetUp() override {
    // Both are needed: if the system directories stayed in place, the machine's own applications
    // would join the list.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::create_directories(home_ / "applications");
    std::filesystem::create_directories(dirs_ / "applications");
    entry("org.example.Chat", "Chat");
    entry("com.tencent.xinWeChat", "WeChat");
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", dirs_.path().c_str(), 1);
    PlaybackTest::SetUp();
    add_notification_actions(table_);
  }
  // The environment is restored last, once the core has stopped and the base class is done.
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
    for (const auto& [name, value] : saved_) {
      // A variable that was not set before is removed again, since an empty one is not the same as
      // a missing one.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // The file name without its ending becomes the application's bundle id, so `id` must be usable
  // as a file name.
  void entry(const std::string& id, const std::string& name) {
    vurn::testing::write_file(home_ / ("applications/" + id + ".desktop"),
                              "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
  }
  // The context lives on this stack frame, which is enough because run() waits for the answer. The
  // params must be valid JSON, as the parse result is used unchecked. A revision is passed on only
  // for edits that depend on one.
  router::ActionResult dispatch(const std::string& name, const std::string& params,
                                std::optional<std::uint64_t> revision = std::nullopt) {
    control::RequestContext context;
    context.connection_id = "c1";
    context.alive = std::make_shared<std::atomic<bool>>(true);
    router::ActionCall call{core_.get(), &core_->db, &context};
    call.expected_revision = revision;
    return run(table_.dispatch(call, name, *json::parse(params)));
  }
  // The prefix keeps an error apart from a result, as no JSON text begins with it.
  static std::string text_of(const router::ActionResult& answer) {
    return answer ? json::to_text(*answer) : "error: " + answer.error().message();
  }
  // A failed read gives an empty list, so the size checks of the callers catch it.
  std::vector<Source> notification_sources() {
    auto all = run(storage::db_sources::list_sources(core_->db));
    std::vector<Source> out;
    if (all) {
      for (Source& s : *all) {
        if (s.kind == "notification") out.push_back(std::move(s));
      }
    }
    return out;
  }

  vurn::testing::TempDir home_;
  vurn::testing::TempDir dirs_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  router::ActionTable table_;
};

// The steps build on each other: each save starts from the sources that the one before it left.
TEST_F(NotificationActionsTest, ListSaveAndReTarget) {
  EXPECT_EQ(text_of(dispatch("get_notification_apps", "{}")),
            R"([{"aliases":["Chat"],"bundle_id":"org.example.Chat","icon":null,"name":"Chat"},)"
            R"({"aliases":["WeChat"],"bundle_id":"com.tencent.xinWeChat","icon":null,"name":"WeChat"}])");

  const std::string options =
      R"("options":{"summary_enabled":true,"sender_only":false,"debounce_enabled":true,"debounce_seconds":3})";
  EXPECT_EQ(text_of(dispatch("save_notification_apps",
                             R"({"bundle_ids":["org.example.Chat","com.tencent.xinWeChat"],)" + options + "}")),
            "null");
  std::vector<Source> saved = notification_sources();
  ASSERT_EQ(saved.size(), 2u);
  for (const Source& s : saved) {
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.summary_enabled);
    EXPECT_EQ(*s.config.find("debounce_seconds"), json::Value(3));
  }
  // Saving the same applications again stores nothing and succeeds.
  EXPECT_EQ(text_of(dispatch("save_notification_apps", R"({"bundle_ids":["org.example.Chat"]})")), "null");
  // The next check compares whole sources, so a needless save would already show as a raised
  // revision.
  EXPECT_EQ(notification_sources().size(), 2u);
  EXPECT_EQ(notification_sources(), saved);
  // With options, they apply to the application's source, the other untouched.
  const std::string summaries_off =
      R"("options":{"summary_enabled":false,"sender_only":false,"debounce_enabled":true,"debounce_seconds":3})";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(text_of(dispatch("save_notification_apps", R"({"bundle_ids":["org.example.Chat"],)" + summaries_off + "}")),
              "null");
    for (const Source& s : notification_sources()) {
      // `saved` holds exactly two sources, so the one that is not the first is the second.
      const Source& before = s.id == saved[0].id ? saved[0] : saved[1];
      EXPECT_EQ(s.summary_enabled, s.name != "Chat") << s.name;
      // The first round changes the source once; the second changes nothing.
      EXPECT_EQ(s.revision, before.revision + (s.name == "Chat" ? 1 : 0)) << s.name;
    }
  }
  // Read again, because the edit below has to name the current revision.
  saved = notification_sources();

  const Source chat = saved[0].name == "Chat" ? saved[0] : saved[1];
  const std::string retarget = R"({"bundle_ids":["org.example.Chat"],"source_id":")" + chat.id + R"(",)" +
                               R"("options":{"summary_enabled":true,"sender_only":true,"debounce_enabled":true,)"
                               R"("debounce_seconds":3}})";
  // Only the prefix is compared, so the wording of the message is left open. The same request then
  // succeeds with the right revision, which shows that the number alone was the reason for the
  // refusal.
  EXPECT_EQ(text_of(dispatch("save_notification_apps", retarget, chat.revision + 7)).substr(0, 6), "error:");
  EXPECT_EQ(text_of(dispatch("save_notification_apps", retarget, chat.revision)), "null");
  for (const Source& s : notification_sources()) {
    if (s.id == chat.id) {
      EXPECT_EQ(*s.config.find("sender_only"), json::Value(true));
    }
  }

  // An application removed from the desktop after listing.
  std::filesystem::remove(home_ / "applications/org.example.Chat.desktop");
  // Chat still has its stored source, and without options it would be skipped as configured
  // already. The refusal shows that a picked application must be installed before that is
  // considered.
  EXPECT_EQ(text_of(dispatch("save_notification_apps", R"({"bundle_ids":["org.example.Chat"]})")),
            std::string("error: ") + kAppGoneText);

  EXPECT_EQ(text_of(dispatch("recheck_notifications", "{}")), "null");
  // The answer carries no result, so the effect is read from the delivery state, where the check
  // has to leave its "available" entry.
  EXPECT_TRUE(delivery().notification_status.find("available") != nullptr);
}

}  // namespace
}  // namespace vurn::app::actions
