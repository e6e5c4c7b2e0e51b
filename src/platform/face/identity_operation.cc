#include "platform/face/identity_operation.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <variant>

#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "platform/camera/camera_worker.h"
#include "platform/camera/selection.h"
#include "platform/log/log.h"

namespace vurn::platform::face {
namespace {

constexpr std::size_t kMinimumUsable = 3;
constexpr float kConsistency = 0.7f;
constexpr float kMatch = 0.48f;
constexpr std::int32_t kErrorBufferSize = 1024;

constexpr const char* kGuidanceText =
    "请先检查预览。可用日常坐姿录入，低位摄像头无需搬到正前方；如果五官太暗或未完整入镜，请补光或微调角度";

// An outcome without counters.
IdentityOutcome bare(std::string outcome, std::string detail, bool enrolled) {
  IdentityOutcome out;
  out.outcome = std::move(outcome);
  out.detail = std::move(detail);
  out.enrolled = enrolled;
  return out;
}

struct Counts {
  std::uint64_t captured = 0;
  std::uint64_t detected = 0;
  std::uint64_t usable = 0;
  std::uint64_t enhanced = 0;
};

IdentityOutcome counted(std::string outcome, std::string detail, bool enrolled, const Counts& c) {
  IdentityOutcome out = bare(std::move(outcome), std::move(detail), enrolled);
  out.captured_frames = c.captured;
  out.detected_frames = c.detected;
  out.usable_frames = c.usable;
  out.enhanced_frames = c.enhanced;
  return out;
}

std::string summary_of(const Counts& c) {
  return "已采集 " + std::to_string(c.captured) + " 帧，" + std::to_string(c.detected) + " 帧检测到人脸，" +
         std::to_string(c.usable) + " 帧可用于比对";
}

// The operation after the lock was taken: an outcome or an error.
Result<IdentityOutcome> operate(std::string_view operation, const std::filesystem::path& resources,
                                const std::string& camera_id, OwnerIdentity& identity, FaceEmbedder& embedder) {
  auto owner = identity.owner_templates();
  if (!owner) return std::unexpected(owner.error());
  const std::vector<FaceTemplate> templates = *owner ? **owner : std::vector<FaceTemplate>();
  const bool enrolled = !templates.empty();
  if (operation == "verify" && !enrolled) return bare("unenrolled", kUnenrolledDetail, false);
  if (operation == "enroll_add" && !enrolled) return fail(kEnrollFirstText);
  if (operation == "enroll_add" && templates.size() >= kMaxTemplates) return fail(kFullProfileText);
  if (operation == "enroll" && enrolled) return fail(kProfileExistsText);

  auto detector = face_model_path(resources, kDetectorModel);
  if (!detector) return std::unexpected(detector.error());
  auto recognizer = face_model_path(resources, kRecognizerModel);
  if (!recognizer) return std::unexpected(recognizer.error());

  auto selected = camera::resolve_camera_selection(camera_id);
  if (!selected) return bare("unavailable", selected.error().message(), enrolled);
  if (auto valid = camera::validate_camera_id(*selected); !valid) {
    return bare("unavailable", valid.error().message(), enrolled);
  }
  camera::CameraReply reply = camera::camera_request(camera::CameraKind::capture, *selected);
  if (auto* error = std::get_if<camera::CameraError>(&reply)) return bare("unavailable", error->message, enrolled);
  auto* burst = std::get_if<camera::FrameBurst>(&reply);
  if (burst == nullptr) return bare("unavailable", camera::kUnexpectedReplyText, enrolled);

  Counts counts;
  counts.captured = burst->frame_count;
  std::vector<FaceTemplate> samples;
  std::optional<std::uint64_t> last_usable;
  std::optional<std::string_view> last_quality;
  const std::size_t stride = static_cast<std::size_t>(burst->width) * burst->height * 4;
  std::array<float, kTemplateValues> embedding{};
  std::array<char, kErrorBufferSize> error{};
  for (std::uint32_t i = 0; i < burst->frame_count; ++i) {
    embedding.fill(0);
    error.fill(0);
    FaceSample sample{};
    const std::int32_t result =
        embedder.embed(burst->pixels.data() + stride * i, static_cast<std::int32_t>(burst->width),
                       static_cast<std::int32_t>(burst->height), detector->c_str(), recognizer->c_str(),
                       embedding.data(), &sample, error.data(), kErrorBufferSize);
    if (sample.face_count > 0) ++counts.detected;
    if (sample.enhanced > 0) ++counts.enhanced;
    if (result == 0) {
      auto normal = mean_template({embedding});
      if (!normal) return std::unexpected(normal.error());
      samples.push_back(*normal);
      ++counts.usable;
      last_usable = i;
    } else if (result == 1) {
      continue;
    } else if (result == 2) {
      return bare("multiple", kMultipleDetail, enrolled);
    } else if (result == 3) {
      last_quality = quality_message(std::string_view(error.data()));
    } else {
      // The native text may carry paths or model details: never shown or logged.
      platform::log(LogLevel::warn, kFaceLogTarget, "FACE_MODEL_FAILED details=redacted");
      return bare("unavailable", kModelFailedDetail, enrolled);
    }
  }

  const std::string summary = summary_of(counts);
  if (samples.size() < kMinimumUsable) {
    const std::string_view message = last_quality ? *last_quality : std::string_view(kGuidanceText);
    return counted(counts.detected > 0 ? "unavailable" : "absent",
                   summary + "，至少需要 3 帧。" + std::string(message) + "。", enrolled, counts);
  }
  if (counts.captured < 3 || *last_usable + 2 < counts.captured) {
    return counted("unavailable", summary + "，但最后的画面未检测到可用人脸，请保持当前姿势直到采样结束。",
                   enrolled, counts);
  }
  auto mean = mean_template(samples);
  if (!mean) return std::unexpected(mean.error());
  for (const FaceTemplate& s : samples) {
    if (!(template_dot(s, *mean) >= kConsistency)) {
      return counted("unavailable",
                     summary + "，但样本差异较大。每次保持一个角度，左右或仰拍角度请分次补充。", enrolled,
                     counts);
    }
  }
  if (operation != "enroll") {
    if (!faces_match(samples, templates)) {
      return counted("stranger",
                     summary + "，但未能稳定匹配本人。补充角度时请从已有角度逐步调整；身份匹配标准不会自动降低。",
                     enrolled, counts);
    }
    if (operation == "verify") return counted("owner", summary + "，身份核验通过。", enrolled, counts);
  }
  std::vector<FaceTemplate> updated = operation == "enroll" ? std::vector<FaceTemplate>() : templates;
  updated.push_back(*mean);
  auto payload = encode_identity_profile(updated);
  if (!payload) return std::unexpected(payload.error());
  auto saved = identity.save_identity_profile(*payload);
  std::fill(payload->begin(), payload->end(), '\0');
  if (!saved) return std::unexpected(saved.error());
  const std::size_t count = updated.size();
  if (auto cached = identity.set_cached_templates(std::move(updated)); !cached) return std::unexpected(cached.error());
  return counted(operation == "enroll" ? "enrolled" : "updated",
                 summary + "。身份样本已保存，当前共 " + std::to_string(count) + " 组角度；未保存照片。", true, counts);
}

}  // namespace

std::string IdentityOutcome::serialize() const { return domain::json::to_text(*this); }

Result<std::string> face_model_path(const std::filesystem::path& resources, std::string_view name) {
  const std::filesystem::path path = resources / "models" / std::string(name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return fail("缺少人脸模型文件：" + std::string(name));
  std::string text = domain::text::to_valid_utf8(path.native());
  if (text.find('\0') != std::string::npos) return fail(kModelPathText);
  return text;
}

Result<FaceTemplate> mean_template(const std::vector<FaceTemplate>& embeddings) {
  if (embeddings.empty()) return fail(kNoFeatureText);
  FaceTemplate sum{};
  for (const FaceTemplate& e : embeddings) {
    for (std::size_t i = 0; i < kTemplateValues; ++i) sum[i] += e[i];
  }
  return normalize_template(sum);
}

bool faces_match(const std::vector<FaceTemplate>& samples, const std::vector<FaceTemplate>& templates) {
  if (samples.size() < kMinimumUsable || templates.empty()) return false;
  for (const FaceTemplate& s : samples) {
    bool matched = false;
    for (const FaceTemplate& t : templates) {
      if (template_dot(s, t) >= kMatch) {  // NaN never matches
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

std::string_view quality_message(std::string_view reason) {
  if (reason == "too_dark") return "五官信息过暗或对比度过低，请适当补光";
  if (reason == "cropped_face") return "人脸未完整入镜，请调整坐姿，让额头到下巴都在画面中";
  if (reason == "extreme_pose") return "当前角度遮住了过多五官，请让双眼和鼻子保持可见";
  if (reason == "too_small") return "人脸在画面中太小，请稍微靠近摄像头";
  return "部分画面质量不足，请保持当前姿势后重试";
}

Result<IdentityOutcome> run_identity_operation(std::string_view operation, const std::filesystem::path& resources,
                                               const std::string& camera_id, OwnerIdentity& identity,
                                               FaceEmbedder& embedder) {
  const auto start = std::chrono::steady_clock::now();
  if (operation != "verify" && operation != "enroll" && operation != "enroll_add") return fail(kUnknownOperationText);
  auto lock = identity.operation_lock().try_lock();
  if (!lock || !*lock) return fail(kOperationBusyText);
  auto outcome = operate(operation, resources, camera_id, identity, embedder);
  if (!outcome) return outcome;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  outcome->elapsed_ms =
      elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  auto owner = identity.owner_templates();
  outcome->profile_count = owner && *owner ? (*owner)->size() : 0;
  return outcome;
}

Result<IdentityOutcome> run_identity_task(std::string_view operation, const std::filesystem::path& resources,
                                          const std::string& camera_id, OwnerIdentity& identity,
                                          FaceEmbedder& embedder,
                                          const std::shared_ptr<std::atomic<bool>>& still_wanted) {
  if (!still_wanted || !still_wanted->load()) return fail(kAutomaticCancelledText);
  return run_identity_operation(operation, resources, camera_id, identity, embedder);
}

}  // namespace vurn::platform::face
