#pragma once
// The owner identity profile's payload: "VURNFACE", a version byte and the
// face templates (128 little-endian floats each). Version 2 (1 to 5
// templates) is written; version 1 (one template, 521 bytes) is read too.
// Every template is normalised again when decoded and when encoded.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::platform::face {

inline constexpr std::size_t kTemplateValues = 128;
inline constexpr std::size_t kMaxTemplates = 5;
using FaceTemplate = std::array<float, kTemplateValues>;

inline constexpr const char* kProfileIncompatibleText = "身份档案格式不兼容，请移除后重新录入";
inline constexpr const char* kProfileCorruptText = "身份档案数据异常，请重新录入";
inline constexpr const char* kInvalidFeatureText = "人脸特征无效，请重新录入";
inline constexpr const char* kTemplateCountText = "身份角度样本数量无效";

// Divides by the Euclidean norm (summed in floats from index 0); refuses a
// norm not above the float epsilon or not finite.
Result<FaceTemplate> normalize_template(const FaceTemplate& values);

// Dot product summed in floats from index 0, starting at negative zero.
float template_dot(const FaceTemplate& a, const FaceTemplate& b);

Result<std::vector<FaceTemplate>> decode_identity_profile(std::string_view payload);
Result<std::string> encode_identity_profile(const std::vector<FaceTemplate>& templates);

}  // namespace vurn::platform::face
