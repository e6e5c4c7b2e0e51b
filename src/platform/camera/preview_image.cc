/*
 * Turns a BGRA camera frame into a PNG data URL. preview_data_url reorders the channels,
 * encode_png_rgba compresses the pixels through libpng, and the result is base64-encoded. libpng
 * reports through callbacks that share one PngOutput, which collects the file's bytes and any
 * error text; an error jumps back into the encoder, which frees the libpng structures and returns
 * a failure.
 */
#include "platform/camera/preview_image.h"

#include <png.h>

#include <csetjmp>
#include <utility>
#include <vector>

#include "domain/text/base64.h"

namespace vurn::platform::camera {
namespace {

struct PngOutput {
  std::string bytes;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  out->bytes.append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// libpng requires that an error handler not return, so the text is saved before the jump to the
// setjmp point.
void on_error(png_structp png, png_const_charp message) {
  auto* out = static_cast<PngOutput*>(png_get_error_ptr(png));
  out->error = message != nullptr ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

// `rgba` must hold width × height × 4 bytes, packed and top-down.
Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  PngOutput out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
  if (png == nullptr) return fail("PNG encoder could not be created");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("PNG encoder could not be created");
  }
  // Built before setjmp, so that a later jump does not skip the vector's construction or
  // destruction. The rows point into the caller's pixels; the cast only satisfies libpng's row
  // type.
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba + std::size_t{y} * width * 4);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return fail(out.error.empty() ? std::string("PNG encoding failed") : out.error);
  }
  png_set_write_fn(png, &out, write_bytes, flush_nothing);
  // A fast level: frames are encoded once each while the client polls.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes);
}

// Swaps blue and red in place, so bytes 10, 20, 30, 255 become 30, 20, 10, 255. The caller's frame
// is left as RGBA, even on failure, and a second call on it would swap the colours back.
Result<std::string> preview_data_url(BgraFrame& frame) {
  auto& p = frame.pixels;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) std::swap(p[i], p[i + 2]);
  auto png = encode_png_rgba(p.data(), frame.width, frame.height);
  if (!png) return std::unexpected(png.error());
  return "data:image/png;base64," + domain::text::encode_base64(*png);
}

}  // namespace vurn::platform::camera
