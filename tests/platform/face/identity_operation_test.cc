/*
 * Runs whole identity operations, from camera frames to the outcome shown to the user. A scripted
 * camera session delivers one picture over and over, and ScriptedEmbedder decides what each frame
 * is said to contain, so a test describes a burst of eight frames as a list of steps.
 * OwnerIdentity is the real one, with its profile and keys in a temporary folder. SetUp has to
 * reset the script, name the camera and create the model files before an operation can run. The
 * last tests check the JSON form, the matching rules and the model path on their own.
 */
#include "platform/face/identity_operation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/face/face_analysis.h"
#include "support/camera_session.h"
#include "support/image_sequence_source.h"
#include "support/temp_dir.h"

namespace vurn::platform::face {
namespace {

// A unit vector whose dot product with axis(0) is the given cosine: 0.48 gives about (0.48, 0.877,
// 0, ...). The cosine has to stay within -1 and 1, or the square root is not a number.
FaceTemplate at_angle(double cosine) {
  FaceTemplate t{};
  t[0] = static_cast<float>(cosine);
  t[1] = static_cast<float>(std::sqrt(1 - cosine * cosine));
  return t;
}

// Unit vectors on different axes have dot product 0 and on the same axis 1, so a test can choose a
// clear match or a clear mismatch.
FaceTemplate axis(int i) {
  FaceTemplate t{};
  t[i] = 1;
  return t;
}

// One scripted frame: the result, the embedding of a usable face, the
// reason code of a rejected one.
struct Step {
  // The codes used here are 0 for a usable face, 1 for no face, 2 for two faces, 3 for a face
  // rejected with a reason, and -1 for a failure of the model.
  int result = 1;
  FaceTemplate embedding{};
  std::string reason;
  float enhanced = 0;
};

Step usable(const FaceTemplate& t, float enhanced = 0) { return {0, t, "", enhanced}; }
Step none() { return {1, {}, "", 0}; }

// Takes the place of the networks: call number n answers with step n, and calls past the end of
// the list report no face. Assigning a new ScriptedEmbedder between two runs clears the steps, the
// call count and the recorded frames together.
class ScriptedEmbedder final : public FaceEmbedder {
 public:
  std::int32_t embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, const char*, const char*,
                     float* embedding, FaceSample* sample, char* error, std::int32_t error_size) override {
    ++calls;
    widths.push_back(width);
    first_bytes.push_back(pixels[0]);
    (void)height;
    // calls has already been raised, so the first call reads steps[0].
    const Step step = calls <= static_cast<int>(steps.size()) ? steps[calls - 1] : none();
    if (step.result == 0 || step.result == 3) sample->face_count = 1;
    if (step.result == 2) sample->face_count = 2;
    sample->enhanced = step.enhanced;
    // The embedding is written only for a usable face and the text only for a rejection or a
    // failure, so an operation that reads either one in another case gets nothing from the script.
    if (step.result == 0) std::copy(step.embedding.begin(), step.embedding.end(), embedding);
    if (step.result == 3 || step.result == -1) copy_error_text(error, error_size, step.reason);
    return step.result;
  }
  std::vector<Step> steps;
  int calls = 0;
  std::vector<int> widths;
  std::vector<int> first_bytes;
};

// Frames come from the real camera worker with the picture source.
class IdentityOperationTest : public ::testing::Test {
 protected:
  // The session and the picture are shared by all tests; the state that a test changes is set
  // again in SetUp.
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing::camera_session_ready());
    script_ = testing::process_camera_script();
    pictures_ = new testing::TempDir();
    picture_ = testing::write_picture((pictures_->path() / "face.png").string(), 64, 48, 3);
  }
  static void TearDownTestSuite() { delete pictures_; }

  void SetUp() override {
    // script_ is still null if SetUpTestSuite stopped at its assertion.
    ASSERT_TRUE(script_ != nullptr);
    script_->reset();
    {
      // The script is shared with the camera worker, so it is changed and read under its lock.
      std::lock_guard guard(script_->lock);
      script_->devices = {{"picture-source-0", "Picture source"}};
      script_->pictures = {picture_};
    }
    ::setenv("XDG_DATA_HOME", (dir_.path() / "local").c_str(), 1);
    // The operation wants both model files to exist, but the scripted embedder ignores their
    // paths, so any content will do.
    std::filesystem::create_directories(dir_.path() / "resources" / "models");
    for (const char* name : {kDetectorModel, kRecognizerModel}) {
      std::ofstream(dir_.path() / "resources" / "models" / name) << "model";
    }
    identity_ = std::make_unique<OwnerIdentity>((dir_.path() / "data").string(),
                                                DataProtection((dir_.path() / "keys").string()));
  }

  // Replaces the whole profile through the real encode and save path, so it accepts one to five
  // templates. The reload reads the file back, so the next operation sees these templates whatever
  // was cached before. An assertion that fails here leaves only this helper, not the test that
  // called it.
  void enrol(const std::vector<FaceTemplate>& templates) {
    auto payload = encode_identity_profile(templates);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(identity_->save_identity_profile(*payload));
    ASSERT_TRUE(identity_->reload_owner_templates());
  }

  Result<IdentityOutcome> run(std::string_view operation) {
    return run_identity_operation(operation, dir_.path() / "resources", "default", *identity_, embedder_);
  }

  int opens() {
    std::lock_guard guard(script_->lock);
    return script_->opens;
  }

  // Captured, detected, usable and enhanced frames, in that order, as in "8/8/8/8".
  static std::string counts(const IdentityOutcome& o) {
    return std::to_string(o.captured_frames) + "/" + std::to_string(o.detected_frames) + "/" +
           std::to_string(o.usable_frames) + "/" + std::to_string(o.enhanced_frames);
  }

  static std::shared_ptr<testing::CameraScript> script_;
  static testing::TempDir* pictures_;
  static std::string picture_;
  // Declared before identity_, so the folder is destroyed after the object that keeps its files
  // there.
  testing::TempDir dir_;
  std::unique_ptr<OwnerIdentity> identity_;
  ScriptedEmbedder embedder_;
};
std::shared_ptr<testing::CameraScript> IdentityOperationTest::script_;
testing::TempDir* IdentityOperationTest::pictures_ = nullptr;
std::string IdentityOperationTest::picture_;

// Names are case-sensitive, and a busy lock is reported at once instead of waited for. The
// embedder is not called in any of the three runs.
TEST_F(IdentityOperationTest, NamesAndTheBusyLockAreCheckedFirst) {
  EXPECT_EQ(run("Verify").error().message(), kUnknownOperationText);
  EXPECT_EQ(run("").error().message(), kUnknownOperationText);
  {
    auto held = identity_->operation_lock().try_lock();
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(run("verify").error().message(), kOperationBusyText);
  }
  EXPECT_EQ(embedder_.calls, 0);
}

// The same call is made with the flag cleared and then set. The first ends with the cancelled text
// and no camera opened; the second shows that nothing but the flag held it back.
TEST_F(IdentityOperationTest, AClearedStillWantedFlagEndsTheTaskBeforeTheCamera) {
  enrol({axis(0)});
  auto wanted = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = run_identity_task("verify", dir_.path() / "resources", "default", *identity_, embedder_, wanted);
  EXPECT_EQ(cancelled.error().message(), kAutomaticCancelledText);
  EXPECT_EQ(opens(), 0);
  wanted->store(true);
  embedder_.steps = std::vector<Step>(8, usable(axis(0)));
  auto ran = run_identity_task("verify", dir_.path() / "resources", "default", *identity_, embedder_, wanted);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->outcome, "owner");
}

// Verifying without a profile is an ordinary outcome with zero counters, while adding to a missing
// or full profile, or enrolling over an existing one, is an error. Five templates are the most a
// profile holds. The missing model is tested last because the file is removed for it.
TEST_F(IdentityOperationTest, PreconditionsNeedNoCamera) {
  auto unenrolled = run("verify");
  ASSERT_TRUE(unenrolled);
  EXPECT_EQ(unenrolled->outcome, "unenrolled");
  EXPECT_EQ(unenrolled->detail, kUnenrolledDetail);
  EXPECT_FALSE(unenrolled->enrolled);
  EXPECT_EQ(counts(*unenrolled), "0/0/0/0");
  EXPECT_EQ(run("enroll_add").error().message(), kEnrollFirstText);
  enrol({axis(0), axis(1), axis(2), axis(3), axis(4)});
  EXPECT_EQ(run("enroll_add").error().message(), kFullProfileText);
  EXPECT_EQ(run("enroll").error().message(), kProfileExistsText);
  EXPECT_EQ(opens(), 0);
  EXPECT_EQ(embedder_.calls, 0);
  std::filesystem::remove(dir_.path() / "resources" / "models" / kRecognizerModel);
  EXPECT_EQ(run("verify").error().message(), std::string("缺少人脸模型文件：") + kRecognizerModel);
}

// Six usable frames followed by two without a face are refused, because neither of the last two is
// usable. In the second run only frames 1, 2 and 7 are usable, which is the minimum of three with
// one of them among the last two, and that is enough.
TEST_F(IdentityOperationTest, TheLastTwoFramesDecideWhetherTheBurstIsRecent) {
  enrol({axis(0)});
  const Step u = usable(axis(0));
  embedder_.steps = {u, u, u, u, u, u, none(), none()};
  auto stale = run("verify");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->outcome, "unavailable");
  EXPECT_EQ(stale->detail,
            "已采集 8 帧，6 帧检测到人脸，6 帧可用于比对，但最后的画面未检测到可用人脸，请保持当前姿势直到采样结束。");
  // Eight entries of 64 show that each captured frame reached the embedder at the width of the
  // picture.
  EXPECT_EQ(embedder_.widths, std::vector<int>(8, 64));

  embedder_ = ScriptedEmbedder();
  embedder_.steps = {u, u, none(), none(), none(), none(), u, none()};
  auto recent = run("verify");
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->outcome, "owner");
  EXPECT_EQ(recent->detail, "已采集 8 帧，3 帧检测到人脸，3 帧可用于比对，身份核验通过。");
  EXPECT_TRUE(recent->enrolled);
  EXPECT_EQ(recent->profile_count, 1u);
}

// The script ends after five steps, so frames 6 to 8 have no face: 2 usable and 3 rejected make 5
// detected. Those empty frames do not erase the reason remembered from the rejected ones. With no
// face in any frame the outcome is "absent" instead of "unavailable".
TEST_F(IdentityOperationTest, TooFewUsableFramesNameTheLastQualityProblem) {
  enrol({axis(0)});
  const Step small{3, {}, "too_small", 0};
  embedder_.steps = {usable(axis(0)), small, usable(axis(0)), small, small};
  auto few = run("verify");
  ASSERT_TRUE(few);
  EXPECT_EQ(few->outcome, "unavailable");
  EXPECT_EQ(few->detail, "已采集 8 帧，5 帧检测到人脸，2 帧可用于比对，至少需要 3 帧。人脸在画面中太小，请稍微靠近摄像头。");

  embedder_ = ScriptedEmbedder();
  auto absent = run("verify");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->outcome, "absent");
  EXPECT_EQ(absent->detail,
            "已采集 8 帧，0 帧检测到人脸，0 帧可用于比对，至少需要 3 帧。请先检查预览。可用日常坐姿录入，低位摄像头无需搬到正前方；"
            "如果五官太暗或未完整入镜，请补光或微调角度。");
}

// The third frame shows two faces and the fourth is never analysed. The counters read zero
// although two usable frames came before.
TEST_F(IdentityOperationTest, TwoFacesOrAModelFailureEndTheBurstWithoutCounters) {
  enrol({axis(0)});
  embedder_.steps = {usable(axis(0)), usable(axis(0)), {2, {}, "", 0}, usable(axis(0))};
  auto multiple = run("verify");
  ASSERT_TRUE(multiple);
  EXPECT_EQ(multiple->outcome, "multiple");
  EXPECT_EQ(multiple->detail, kMultipleDetail);
  EXPECT_EQ(counts(*multiple), "0/0/0/0");
  EXPECT_EQ(embedder_.calls, 3);

  embedder_ = ScriptedEmbedder();
  // The embedder's own text, path included, must not reach the user; the detail is a fixed text.
  embedder_.steps = {{-1, {}, "/secret/path: OpenCV error", 0}};
  auto failed = run("verify");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, "unavailable");
  EXPECT_EQ(failed->detail, kModelFailedDetail);
  EXPECT_EQ(counts(*failed), "0/0/0/0");
}

// A sample whose dot product with the normalised sum of seven unit samples
// along axis 0 and itself is `target`.
FaceTemplate outlier(double target) {
  // Bisection works because the dot product rises steadily with c, from -1 at c = -1 to 1 at c =
  // 1. Sixty halvings go beyond the precision of a double, and a target of 0.69 ends near c =
  // 0.611.
  double low = -1;
  double high = 1;
  for (int i = 0; i < 60; ++i) {
    const double c = (low + high) / 2;
    // The sum is (7 + c, s) with s * s = 1 - c * c. Its dot product with the sample (c, s) is 7c +
    // 1, and its squared length is 50 + 14c.
    const double dot = (7 * c + 1) / std::sqrt(50 + 14 * c);
    (dot < target ? low : high) = c;
  }
  return at_angle(low);
}

// The seven equal samples stay at about 0.995 from the mean direction, so the single sample at
// 0.69 is what spoils the burst. The identity file must not exist afterwards.
TEST_F(IdentityOperationTest, InconsistentSamplesSaveNothing) {
  const Step u = usable(axis(0));
  embedder_.steps = {u, u, u, usable(outlier(0.69)), u, u, u, u};
  auto spread = run("enroll");
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->outcome, "unavailable");
  EXPECT_EQ(spread->detail,
            "已采集 8 帧，8 帧检测到人脸，8 帧可用于比对，但样本差异较大。每次保持一个角度，左右或仰拍角度请分次补充。");
  EXPECT_FALSE(spread->enrolled);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / kIdentityFile));
}

// The first template is at a right angle to every sample, so the match has to come from the
// second: one matching template is enough. All eight samples are equal, which leaves the distance
// to the owner as the only thing that differs between 0.48 and 0.47.
TEST_F(IdentityOperationTest, EverySampleMustReach048AgainstSomeTemplate) {
  enrol({axis(5), axis(0)});
  const Step near = usable(at_angle(0.48));
  embedder_.steps = {near, near, near, near, near, near, near, near};
  auto owner = run("verify");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->outcome, "owner");

  embedder_ = ScriptedEmbedder();
  const Step far = usable(at_angle(0.47));
  embedder_.steps = {far, far, far, far, far, far, far, far};
  auto stranger = run("verify");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->outcome, "stranger");
  EXPECT_EQ(stranger->detail,
            "已采集 8 帧，8 帧检测到人脸，8 帧可用于比对，但未能稳定匹配本人。补充角度时请从已有角度逐步调整；身份匹配标准不会自动降低。");
}

// Eight equal samples have that same vector as their mean, so the stored template can be compared
// exactly.
TEST_F(IdentityOperationTest, EnrolmentsSaveTheMeanTemplate) {
  const Step u = usable(axis(7), 1);
  embedder_.steps = {u, u, u, u, u, u, u, u};
  auto enrolled = run("enroll");
  ASSERT_TRUE(enrolled);
  EXPECT_EQ(enrolled->outcome, "enrolled");
  EXPECT_EQ(enrolled->detail, "已采集 8 帧，8 帧检测到人脸，8 帧可用于比对。身份样本已保存，当前共 1 组角度；未保存照片。");
  EXPECT_EQ(counts(*enrolled), "8/8/8/8");
  EXPECT_EQ(enrolled->profile_count, 1u);

  // This replaces the profile just enrolled. axis(7) is among the four templates, so the new
  // samples match the owner; the mean is then appended as the fifth although it equals the fourth.
  enrol({axis(0), axis(1), axis(2), axis(7)});
  embedder_ = ScriptedEmbedder();
  embedder_.steps = {u, u, u, u, u, u, u, u};
  auto updated = run("enroll_add");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->outcome, "updated");
  EXPECT_EQ(updated->detail, "已采集 8 帧，8 帧检测到人脸，8 帧可用于比对。身份样本已保存，当前共 5 组角度；未保存照片。");
  EXPECT_EQ(updated->profile_count, 5u);
  auto stored = identity_->load_identity_profile();
  ASSERT_TRUE(stored && *stored);
  ASSERT_EQ((*stored)->size(), 5u);
  EXPECT_EQ((**stored)[4], axis(7));
}

// The whole text is compared, so a changed order, a renamed key or an added space fails here.
TEST_F(IdentityOperationTest, TheJsonFormHasItsNineKeysInOrder) {
  IdentityOutcome o;
  o.outcome = "owner";
  o.detail = "d";
  o.enrolled = true;
  o.elapsed_ms = 5;
  o.captured_frames = 8;
  o.detected_frames = 7;
  o.usable_frames = 6;
  o.enhanced_frames = 1;
  o.profile_count = 2;
  EXPECT_EQ(o.serialize(),
            R"({"outcome":"owner","detail":"d","enrolled":true,"elapsed_ms":5,"captured_frames":8,)"
            R"("detected_frames":7,"usable_frames":6,"enhanced_frames":1,"profile_count":2})");
}

// Opposite vectors cancel to a zero sum, which has no direction to normalise. Matching needs at
// least three samples and one template. A sample that is not a number must count as no match,
// which a check written only as "less than the limit" would miss. The order of samples and
// templates does not matter.
TEST(FaceMatchTest, MeanAndMatchRules) {
  EXPECT_EQ(mean_template({}).error().message(), kNoFeatureText);
  EXPECT_EQ(mean_template({axis(0), at_angle(-1)}).error().message(), kInvalidFeatureText);
  EXPECT_FALSE(faces_match({axis(0), axis(0)}, {axis(0)}));
  EXPECT_FALSE(faces_match({axis(0), axis(0), axis(0)}, {}));
  FaceTemplate nan{};
  nan[0] = std::nanf("");
  EXPECT_FALSE(faces_match({axis(0), axis(0), nan}, {axis(0)}));
  EXPECT_TRUE(faces_match({axis(0), axis(1), axis(0)}, {axis(1), axis(0)}));
}

// A link to a regular file is accepted and its own path is returned, not that of its target. A
// folder and a link to nothing are treated as missing.
TEST(FaceModelPathTest, AModelMustBeARegularFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "models" / "dir.onnx");
  EXPECT_EQ(face_model_path(dir.path(), "dir.onnx").error().message(), "缺少人脸模型文件：dir.onnx");
  std::ofstream(dir.path() / "models" / "real.onnx") << "x";
  std::filesystem::create_symlink(dir.path() / "models" / "real.onnx", dir.path() / "models" / "link.onnx");
  std::filesystem::create_symlink(dir.path() / "models" / "gone.onnx", dir.path() / "models" / "dangling.onnx");
  EXPECT_EQ(face_model_path(dir.path(), "link.onnx"), (dir.path() / "models" / "link.onnx").string());
  EXPECT_FALSE(face_model_path(dir.path(), "dangling.onnx"));
}

}  // namespace
}  // namespace vurn::platform::face
