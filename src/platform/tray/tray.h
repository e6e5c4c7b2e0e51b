#pragma once
// The service's status icon: what it shows (TrayStatus), its menu and
// images, and the slot that holds the one icon. Everything here runs on the
// UI thread (the native host thread); a TraySlot belongs to that thread.
// The icon itself is drawn by a platform component behind TrayIcon.
//
//   create_tray(context, language, isolated, sink);   // at start-up
//   update_tray(status);                              // on every change
//   shell_teardown();                                 // at exit

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

typedef struct _GMainContext GMainContext;

namespace vurn::platform {

struct TrayStatus {
  std::string language;  // exactly "en" selects English
  std::string status;
  std::uint64_t pending = 0;
  std::uint64_t to_review = 0;
  bool active = false;  // spoken or held paused
  bool paused = false;
  bool muted = false;

  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// One menu line; a separator has no id and no label.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  bool separator = false;
  std::vector<TrayMenuItem> children;  // a submenu
};
using TrayMenu = std::vector<TrayMenuItem>;

struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // row-major, 4 bytes a pixel
};

// Takes a shell command code: show 0, check 1, pause 2, skip 3, replay 4,
// mute 5, mute_30m 6, mute_1h 7, mute_today 8, quit 9.
using ShellCommandSink = std::function<void(std::uint8_t)>;

inline constexpr std::string_view kTrayId = "vurn-service";

// Calls `sink` once with the item's code; every other id (the status line,
// the submenu title, a different letter case) is ignored.
void tray_menu_action(std::string_view id, const ShellCommandSink& sink);

Result<TrayMenu> build_tray_menu(const TrayStatus& status, bool isolated);
Result<TrayImage> decode_tray_image(bool pending);
// A PNG as 8-bit RGBA; the error texts of decode_tray_image.
Result<TrayImage> decode_png_rgba(std::span<const unsigned char> png);
std::string tray_tooltip(const TrayStatus& status, bool isolated);

// The platform's icon. Its events arrive on the UI thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<void> set_menu(const TrayMenu& menu) = 0;
  virtual Result<void> set_image(const TrayImage& image) = 0;
  virtual Result<void> set_tooltip(const std::string& tooltip) = 0;
};

struct TrayEvents {
  std::function<void(const std::string& item_id)> menu_clicked;
  std::function<void()> activated;  // the primary activation: show
};

struct TrayIconSpec {
  std::string id;
  TrayMenu menu;
  TrayImage image;
  std::string tooltip;
  TrayEvents events;
};

using TrayIconFactory = std::function<Result<std::unique_ptr<TrayIcon>>(TrayIconSpec)>;

class TraySlot {
 public:
  explicit TraySlot(TrayIconFactory factory) : factory_(std::move(factory)) {}

  Result<void> create_tray(const std::string& language, bool isolated, ShellCommandSink sink);
  Result<void> update_tray(const TrayStatus& status);
  // Drops the icon held before, which leaves the notification area.
  void store_tray(std::unique_ptr<TrayIcon> icon, TrayStatus status, bool isolated);
  void clear() { icon_.reset(); }

  bool ready() const { return icon_ != nullptr; }
  const TrayStatus& shown() const { return shown_; }

 private:
  TrayIconFactory factory_;
  std::unique_ptr<TrayIcon> icon_;
  TrayStatus shown_;
  bool isolated_ = false;
};

// The process's icon, a StatusNotifierItem on the session bus whose calls
// arrive on `context`. UI thread only.
Result<void> create_tray(GMainContext* context, const std::string& language, bool isolated, ShellCommandSink sink);
Result<void> update_tray(const TrayStatus& status);
// At exit, on the UI thread: drops the shortcut manager, then the icon.
void shell_teardown();

}  // namespace vurn::platform
