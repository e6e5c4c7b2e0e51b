#include "platform/face/identity_profile.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vurn::platform::face {
namespace {

constexpr std::string_view kMagic = "VURNFACE";
constexpr std::size_t kTemplateBytes = kTemplateValues * 4;
constexpr std::size_t kVersion1Size = 9 + kTemplateBytes;

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void append_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

FaceTemplate read_template(std::string_view bytes, std::size_t at) {
  FaceTemplate t{};
  for (std::size_t i = 0; i < kTemplateValues; ++i) t[i] = std::bit_cast<float>(read_u32(bytes, at + 4 * i));
  return t;
}

}  // namespace

Result<FaceTemplate> normalize_template(const FaceTemplate& values) {
  float sum = 0;
  for (float v : values) sum += v * v;
  const float norm = std::sqrt(sum);
  if (!(norm > std::numeric_limits<float>::epsilon()) || !std::isfinite(norm)) return fail(kInvalidFeatureText);
  FaceTemplate out{};
  for (std::size_t i = 0; i < kTemplateValues; ++i) out[i] = values[i] / norm;
  return out;
}

float template_dot(const FaceTemplate& a, const FaceTemplate& b) {
  float sum = -0.0f;
  for (std::size_t i = 0; i < kTemplateValues; ++i) sum += a[i] * b[i];
  return sum;
}

Result<std::vector<FaceTemplate>> decode_identity_profile(std::string_view payload) {
  const std::size_t size = payload.size();
  if (size < 9 || payload.substr(0, 8) != kMagic) return fail(kProfileIncompatibleText);
  std::size_t start = 0;
  std::size_t count = 0;
  const auto version = static_cast<unsigned char>(payload[8]);
  if (version == 1) {
    if (size != kVersion1Size) return fail(kProfileCorruptText);
    start = 9;
    count = 1;
  } else if (version == 2 && size >= 13) {
    const std::uint32_t n = read_u32(payload, 9);
    if (n < 1 || n > kMaxTemplates || size != 13 + kTemplateBytes * n) return fail(kProfileCorruptText);
    start = 13;
    count = n;
  } else {
    return fail(kProfileIncompatibleText);
  }
  std::vector<FaceTemplate> templates;
  for (std::size_t i = 0; i < count; ++i) {
    auto normal = normalize_template(read_template(payload, start + i * kTemplateBytes));
    if (!normal) return std::unexpected(normal.error());
    templates.push_back(*normal);
  }
  return templates;
}

Result<std::string> encode_identity_profile(const std::vector<FaceTemplate>& templates) {
  if (templates.empty() || templates.size() > kMaxTemplates) return fail(kTemplateCountText);
  std::string out(kMagic);
  out.push_back(static_cast<char>(2));
  append_u32(out, static_cast<std::uint32_t>(templates.size()));
  for (const FaceTemplate& t : templates) {
    auto normal = normalize_template(t);
    if (!normal) {
      std::fill(out.begin(), out.end(), '\0');
      return std::unexpected(normal.error());
    }
    for (float v : *normal) append_u32(out, std::bit_cast<std::uint32_t>(v));
  }
  return out;
}

}  // namespace vurn::platform::face
