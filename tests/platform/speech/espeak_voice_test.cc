#include "platform/speech/espeak_voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/wav.h"
#include "support/temp_dir.h"

namespace vurn::platform::speech {
namespace {

TEST(ChooseVoice, PrefersTheExactTagThenAnyOfTheLanguage) {
  const std::vector<VoiceEntry> full = {
      {"gmw/en", {"en-gb", "en"}},
      {"mb/mb-en1", {"en-us"}},  // MBROLA: needs data of its own
      {"gmw/en-US", {"en-us", "en"}},
      {"mb/mb-cn1", {"cmn"}},
      {"sit/cmn-Latn-pinyin", {"cmn-latn-pinyin", "zh-cmn", "zh"}},
      {"sit/yue", {"yue", "zh-yue", "zh"}},
      {"sit/cmn", {"cmn", "zh-cmn", "zh"}},
  };
  struct Case {
    std::vector<VoiceEntry> voices;
    bool english;
    std::optional<std::string> expected;
  } cases[] = {
      {full, true, "gmw/en-US"},
      {full, false, "sit/cmn"},
      {{{"gmw/en", {"EN-GB"}}}, true, "gmw/en"},  // only British English
      {{{"x/en", {"en"}}}, true, "x/en"},
      {{{"x/eng", {"eng"}}}, true, std::nullopt},
      {{{"gmw/en-US", {"EN-US"}}}, true, "gmw/en-US"},
      {{{"sit/yue", {"yue", "zh-yue"}}, {"sit/cmn-x", {"cmn-x"}}}, false, "sit/cmn-x"},
      {{{"sit/yue", {"yue", "zh-yue"}}}, false, "sit/yue"},
      {{{"gmw/en-US", {"en-us"}}}, false, std::nullopt},  // English voices only
      {{}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_voice(c.voices, c.english), c.expected)
        << (c.english ? "en " : "zh ") << c.voices.size();
  }
}

TEST(SynthesizeWav, SpeaksEnglishAndChineseAsWav) {
  std::vector<char> out(4 * 1024 * 1024);
  for (auto [text, english] : {std::pair{"The build finished.", true}, std::pair{"你好", false}}) {
    std::size_t n = synthesize_wav(text, english, out);
    ASSERT_GT(n, 22050u) << text;  // well over half a second of 16-bit samples
    auto pcm = audio::read_wav(std::string_view(out.data(), n));
    ASSERT_TRUE(pcm) << text;
    EXPECT_EQ(pcm->channels, 1);
    EXPECT_EQ(pcm->sample_rate, 22050u);
    EXPECT_EQ(pcm->frames() * 2 + audio::kWavHeaderBytes, n);
  }
}

TEST(SynthesizeWav, TooSmallABufferGivesNothing) {
  std::vector<char> out(2000);
  EXPECT_EQ(synthesize_wav("The build finished.", true, out), 0u);
  EXPECT_EQ(synthesize_wav("x", true, std::span<char>(out.data(), 43)), 0u);
}

TEST(SynthesizeWav, EmptyAndInvalidTextGiveAnEmptyWav) {
  std::vector<char> out(1024 * 1024);
  std::size_t empty = synthesize_wav("", true, out);
  std::size_t invalid = synthesize_wav("\xff\xfe speak me", true, out);
  EXPECT_GE(empty, audio::kWavHeaderBytes);
  EXPECT_EQ(invalid, empty);
}

namespace fs = std::filesystem;

// The folder "espeak-ng --version" names ("Data at: DIR").
fs::path system_voice_data() {
  std::string out;
  if (FILE* p = ::popen("espeak-ng --version", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  auto at = out.find("Data at: ");
  if (at == std::string::npos) return {};
  out = out.substr(at + 9);
  return out.substr(0, out.find_first_of("\r\n"));
}

std::vector<std::string> voice_files() {
  std::vector<std::string> out;
  for (const VoiceEntry& v : installed_voices()) out.push_back(v.identifier);
  return out;
}

// The engine on a copy of the voice data with one voice: a voice installed
// while it runs is listed (and so may be chosen) at once, and one removed is
// no longer listed. Runs in a process of its own (the engine starts once per
// process), whose exit code says which step failed.
int lists_the_voices_installed_now(const fs::path& system) {
  vurn::testing::TempDir dir;
  const fs::path data = dir.path() / "espeak-ng-data";
  const fs::path gmw = data / "lang" / "gmw";
  fs::create_directories(gmw);
  for (const auto& entry : fs::directory_iterator(system)) {
    auto name = entry.path().filename();
    if (name != "lang" && name != "voices") fs::create_symlink(entry.path(), data / name);
  }
  fs::copy_file(system / "lang" / "gmw" / "en", gmw / "en");
  // Folders changed long ago, as installed voice data is.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& folder : {data, data / "lang", gmw}) fs::last_write_time(folder, old);
  ::setenv("ESPEAK_DATA_PATH", data.c_str(), 1);

  using Files = std::vector<std::string>;
  std::vector<char> out(4 * 1024 * 1024);
  if (synthesize_wav("Her car is far.", true, out) <= audio::kWavHeaderBytes) return 2;
  if (voice_files() != Files{"gmw/en"}) return 3;
  fs::copy_file(system / "lang" / "gmw" / "en-US", gmw / "en-US");
  if (voice_files() != Files{"gmw/en", "gmw/en-US"}) return 4;
  fs::remove(gmw / "en-US");
  if (voice_files() != Files{"gmw/en"}) return 5;
  // A new folder of voices.
  fs::create_directories(data / "lang" / "sit");
  fs::copy_file(system / "lang" / "sit" / "cmn", data / "lang" / "sit" / "cmn");
  if (voice_files().size() != 2) return 6;
  return 0;
}

TEST(InstalledVoicesDeathTest, ListsTheVoicesInstalledNow) {
  const fs::path system = system_voice_data();
  ASSERT_TRUE(fs::exists(system / "lang" / "gmw" / "en-US") && fs::exists(system / "lang" / "sit" / "cmn")) << system;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(lists_the_voices_installed_now(system)), ::testing::ExitedWithCode(0), "");
}

// A listing or synthesis runs on a blocking thread, which can still be at it
// while the process exits (a service that stops right after its start):
// the exit frees nothing the thread is using.
TEST(InstalledVoicesDeathTest, AListingUnderWayAsTheProcessExitsFindsItsStateThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under the address sanitizer, a report on the listing thread must be out
  // before the exit ends the child: no leak check at the exit (it would wait
  // for the locks such a report holds) and no symbolizing (slow).
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> kept = options ? std::optional<std::string>(options) : std::nullopt;
  ::setenv("ASAN_OPTIONS", (kept ? *kept + ":" : std::string()).append("detect_leaks=0:symbolize=0").c_str(), 1);
  EXPECT_EXIT(
      {
        static std::atomic<int> listed{0};
        std::thread([] {
          for (;;) {
            (void)installed_voices();
            ++listed;
          }
        }).detach();
        while (listed.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  if (kept) {
    ::setenv("ASAN_OPTIONS", kept->c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
}

}  // namespace
}  // namespace vurn::platform::speech
