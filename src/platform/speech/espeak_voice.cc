#include "platform/speech/espeak_voice.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "domain/text/utf8.h"
#include "platform/audio/wav.h"
#include "platform/modules/system_library.h"

namespace vurn::platform::speech {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

template <class Match>
std::optional<std::string> first_voice(std::span<const VoiceEntry> voices, Match match) {
  for (const VoiceEntry& v : voices) {
    if (v.identifier.starts_with("mb/")) continue;
    for (const std::string& tag : v.languages) {
      if (match(tag)) return v.identifier;
    }
  }
  return std::nullopt;
}

// The engine's entries, from the library opened when the engine starts:
// a run that never speaks with the system voice does not map it.
struct Engine {
  decltype(&espeak_Initialize) initialize = nullptr;
  decltype(&espeak_Info) info = nullptr;
  decltype(&espeak_ListVoices) list_voices = nullptr;
  decltype(&espeak_SetVoiceByName) set_voice_by_name = nullptr;
  decltype(&espeak_SetSynthCallback) set_synth_callback = nullptr;
  decltype(&espeak_Synth) synth = nullptr;
};

bool open_engine(Engine& e) {
  SystemLibrary* library = open_system_library("libespeak-ng.so.1");
  return library != nullptr && resolve_symbol(library, "espeak_Initialize", e.initialize) &&
         resolve_symbol(library, "espeak_Info", e.info) &&
         resolve_symbol(library, "espeak_ListVoices", e.list_voices) &&
         resolve_symbol(library, "espeak_SetVoiceByName", e.set_voice_by_name) &&
         resolve_symbol(library, "espeak_SetSynthCallback", e.set_synth_callback) &&
         resolve_symbol(library, "espeak_Synth", e.synth);
}

// Each folder of the voice data and when it last changed (none while it
// is missing). Adding, removing or renaming a voice file changes its folder.
using FolderTimes = std::vector<std::pair<std::filesystem::path, std::optional<std::filesystem::file_time_type>>>;

std::optional<std::filesystem::file_time_type> changed_at(const std::filesystem::path& dir) {
  std::error_code ec;
  auto time = std::filesystem::last_write_time(dir, ec);
  if (ec) return std::nullopt;
  return time;
}

// The data folder itself and every folder under "voices" and "lang", where
// espeak-ng looks for voices.
FolderTimes voice_folder_times(const std::filesystem::path& data) {
  FolderTimes out;
  out.emplace_back(data, changed_at(data));
  for (const char* top : {"voices", "lang"}) {
    std::filesystem::path root = data / top;
    out.emplace_back(root, changed_at(root));
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind)) out.emplace_back(it->path(), changed_at(it->path()));
    }
  }
  return out;
}

// A folder changed within the last seconds may change again without its
// time moving (file times are coarse): such times are not kept.
bool settled(const FolderTimes& folders) {
  auto recent = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(2);
  return std::all_of(folders.begin(), folders.end(),
                     [&](const auto& folder) { return !folder.second || *folder.second < recent; });
}

bool unchanged(const FolderTimes& seen) {
  if (seen.empty()) return false;
  return std::all_of(seen.begin(), seen.end(),
                     [](const auto& folder) { return changed_at(folder.first) == folder.second; });
}

// The engine and everything it touches; espeak-ng keeps global state.
struct EngineState {
  std::mutex mutex;
  Engine engine;
  int rate = 0;                // 0: not started; -1: failed
  std::filesystem::path data;  // empty when the engine did not say
  // espeak-ng reads every voice file to list them, which takes
  // milliseconds: the list is kept until a folder of the voice data changes.
  std::vector<VoiceEntry> listed_voices;
  FolderTimes listed_folders;
};

EngineState& engine_state() {
  // Never destroyed: a synthesis runs on a blocking thread, which can still
  // be at it while the process exits.
  static auto* state = new EngineState();
  return *state;
}

bool engine_ready_locked(EngineState& e) {
  if (e.rate == 0) {
    int rate = open_engine(e.engine)
                   ? e.engine.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT)
                   : -1;
    e.rate = rate > 0 ? rate : -1;
    const char* data = nullptr;
    if (e.rate > 0) e.engine.info(&data);
    if (data != nullptr) e.data = data;
  }
  return e.rate > 0;
}

std::vector<VoiceEntry> list_voices_locked(EngineState& e) {
  std::vector<VoiceEntry> out;
  const espeak_VOICE** list = e.engine.list_voices(nullptr);
  for (; list && *list; ++list) {
    const espeak_VOICE* v = *list;
    VoiceEntry entry;
    entry.identifier = v->identifier ? v->identifier : "";
    // Pairs of a priority byte and a zero-terminated tag, ended by a zero.
    for (const char* p = v->languages; p && *p; p += std::strlen(p + 1) + 2) {
      entry.languages.emplace_back(p + 1);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

const std::vector<VoiceEntry>& installed_voices_locked(EngineState& e) {
  if (!unchanged(e.listed_folders)) {
    // Read before the list, so that a change made while listing lists again.
    FolderTimes folders = e.data.empty() ? FolderTimes() : voice_folder_times(e.data);
    e.listed_voices = list_voices_locked(e);
    e.listed_folders = settled(folders) ? std::move(folders) : FolderTimes();
  }
  return e.listed_voices;
}

struct Job {
  std::span<char> out;
  std::size_t used = audio::kWavHeaderBytes;
  std::chrono::steady_clock::time_point deadline;
  bool overflow = false;
  bool late = false;
};

int on_samples(short* wav, int count, espeak_EVENT* events) {
  auto* job = static_cast<Job*>(events ? events->user_data : nullptr);
  if (job == nullptr) return 1;
  if (std::chrono::steady_clock::now() > job->deadline) {
    job->late = true;
    return 1;
  }
  if (wav == nullptr || count <= 0) return 0;
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(short);
  if (bytes > job->out.size() - job->used) {
    job->overflow = true;
    return 1;
  }
  std::memcpy(job->out.data() + job->used, wav, bytes);
  job->used += bytes;
  return 0;
}

}  // namespace

std::optional<std::string> choose_voice(std::span<const VoiceEntry> voices, bool english) {
  if (english) {
    if (auto v = first_voice(voices, [](std::string_view t) { return iequals(t, "en-us"); })) return v;
    return first_voice(voices, [](std::string_view t) { return iequals(t, "en") || istarts_with(t, "en-"); });
  }
  if (auto v = first_voice(voices, [](std::string_view t) { return iequals(t, "cmn"); })) return v;
  if (auto v = first_voice(voices, [](std::string_view t) { return istarts_with(t, "cmn-"); })) return v;
  return first_voice(voices, [](std::string_view t) { return iequals(t, "zh") || istarts_with(t, "zh-"); });
}

std::vector<VoiceEntry> installed_voices() {
  EngineState& e = engine_state();
  std::lock_guard lock(e.mutex);
  if (!engine_ready_locked(e)) return {};
  return installed_voices_locked(e);
}

std::size_t synthesize_wav(std::string_view text, bool english, std::span<char> out) {
  if (out.size() < audio::kWavHeaderBytes) return 0;
  std::string input = domain::text::is_valid_utf8(text) ? std::string(text) : std::string();
  EngineState& e = engine_state();
  std::lock_guard lock(e.mutex);
  if (!engine_ready_locked(e)) return 0;
  auto voice = choose_voice(installed_voices_locked(e), english);
  if (!voice || e.engine.set_voice_by_name(voice->c_str()) != EE_OK) return 0;
  Job job{out, audio::kWavHeaderBytes, std::chrono::steady_clock::now() + kSynthesisLimit};
  e.engine.set_synth_callback(&on_samples);
  espeak_ERROR rc = e.engine.synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8, nullptr, &job);
  e.engine.set_synth_callback(nullptr);
  if (rc != EE_OK || job.overflow || job.late) return 0;
  std::size_t data = job.used - audio::kWavHeaderBytes;
  if (data > 0xFFFFFFFFU - 36) return 0;
  auto header = audio::wav_header(static_cast<std::uint32_t>(e.rate), 1,
                                  static_cast<std::uint32_t>(data));
  std::memcpy(out.data(), header.data(), header.size());
  return job.used;
}

}  // namespace vurn::platform::speech
