/*
 * Tests the tray from its menu and image data up to the icon served on a session bus. The menu and
 * image tests call the builders and decoders directly. The slot tests put a recording icon behind
 * TraySlot to see which updates reach it and which action codes come back from clicks. The bus
 * tests run the real status notifier on a GLib loop in a second thread and talk to it through the
 * gdbus command, as a desktop would; two more check that creation fails cleanly without a watcher
 * or a bus.
 */
#include "platform/tray/tray.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ios>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/session/bus_connection.h"
#include "platform/tray/status_notifier.h"
#include "support/sound_server.h"

namespace vurn::platform {
namespace {

// Counts what the slot asks of the icon.
struct IconLedger {
  // Counts calls made after creation: the menu and image handed over in the spec are stored but
  // not counted.
  int menus = 0;
  int images = 0;
  // Keeps each tooltip in order, so back() is the latest and size() is the number of calls.
  std::vector<std::string> tooltips;
  TrayMenu menu;
  TrayImage image;
  // Holds the event callbacks too, which lets a test act as the desktop and fire clicks.
  TrayIconSpec spec;
};

class FakeIcon final : public TrayIcon {
 public:
  explicit FakeIcon(IconLedger& ledger) : ledger_(ledger) {}
  Result<void> set_menu(const TrayMenu& menu) override {
    ++ledger_.menus;
    ledger_.menu = menu;
    return {};
  }
  Result<void> set_image(const TrayImage& image) override {
    ++ledger_.images;
    ledger_.image = image;
    return {};
  }
  Result<void> set_tooltip(const std::string& tooltip) override {
    ledger_.tooltips.push_back(tooltip);
    return {};
  }

 private:
  // Not owned: the ledger must outlive the icon, so tests declare it before the slot.
  IconLedger& ledger_;
};

// Builds a slot whose factory records the spec and returns a FakeIcon writing to the same ledger.
// The menu and image are copied from the spec so that both fields hold what is currently shown,
// even before the first update.
TraySlot fake_slot(IconLedger& ledger) {
  return TraySlot([&ledger](TrayIconSpec spec) -> Result<std::unique_ptr<TrayIcon>> {
    ledger.spec = spec;
    ledger.menu = spec.menu;
    ledger.image = spec.image;
    return std::make_unique<FakeIcon>(ledger);
  });
}

// Flattens a menu to text for comparison: a separator becomes "-", and the items of a submenu
// follow their title, indented by two spaces. One level of nesting is covered.
std::vector<std::string> labels(const TrayMenu& menu) {
  std::vector<std::string> out;
  for (const TrayMenuItem& item : menu) {
    out.push_back(item.separator ? "-" : item.label);
    for (const TrayMenuItem& child : item.children) out.push_back("  " + child.label);
  }
  return out;
}

// Looks at top-level items and not at submenu children. The result refers into `menu`, so with a
// temporary menu it may be used only within the same expression. An unknown id gives a default
// item, which is static so that the reference stays valid.
const TrayMenuItem& find(const TrayMenu& menu, std::string_view id) {
  for (const TrayMenuItem& item : menu) {
    if (item.id == id) return item;
  }
  static const TrayMenuItem none;
  return none;
}

bool has_pixel(const TrayImage& image, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The bound i + 3 < size keeps all four channel reads inside the buffer and also handles an
  // empty image, where a bound of size - 3 would wrap around.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    // Requires full opacity, so blended edge pixels do not count as a match.
    if (image.rgba[i + 3] == 255 && image.rgba[i] == r && image.rgba[i + 1] == g && image.rgba[i + 2] == b) {
      return true;
    }
  }
  return false;
}

TEST(TrayMenuTest, Languages) {
  TrayStatus status;
  status.status = "S";
  const std::vector<std::string> zh = {"S", "-", "打开 VURN", "检查消息并播报", "暂停播报", "跳过当前播报", "-",
                                       "静音", "临时静音", "  30 分钟", "  1 小时", "  直到今天结束", "-", "退出应用"};
  const std::vector<std::string> en = {"S",    "-", "Open VURN", "Check messages and speak", "Pause speech",
                                       "Skip current speech", "-", "Mute", "Mute temporarily", "  For 30 minutes",
                                       "  For 1 hour", "  Until end of today", "-", "Quit VURN"};
  // The language must be exactly "en" for English; "EN", an empty string and an unsupported
  // language all give Chinese.
  for (const char* language : {"zh", "EN", "", "fr"}) {
    status.language = language;
    EXPECT_EQ(labels(*build_tray_menu(status, false)), zh) << language;
  }
  status.language = "en";
  EXPECT_EQ(labels(*build_tray_menu(status, false)), en);
  EXPECT_EQ(find(*build_tray_menu(status, true), "show").label, "Open VURN (isolated test)");
  status.language = "zh";
  EXPECT_EQ(find(*build_tray_menu(status, true), "show").label, "打开 VURN（隔离测试）");
}

TEST(TrayMenuTest, EnabledRules) {
  struct Case {
    bool active, paused, muted;
    const char* pause_label;
    bool pause_enabled, skip_enabled;
    const char* mute_label;
  };
  // Pause is enabled when speech is active or paused, since a paused state must be resumable even
  // with nothing playing; skip needs active speech. The third case separates the two: paused but
  // not active gives an enabled "Resume speech" and a disabled skip.
  const Case cases[] = {
      {false, false, false, "Pause speech", false, false, "Mute"},
      {true, false, false, "Pause speech", true, true, "Mute"},
      {false, true, false, "Resume speech", true, false, "Mute"},
      {true, true, true, "Resume speech", true, true, "Unmute and resume speech"},
  };
  for (const Case& c : cases) {
    TrayStatus status{"en", "Ready", 0, 0, c.active, c.paused, c.muted};
    auto menu = *build_tray_menu(status, false);
    EXPECT_FALSE(find(menu, "status").enabled);
    EXPECT_EQ(find(menu, "pause").label, c.pause_label);
    EXPECT_EQ(find(menu, "pause").enabled, c.pause_enabled);
    EXPECT_EQ(find(menu, "skip").enabled, c.skip_enabled);
    EXPECT_EQ(find(menu, "mute").label, c.mute_label);
    for (const char* always : {"show", "check", "mute", "quit"}) EXPECT_TRUE(find(menu, always).enabled);
  }
}

TEST(TrayMenuTest, MenuIdentifiers) {
  struct Case {
    const char* id;
    std::vector<int> codes;
  };
  // Matching is exact: a change of case or a trailing space yields no code. Collecting codes in a
  // vector also catches an id that reports twice, and {} means the callback is not called at all.
  const Case cases[] = {
      {"show", {0}},       {"check", {1}},    {"pause", {2}},      {"skip", {3}},    {"mute", {5}},
      {"mute_30m", {6}},   {"mute_1h", {7}},  {"mute_today", {8}}, {"quit", {9}},    {"status", {}},
      {"", {}},            {"Mute", {}},      {"QUIT", {}},        {"mute_today ", {}}, {"replay", {}},
  };
  for (const Case& c : cases) {
    std::vector<int> codes;
    tray_menu_action(c.id, [&](std::uint8_t code) { codes.push_back(code); });
    EXPECT_EQ(codes, c.codes) << c.id;
  }
}

TEST(TrayImageTest, EmbeddedImages) {
  auto idle = decode_tray_image(false);
  auto pending = decode_tray_image(true);
  ASSERT_TRUE(idle) << idle.error().message();
  ASSERT_TRUE(pending) << pending.error().message();
  for (const TrayImage* image : {&*idle, &*pending}) {
    EXPECT_EQ(image->width, 36);
    EXPECT_EQ(image->height, 36);
    EXPECT_EQ(image->rgba.size(), 36u * 36u * 4u);
    EXPECT_EQ(image->rgba[3], 0);  // the corner is transparent
  }
  // The two images are told apart by colour: opaque white when idle, (212, 155, 249) when
  // something is pending. The slot and bus tests below rely on this.
  EXPECT_TRUE(has_pixel(*idle, 255, 255, 255));
  EXPECT_FALSE(has_pixel(*idle, 212, 155, 249));
  EXPECT_TRUE(has_pixel(*pending, 212, 155, 249));
  EXPECT_FALSE(has_pixel(*pending, 255, 255, 255));
}

// Encodes a single row of pixels as a PNG in memory. `pixels` must hold width times the channel
// count of `format`, because libpng reads that many bytes without knowing the vector's size.
std::vector<unsigned char> encode(png_uint_32 format, const std::vector<unsigned char>& pixels, int width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = 1;
  image.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng reports the size needed; the second call writes the data and sets
  // the size really used.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(TrayImageTest, PixelFormats) {
  struct Case {
    const char* name;
    png_uint_32 format;
    std::vector<unsigned char> pixels;
    std::vector<std::uint8_t> rgba;
  };
  // Each format must come out as four channels: grey is repeated into red, green and blue, and a
  // missing alpha becomes 255. So the grey-alpha pair {7, 40} becomes {7, 7, 7, 40}, and plain
  // grey 7 becomes {7, 7, 7, 255}.
  const Case cases[] = {
      {"grey", PNG_FORMAT_GRAY, {7, 200}, {7, 7, 7, 255, 200, 200, 200, 255}},
      {"grey alpha", PNG_FORMAT_GA, {7, 40, 200, 0}, {7, 7, 7, 40, 200, 200, 200, 0}},
      {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba", PNG_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    auto decoded = decode_png_rgba(encode(c.format, c.pixels, 2));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message();
    EXPECT_EQ(decoded->width, 2) << c.name;
    EXPECT_EQ(decoded->height, 1) << c.name;
    EXPECT_EQ(decoded->rgba, c.rgba) << c.name;
  }
  const std::vector<unsigned char> not_png = {'n', 'o', 't', ' ', 'p', 'n', 'g', '!', 0, 0};
  EXPECT_EQ(decode_png_rgba(not_png).error().message(), "Invalid tray image");
  auto cut = encode(PNG_FORMAT_RGBA, std::vector<unsigned char>(8, 9), 2);
  // A PNG ends with a 12-byte IEND chunk, so removing 20 bytes also cuts 8 from the chunk before
  // it. The signature stays intact, which is why the error differs from the one above.
  cut.resize(cut.size() - 20);  // the image data ends early
  EXPECT_EQ(decode_png_rgba(cut).error().message(), "Cannot decode tray image");
}

TEST(TraySlotTest, CreateAndUpdate) {
  IconLedger ledger;
  TraySlot slot = fake_slot(ledger);
  // An update before create_tray is an error, not a silent no-op.
  EXPECT_EQ(slot.update_tray(TrayStatus{}).error().message(), "Status icon is not ready");

  std::vector<int> codes;
  ASSERT_TRUE(slot.create_tray("en", false, [&](std::uint8_t code) { codes.push_back(code); }));
  EXPECT_EQ(ledger.spec.id, "vurn-service");
  EXPECT_EQ(ledger.spec.tooltip, "VURN");
  EXPECT_EQ(find(ledger.spec.menu, "status").label, "Status: Ready");
  EXPECT_FALSE(find(ledger.spec.menu, "pause").enabled);
  EXPECT_FALSE(find(ledger.spec.menu, "skip").enabled);
  EXPECT_TRUE(has_pixel(ledger.spec.image, 255, 255, 255));
  ledger.spec.events.menu_clicked("mute_1h");
  ledger.spec.events.menu_clicked("status");
  ledger.spec.events.menu_clicked("");  // the submenu title
  ledger.spec.events.activated();
  // Only "mute_1h" (7) and the activation (0, the same code as "show") arrive; the status line and
  // the submenu title report nothing.
  EXPECT_EQ(codes, (std::vector<int>{7, 0}));

  // pending 0 -> 3: the violet image and the counted tooltip.
  TrayStatus status{"en", "Ready", 3, 0, false, false, false};
  ASSERT_TRUE(slot.update_tray(status));
  // The menu is set here because the status text changes from "Status: Ready" to "Ready"; the next
  // update, which changes only the count, leaves it alone.
  EXPECT_EQ(ledger.menus, 1);
  EXPECT_EQ(ledger.images, 1);
  EXPECT_TRUE(has_pixel(ledger.image, 212, 155, 249));
  EXPECT_EQ(ledger.tooltips.back(), "VURN · Ready · 3 pending");

  // pending alone: no menu, no image, the tooltip still set.
  status.pending = 4;
  ASSERT_TRUE(slot.update_tray(status));
  EXPECT_EQ(ledger.menus, 1);
  EXPECT_EQ(ledger.images, 1);
  EXPECT_EQ(ledger.tooltips.back(), "VURN · Ready · 4 pending");
  // Repeating the same status still sets the tooltip, so three updates make three entries.
  ASSERT_TRUE(slot.update_tray(status));
  EXPECT_EQ(ledger.tooltips.size(), 3u);

  // to_review alone keeps the violet image; the count stays pending's.
  status.pending = 0;
  status.to_review = 2;
  ASSERT_TRUE(slot.update_tray(status));
  EXPECT_EQ(ledger.images, 1);
  EXPECT_EQ(ledger.tooltips.back(), "VURN · Ready · 0 pending");
  status.to_review = 0;
  status.language = "zh";
  status.status = "状态：在场";
  ASSERT_TRUE(slot.update_tray(status));
  // With both counts at zero the image returns to white, the second image change. The new language
  // and status text cause the second menu change.
  EXPECT_EQ(ledger.images, 2);
  EXPECT_TRUE(has_pixel(ledger.image, 255, 255, 255));
  EXPECT_EQ(ledger.menus, 2);
  EXPECT_EQ(ledger.tooltips.back(), "VURN · 状态：在场 · 0 条尚未播完");
}

TEST(TraySlotTest, Isolated) {
  IconLedger ledger;
  TraySlot slot = fake_slot(ledger);
  // A null action callback is accepted at creation; this test fires no click.
  ASSERT_TRUE(slot.create_tray("zh", true, nullptr));
  EXPECT_EQ(ledger.spec.tooltip, "VURN — isolated Service test");
  EXPECT_EQ(find(ledger.spec.menu, "status").label, "状态：就绪");
  ASSERT_TRUE(slot.update_tray(TrayStatus{"zh", "状态：在场", 5, 0, false, false, false}));
  // In isolated mode the tooltip carries the count but not the status text.
  EXPECT_EQ(ledger.tooltips.back(), "VURN QA · 5");

  // The factory's own error, "no host", is replaced by a general message, and the slot stays not
  // ready.
  TraySlot refused([](TrayIconSpec) -> Result<std::unique_ptr<TrayIcon>> { return fail("no host"); });
  EXPECT_EQ(refused.create_tray("zh", false, nullptr).error().message(), "Native status icon unavailable");
  EXPECT_FALSE(refused.ready());
}

// A GLib loop on a thread of its own, serving the item's calls.
class Loop {
 public:
  // The loop has a private context, so it serves only what is attached to it. context_ must stay
  // declared before loop_, because members are initialized in declaration order and the loop is
  // built from the context.
  Loop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
  ~Loop() {
    // The thread must be joined before the unrefs, as it is still using both objects until then.
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  void start() {
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  void stop() {
    // Makes a second stop() harmless: the bus test stops the loop itself, and the destructor calls
    // this again.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
  }
  // Runs `work` on the loop's thread and waits for it.
  template <class F>
  void run(F work) {
    // Both `done` and whatever `work` refers to may live on the caller's stack, which is sound
    // because this function does not return until the job has run. start() must have been called:
    // without a running loop the queued job is never executed and the wait does not end.
    std::promise<void> done;
    auto* job = new std::pair<F, std::promise<void>*>(std::move(work), &done);
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
          // The C callback carries one pointer, so the work and its promise travel in a heap pair
          // that the callback frees. Deleting it after set_value is fine, since the waiting thread
          // never touches the pair.
          auto* j = static_cast<std::pair<F, std::promise<void>*>*>(data);
          j->first();
          j->second->set_value();
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    done.get_future().wait();
  }
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// Error output is merged in, so a failed call shows its reason in the failed comparison.
std::string gdbus(const std::string& args) {
  return vurn::testing::TestEnvironment::output_of("gdbus call --session " + args + " 2>&1");
}

// The bus name joins this process's id and "-1", so the query reaches this test's own item.
std::string item_property(const std::string& name) {
  return gdbus("-d org.kde.StatusNotifierItem-" + std::to_string(::getpid()) +
               "-1 -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " + name);
}

std::string menu_call(const std::string& args) {
  return gdbus("-d org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1 -o /MenuBar -m " + args);
}

TEST(StatusNotifierTest, OnTheSessionBus) {
  vurn::testing::TestEnvironment env("session-bus tray-host");
  ASSERT_TRUE(env.ready()) << "dbus-daemon or python3-dbusmock missing";
  std::vector<int> codes;
  std::mutex codes_lock;
  {
    // The loop is declared before the slot, so the slot is destroyed first and its GLib context is
    // still alive at that point.
    Loop loop;
    TraySlot slot([&](TrayIconSpec spec) { return create_status_notifier(loop.context(), std::move(spec)); });
    ASSERT_TRUE(slot.create_tray("zh", false, [&](std::uint8_t code) {
      // Clicks are delivered on the loop's thread while the test thread reads the vector, hence
      // the lock on both sides.
      std::lock_guard held(codes_lock);
      codes.push_back(code);
    }));
    // Started after the slot is filled, so creation does not run alongside the loop. The gdbus
    // calls below need it running, or nothing answers them.
    loop.start();

    const std::string registered = gdbus(
        "-d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get "
        "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems");
    EXPECT_NE(registered.find("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"), std::string::npos)
        << registered;
    EXPECT_EQ(item_property("Id"), "(<'vurn-service'>,)\n");
    EXPECT_EQ(item_property("Category"), "(<'ApplicationStatus'>,)\n");
    EXPECT_EQ(item_property("Status"), "(<'Active'>,)\n");
    EXPECT_EQ(item_property("Title"), "(<'VURN'>,)\n");
    EXPECT_EQ(item_property("ItemIsMenu"), "(<false>,)\n");
    EXPECT_EQ(item_property("Menu"), "(<objectpath '/MenuBar'>,)\n");
    EXPECT_NE(item_property("ToolTip").find("'VURN'"), std::string::npos);
    // 36 x 36, ARGB: an opaque white pixel reads 0xff 0xff 0xff 0xff.
    const std::string icon = item_property("IconPixmap");
    EXPECT_EQ(icon.rfind("(<[(36, 36, [", 0), 0u) << icon.substr(0, 40);

    // Asks for the whole tree: parent 0 is the root, depth -1 means no limit, and the empty list
    // selects all properties. The "--" keeps gdbus from reading -1 as an option.
    const std::string layout = menu_call("com.canonical.dbusmenu.GetLayout -- 0 -1 []");
    for (const char* text : {"'label': <'打开 VURN'>", "'type': <'separator'>", "'children-display': <'submenu'>",
                             "'label': <'1 小时'>", "'enabled': <false>"}) {
      EXPECT_NE(layout.find(text), std::string::npos) << text << " in " << layout;
    }
    EXPECT_LT(layout.find("检查消息并播报"), layout.find("退出应用"));

    // Ids in layout order: 1 status, 2 separator, 3 show, ..., 8 mute,
    // 9 submenu, 10 30 min, 11 1 h, 12 today.
    EXPECT_EQ(menu_call("com.canonical.dbusmenu.Event 8 clicked '<0>' 0"), "()\n");
    EXPECT_EQ(menu_call("com.canonical.dbusmenu.Event 11 clicked '<0>' 0"), "()\n");
    (void)menu_call("com.canonical.dbusmenu.Event 11 hovered '<0>' 0");
    (void)menu_call("com.canonical.dbusmenu.Event 1 clicked '<0>' 0");
    (void)menu_call("com.canonical.dbusmenu.Event 9 clicked '<0>' 0");
    (void)gdbus("-d org.kde.StatusNotifierItem-" + std::to_string(::getpid()) +
                "-1 -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0");
    {
      std::lock_guard held(codes_lock);
      // Id 8 gives mute (5), id 11 gives one hour (7) and Activate gives show (0). The hover, the
      // disabled status line and the submenu title add nothing.
      EXPECT_EQ(codes, (std::vector<int>{5, 7, 0}));
    }

    // The update runs on the loop's thread, the one answering bus calls, so a query cannot see the
    // item half changed. A failed ASSERT inside the lambda leaves only the lambda.
    loop.run([&] {
      ASSERT_TRUE(slot.update_tray(TrayStatus{"zh", "状态：播报中", 3, 0, true, false, true}));
    });
    EXPECT_NE(item_property("ToolTip").find("'VURN · 状态：播报中 · 3 条尚未播完'"), std::string::npos);
    EXPECT_NE(menu_call("com.canonical.dbusmenu.GetLayout -- 0 -1 []").find("取消静音并恢复播报"), std::string::npos);
    // 0xd4, 0x9b, 0xf9 is 212, 155, 249, the pending colour.
    EXPECT_NE(item_property("IconPixmap").find("0xd4, 0x9b, 0xf9"), std::string::npos);
    // The icon is removed on its own thread while the loop still runs; after stop() this call
    // would wait forever.
    loop.run([&] { slot.clear(); });
    loop.stop();
  }
}

TEST(StatusNotifierTest, NoWatcher) {
  // A bus without "tray-host": the connection works, but no watcher is there to register with.
  vurn::testing::TestEnvironment env("session-bus");
  ASSERT_TRUE(env.ready()) << "dbus-daemon missing";
  GMainContext* context = g_main_context_new();
  auto icon = create_status_notifier(context, TrayIconSpec{"vurn-service", {}, *decode_tray_image(false), "VURN", {}});
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().message(), "Native status icon unavailable");
  g_main_context_unref(context);
}

// The bus helpers whose environment holds `marker` (a variable only this
// process set), so that other tests' buses on the machine never count. A
// process that ends while it is looked at is passed over: its files then
// fail to read.
std::vector<pid_t> bus_helpers_with(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names; this also makes the stoi below valid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      const std::string comm = vurn::testing::read_file(entry.path() / "comm");
      if (comm != "dbus-daemon\n" && comm != "dbus-launch\n") continue;
      const std::string environment = vurn::testing::read_file(entry.path() / "environ");
      // Entries in environ end with a NUL, so including it forces a match on the whole value: a
      // marker ending in "-170" does not match one ending in "-1700".
      if (environment.find(marker + '\0') != std::string::npos) found.push_back(std::stoi(name));
    } catch (const std::ios_base::failure&) {
      continue;
    }
  }
  return found;
}

// Without a session bus (no address, no socket in the runtime folder) the
// icon is unavailable, and no bus of its own is launched for it: GIO's
// "autolaunch" would start a bus daemon that outlives the service.
TEST(StatusNotifierTest, WithoutASessionBusNoneIsLaunched) {
  vurn::testing::TestEnvironment env("x");
  ASSERT_TRUE(env.ready()) << "Xvfb missing";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Confirms the precondition: if a bus were still reachable, the failure expected below would
  // prove nothing about launching.
  ASSERT_FALSE(session_bus_present());
  // Process id and time make the value distinct from other runs. It has to be in the environment
  // before the icon is created, because a launched helper inherits it at its start.
  const std::string marker_value = std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
  ::setenv("VURN_BUS_LAUNCH_MARKER", marker_value.c_str(), 1);
  GMainContext* context = g_main_context_new();
  auto icon = create_status_notifier(context, TrayIconSpec{"vurn-service", {}, *decode_tray_image(false), "VURN", {}});
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().message(), "Native status icon unavailable");
  g_main_context_unref(context);
  const auto launched = bus_helpers_with("VURN_BUS_LAUNCH_MARKER=" + marker_value);
  ::unsetenv("VURN_BUS_LAUNCH_MARKER");
  EXPECT_TRUE(launched.empty()) << "a bus was launched";
  // Reached even when the check above fails, since EXPECT continues, so a launched bus does not
  // outlive the test.
  for (pid_t pid : launched) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace vurn::platform
