#pragma once
// The face identity operations "verify", "enroll" and "enroll_add": one
// camera burst, every frame through the face entry, then a match against
// the owner's templates or a new template saved to the profile. Blocking:
// run on a blocking thread; one operation at a time per OwnerIdentity.
//
//   NativeFaceEmbedder embedder;
//   auto outcome = run_identity_operation("verify", resources, "default", *identity, embedder);

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/json/record.h"
#include "platform/face/identity_profile.h"
#include "platform/face/owner_identity.h"
#include "platform/native/face.h"

namespace vurn::platform::face {

inline constexpr const char* kDetectorModel = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kRecognizerModel = "face_recognition_sface_2021dec.onnx";
inline constexpr std::string_view kFaceLogTarget = "vurn_desktop_lib::platform::face";

inline constexpr const char* kUnknownOperationText = "未知的身份操作";
inline constexpr const char* kOperationBusyText = "身份操作正在进行，请稍后";
inline constexpr const char* kEnrollFirstText = "请先录入本人身份，再补充角度";
inline constexpr const char* kFullProfileText = "已保存 5 组角度样本，暂不再添加；如需重建档案，请移除后重新录入";
inline constexpr const char* kProfileExistsText = "已存在身份档案，请先移除后再重新录入";
inline constexpr const char* kNoFeatureText = "未获取到人脸特征，请检查摄像头画面";
inline constexpr const char* kModelPathText = "人脸模型路径无效";
inline constexpr const char* kAutomaticCancelledText = "自动核验已取消";
inline constexpr const char* kUnenrolledDetail = "请先录入本人身份，再进行核验";
inline constexpr const char* kMultipleDetail = "采样中检测到多个人脸，请确保只有你一人在镜头前后重试";
inline constexpr const char* kModelFailedDetail = "人脸模型处理失败，请检查模型文件后重试";

// The result of one identity operation.
struct IdentityOutcome {
  std::string outcome;  // "owner", "stranger", "enrolled", "updated", "absent", "multiple", "unavailable", "unenrolled"
  std::string detail;
  bool enrolled = false;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t captured_frames = 0;
  std::uint64_t detected_frames = 0;
  std::uint64_t usable_frames = 0;
  std::uint64_t enhanced_frames = 0;
  std::uint64_t profile_count = 0;

  // "owner", "enrolled" and "updated" confirm the owner.
  bool confirming() const { return outcome == "owner" || outcome == "enrolled" || outcome == "updated"; }
  // The nine keys in order.
  std::string serialize() const;
  friend bool operator==(const IdentityOutcome&, const IdentityOutcome&) = default;
};

// The face entry an operation calls for every frame (vurn_win_face_embed's
// arguments and result).
class FaceEmbedder {
 public:
  virtual ~FaceEmbedder() = default;
  virtual std::int32_t embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                             const char* detector_path, const char* recognizer_path, float* embedding,
                             FaceSample* sample, char* error, std::int32_t error_size) = 0;
};

// The native face entry.
class NativeFaceEmbedder final : public FaceEmbedder {
 public:
  std::int32_t embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, const char* detector_path,
                     const char* recognizer_path, float* embedding, FaceSample* sample, char* error,
                     std::int32_t error_size) override {
    return vurn_win_face_embed(pixels, width, height, detector_path, recognizer_path, embedding, sample, error,
                               error_size);
  }
};

// `resources`/models/`name`, a regular file (links followed).
Result<std::string> face_model_path(const std::filesystem::path& resources, std::string_view name);
// The normalised sum of the embeddings.
Result<FaceTemplate> mean_template(const std::vector<FaceTemplate>& embeddings);
// Every sample (at least 3) has a dot product of at least 0.48 with some template.
bool faces_match(const std::vector<FaceTemplate>& samples, const std::vector<FaceTemplate>& templates);
// The quality message of a reason code.
std::string_view quality_message(std::string_view reason);

Result<IdentityOutcome> run_identity_operation(std::string_view operation, const std::filesystem::path& resources,
                                               const std::string& camera, OwnerIdentity& identity,
                                               FaceEmbedder& embedder);

// The blocking task: "自动核验已取消" without touching the camera when
// `still_wanted` is already cleared, else the operation.
Result<IdentityOutcome> run_identity_task(std::string_view operation, const std::filesystem::path& resources,
                                          const std::string& camera, OwnerIdentity& identity,
                                          FaceEmbedder& embedder,
                                          const std::shared_ptr<std::atomic<bool>>& still_wanted);

}  // namespace vurn::platform::face

template <>
struct vurn::domain::json::Record<vurn::platform::face::IdentityOutcome> : RecordDefaults {
  using T = vurn::platform::face::IdentityOutcome;
  static constexpr std::string_view name = "IdentityOutcome";
  static constexpr auto fields = std::tuple{
      field("outcome", &T::outcome),
      field("detail", &T::detail),
      field("enrolled", &T::enrolled),
      field("elapsed_ms", &T::elapsed_ms),
      field("captured_frames", &T::captured_frames),
      field("detected_frames", &T::detected_frames),
      field("usable_frames", &T::usable_frames),
      field("enhanced_frames", &T::enhanced_frames),
      field("profile_count", &T::profile_count),
  };
};
