/*
 * Turns a TrayStatus into menu lines, a tooltip and one of two decoded images, and hands them to a
 * TrayIcon made by a factory. create_tray builds the first set, has the factory make the icon and
 * stores it with the status it shows. update_tray compares a new status with that stored one and
 * resends the menu or image when their inputs changed, so an icon has to be stored first. A click
 * comes back as an item id, which tray_menu_action maps to a command code for the sink.
 */
#include "platform/tray/tray.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <utility>

#include "platform/tray/tray_images.h"

namespace vurn::platform {
namespace {

struct Command {
  std::string_view id;
  std::uint8_t code;
};

// The ids have to match those build_tray_menu gives out; a menu line whose id is not here does
// nothing. The codes are the sink's contract, so they go from 3 to 5: replay, 4, has no menu line.
constexpr std::array<Command, 9> kCommands = {{
    {"show", 0},
    {"check", 1},
    {"pause", 2},
    {"skip", 3},
    {"mute", 5},
    {"mute_30m", 6},
    {"mute_1h", 7},
    {"mute_today", 8},
    {"quit", 9},
}};

TrayMenuItem item(std::string id, std::string label, bool enabled = true) {
  return TrayMenuItem{std::move(id), std::move(label), enabled, false, {}};
}

TrayMenuItem separator() { return TrayMenuItem{{}, {}, true, true, {}}; }

// libpng reads from memory through this cursor.
struct PngInput {
  std::span<const unsigned char> bytes;
  std::size_t offset = 0;
};

void read_png_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // offset stays at or below the size, so the subtraction cannot wrap. With 100 bytes, offset 96
  // and count 8, 4 < 8 raises the error; png_error does not return, so the copy is not reached.
  if (input->bytes.size() - input->offset < count) png_error(png, "short image");
  std::memcpy(out, input->bytes.data() + input->offset, count);
  input->offset += count;
}

void on_png_warning(png_structp, png_const_charp) {}
// Silent: the caller reports the failure by its own text.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The state a decode keeps across libpng's error jump: built before setjmp.
struct Decode {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngInput input;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  TrayImage image;
  int stage = 0;  // 0: header, 1: image data
  // Runs on each return from decode_png_rgba, also the one after an error jump. libpng accepts a
  // null png here, and info is null when its creation failed.
  ~Decode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

void tray_menu_action(std::string_view id, const ShellCommandSink& sink) {
  for (const Command& command : kCommands) {
    if (command.id == id) {
      // Calling an empty std::function would throw, so without a sink a known id is dropped.
      if (sink) sink(command.code);
      return;
    }
  }
}

// The lines depend on language, status, active, paused and muted. update_tray compares these five
// to decide on a rebuild, so a further field used here has to be compared there too.
Result<TrayMenu> build_tray_menu(const TrayStatus& status, bool isolated) {
  const bool en = status.language == "en";
  // The title's empty id matches no command; its three children carry the ids that act.
  TrayMenuItem later = item("", en ? "Mute temporarily" : "临时静音");
  later.children = {
      item("mute_30m", en ? "For 30 minutes" : "30 分钟"),
      item("mute_1h", en ? "For 1 hour" : "1 小时"),
      item("mute_today", en ? "Until end of today" : "直到今天结束"),
  };
  std::string show = en ? (isolated ? "Open VURN (isolated test)" : "Open VURN")
                        : (isolated ? "打开 VURN（隔离测试）" : "打开 VURN");
  // paused picks the label, while the line is enabled when active or paused, so held speech can
  // still be resumed.
  std::string pause = en ? (status.paused ? "Resume speech" : "Pause speech")
                         : (status.paused ? "继续播报" : "暂停播报");
  std::string mute = en ? (status.muted ? "Unmute and resume speech" : "Mute")
                        : (status.muted ? "取消静音并恢复播报" : "静音");
  return TrayMenu{
      item("status", status.status, false),
      separator(),
      item("show", std::move(show)),
      item("check", en ? "Check messages and speak" : "检查消息并播报"),
      item("pause", std::move(pause), status.active || status.paused),
      item("skip", en ? "Skip current speech" : "跳过当前播报", status.active),
      separator(),
      item("mute", std::move(mute)),
      std::move(later),
      separator(),
      item("quit", en ? "Quit VURN" : "退出应用"),
  };
}

Result<TrayImage> decode_png_rgba(std::span<const unsigned char> bytes) {
  Decode d;
  d.input.bytes = bytes;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &on_png_error, &on_png_warning);
  if (d.png == nullptr) return fail("Invalid tray image");
  d.info = png_create_info_struct(d.png);
  if (d.info == nullptr) return fail("Invalid tray image");
  // An error in the libpng calls below returns here with a nonzero value, and stage picks the
  // text: "Invalid" up to the header checks, "Cannot decode" once pixels are being read. The jump
  // runs no destructors, so what owns memory lives in d and not in locals below.
  if (setjmp(png_jmpbuf(d.png))) {
    return fail(d.stage == 0 ? "Invalid tray image" : "Cannot decode tray image");
  }
  png_set_read_fn(d.png, &d.input, &read_png_bytes);
  png_read_info(d.png, d.info);
  // These requests reduce PNG's formats to 8-bit samples: palettes become RGB, narrow greys are
  // widened, a transparency chunk becomes alpha and 16-bit samples are cut to 8. They must come
  // before png_read_update_info, and the size, type and stride be read after it, since that call
  // makes the info describe the converted rows.
  png_set_palette_to_rgb(d.png);
  png_set_expand_gray_1_2_4_to_8(d.png);
  if (png_get_valid(d.png, d.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d.png);
  png_set_strip_16(d.png);
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  const png_uint_32 width = png_get_image_width(d.png, d.info);
  const png_uint_32 height = png_get_image_height(d.png, d.info);
  const int type = png_get_color_type(d.png, d.info);
  const int channels = png_get_channels(d.png, d.info);
  if (png_get_bit_depth(d.png, d.info) != 8) return fail("Unsupported tray image format");
  const bool known = (type == PNG_COLOR_TYPE_GRAY && channels == 1) ||
                     (type == PNG_COLOR_TYPE_GRAY_ALPHA && channels == 2) ||
                     (type == PNG_COLOR_TYPE_RGB && channels == 3) || (type == PNG_COLOR_TYPE_RGBA && channels == 4);
  if (!known) return fail("Unsupported tray image format");
  // Bounds the memory taken below: 1024 × 1024 pixels with 4 channels need 4 MiB in pixels and
  // another 4 MiB in rgba.
  if (width == 0 || height == 0 || width > 1024 || height > 1024) return fail("Invalid tray image geometry");
  d.stage = 1;
  const std::size_t stride = png_get_rowbytes(d.png, d.info);
  d.pixels.resize(stride * height);
  d.rows.resize(height);
  // The row pointers point into pixels, which must not be resized from here on.
  for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = d.pixels.data() + y * stride;
  png_read_image(d.png, d.rows.data());
  png_read_end(d.png, nullptr);

  d.image.width = static_cast<int>(width);
  d.image.height = static_cast<int>(height);
  d.image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    // Pixel i lies in row i / width and column i % width: with width 22, i = 45 is row 2, column
    // 1. Grey is copied to three colours, and a missing alpha becomes 255, opaque.
    const std::uint8_t* p = d.pixels.data() + (i / width) * stride + (i % width) * channels;
    std::uint8_t* out = d.image.rgba.data() + i * 4;
    switch (channels) {
      case 1: out[0] = out[1] = out[2] = p[0], out[3] = 255; break;
      case 2: out[0] = out[1] = out[2] = p[0], out[3] = p[1]; break;
      case 3: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; break;
      default: std::memcpy(out, p, 4); break;
    }
  }
  return std::move(d.image);
}

Result<TrayImage> decode_tray_image(bool pending) { return decode_png_rgba(tray_image_png(pending)); }

// In English, with status "Status: Ready" and 3 pending, this gives "VURN · Status: Ready · 3
// pending"; isolated, it gives "VURN QA · 3" in either language.
std::string tray_tooltip(const TrayStatus& status, bool isolated) {
  const std::string count = std::to_string(status.pending);
  if (isolated) return "VURN QA · " + count;
  return "VURN · " + status.status + " · " + count + (status.language == "en" ? " pending" : " 条尚未播完");
}

Result<void> TraySlot::create_tray(const std::string& language, bool isolated, ShellCommandSink sink) {
  // Has no pending items, which agrees with the idle image decoded below. update_tray relies on
  // that agreement to tell when the image must change.
  TrayStatus start;
  start.language = language;
  start.status = language == "en" ? "Status: Ready" : "状态：就绪";
  auto menu = build_tray_menu(start, isolated);
  if (!menu) return std::unexpected(menu.error());
  auto image = decode_tray_image(false);
  if (!image) return std::unexpected(image.error());
  TrayEvents events;
  events.menu_clicked = [sink](const std::string& id) { tray_menu_action(id, sink); };
  events.activated = [sink] {
    if (sink) sink(0);
  };
  auto icon = factory_(TrayIconSpec{std::string(kTrayId), std::move(*menu), std::move(*image),
                                    isolated ? "VURN — isolated Service test" : "VURN", std::move(events)});
  // A factory error and a null icon give the same text; the factory's own error is not passed on.
  if (!icon || !*icon) return fail("Native status icon unavailable");
  store_tray(std::move(*icon), std::move(start), isolated);
  return {};
}

Result<void> TraySlot::update_tray(const TrayStatus& status) {
  if (!icon_) return fail("Status icon is not ready");
  const bool menu_changed = status.language != shown_.language || status.status != shown_.status ||
                            status.active != shown_.active || status.paused != shown_.paused ||
                            status.muted != shown_.muted;
  if (menu_changed) {
    auto menu = build_tray_menu(status, isolated_);
    if (!menu) return std::unexpected(menu.error());
    if (!icon_->set_menu(*menu)) return fail("Cannot construct native status menu");
  }
  const bool pending = status.pending != 0 || status.to_review != 0;
  // The image depends on whether there is something waiting, not on how much: pending going from 0
  // to 1 swaps it, from 2 to 5 does not.
  if (pending != (shown_.pending != 0 || shown_.to_review != 0)) {
    auto image = decode_tray_image(pending);
    if (!image) return std::unexpected(image.error());
    if (!icon_->set_image(*image)) return fail("Invalid tray image geometry");
  }
  // Stored once menu and image went through, so a failure above keeps the old status and the next
  // call sends them again. The tooltip is set on each call and needs no comparison.
  shown_ = status;
  if (!icon_->set_tooltip(tray_tooltip(status, isolated_))) return fail("Cannot update status tooltip");
  return {};
}

// isolated is kept since a TrayStatus does not carry it, yet update_tray needs it for menu and
// tooltip.
void TraySlot::store_tray(std::unique_ptr<TrayIcon> icon, TrayStatus status, bool isolated) {
  icon_ = std::move(icon);
  shown_ = std::move(status);
  isolated_ = isolated;
}

}  // namespace vurn::platform
