/*
 * Lowers other programs' streams over a PulseAudio connection and gives their levels back when the
 * last token holding them is released. A duck call first repairs what an earlier process left,
 * then plans the streams to lower, journals them, and only then changes volumes. A restore turns
 * its token into record serials, drops their holds and sets the freed streams back. These paths
 * share the held records, the batches and the journal text under one mutex. Apart from that, a
 * sink is sorted into built-in speaker, external or unknown from its port type, form factor, bus
 * and description, as found in the monitor's snapshot.
 */
#include "platform/native/audio.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/text/utf8.h"
#include "platform/audio/sound_server_monitor.h"
#include "platform/log/discarded_result.h"
#include "platform/private_files/private_file.h"

namespace vurn::platform::native {

namespace {

namespace json = domain::json;
using audio::kVolumeNorm;
using audio::PulseConnection;
using audio::SinkInputInfo;

// A stream at 0.8 goes to 0.2; one at 0.12 would go to 0.03 and stops at the floor, 0.05.
constexpr double kDuckFactor = 0.25;
constexpr double kDuckFloor = 0.05;
constexpr double kUserChangeTolerance = 0.02;
constexpr std::string_view kJournalName = "ducked-audio.json";
constexpr std::size_t kJournalBound = 1024 * 1024;

// One lowered stream. The process id and application name guard against a
// stream index that the server gave to someone else meanwhile.
struct Lowered {
  std::uint64_t serial = 0;  // what tokens hold; a stream lowered afresh keeps it
  std::uint32_t index = 0;
  std::optional<std::int64_t> process_id;
  std::string application;
  // Channel volumes from before the lowering, in the server's own units, so that the restore needs
  // no rounding.
  std::vector<std::uint32_t> saved;
  // Loudest channel after the lowering, as a fraction of kVolumeNorm; comparing it with the live
  // level shows whether the user moved the stream.
  double lowered = 0;
  // Number of batches that list this serial; at zero the record is removed and the level goes
  // back.
  unsigned holds = 0;
};

// One successful duck call. It refers to records by serial, not by position or stream index:
// positions shift when held_ loses a record, and the server can reuse an index.
struct Batch {
  std::int32_t token = 0;
  std::vector<std::uint64_t> records;  // serials of the records it holds
};

// The loudest channel as a fraction of kVolumeNorm; 0 for a stream without channels.
double master(const std::vector<std::uint32_t>& volume) {
  if (volume.empty()) return 0;
  return static_cast<double>(*std::max_element(volume.begin(), volume.end())) / kVolumeNorm;
}

// `volume` with its loudest channel at `target`, the balance kept.
std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& volume, double target) {
  // The master volume must be above zero, or this divides by zero. duck() meets this by skipping
  // streams at or below kDuckFloor. Channels at 0.8 and 0.4 with target 0.2 get the factor 0.25
  // and become 0.2 and 0.1.
  double factor = target / master(volume);
  std::vector<std::uint32_t> out;
  for (std::uint32_t v : volume) out.push_back(static_cast<std::uint32_t>(std::lround(v * factor)));
  return out;
}

// Two absent process ids count as equal, so a client that reports none is still matched by index
// and application name.
bool same_stream(const Lowered& l, const SinkInputInfo& in) {
  return l.index == in.index && l.process_id == in.process_id && l.application == in.application_name;
}

// With a lowered level of 0.20, a live level of 0.21 still counts as ours, while 0.25 counts as
// the user's choice and is left alone.
bool still_lowered(const Lowered& l, const SinkInputInfo& in) {
  return in.has_volume && std::fabs(master(in.volume) - l.lowered) <= kUserChangeTolerance;
}

// A relative or unset runtime directory gives no journal, and write_journal then fails, which
// keeps duck() from lowering anything.
std::optional<std::string> journal_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return std::string(runtime) + "/vurn";
}

// Owner of the lowered streams. Public methods take mutex_; those ending in _locked expect it
// held, as std::mutex cannot be locked twice by one thread. Other private methods that use the
// members rely on the same lock.
class Ducking {
 public:
  std::int32_t duck() {
    std::lock_guard lock(mutex_);
    // Repair comes first: a stream still low from an earlier process would otherwise have its low
    // level saved as the one to restore.
    repair_locked();
    auto pulse = PulseConnection::connect("VURN ducking");
    if (!pulse) return 0;
    auto sink_name = (*pulse)->default_sink();
    auto sinks = (*pulse)->sinks();
    auto inputs = (*pulse)->sink_inputs();
    if (!sink_name || !sinks || !inputs) return 0;
    auto sink = std::find_if(sinks->begin(), sinks->end(), [&](auto& s) { return s.name == *sink_name; });
    if (sink == sinks->end()) return 0;

    const std::int64_t self = ::getpid();
    Batch batch;
    std::vector<Lowered> planned;
    for (const SinkInputInfo& in : *inputs) {
      if (in.sink != sink->index || in.corked || in.muted || !in.has_volume || in.volume.empty()) continue;
      // The process's own streams must stay at full level, and so must event sounds.
      if (in.process_id == self || in.media_role == "event") continue;
      // This iterator stays valid through the loop body, because new records go to planned and
      // held_ is not resized until later.
      auto held = find(in.index);
      bool same = held != held_.end() && same_stream(*held, in);
      if (same && still_lowered(*held, in)) {
        // Lowered already by an earlier token: one more holder.
        ++held->holds;
        batch.records.push_back(held->serial);
        continue;
      }
      double volume = master(in.volume);
      // At or below the floor, the target would be 0.05 and raise the stream instead of lowering
      // it.
      if (volume <= kDuckFloor) continue;
      double target = std::max(volume * kDuckFactor, kDuckFloor);
      // A record of a stream the user moved since is replaced; its holders
      // stay. One of a stream that has gone (its index reused) is dropped.
      Lowered l{same ? held->serial : ++serials_, in.index, in.process_id, in.application_name,
                in.volume, 0, same ? held->holds + 1 : 1};
      // Measured after rounding to whole server units, so the stored level is the one the server
      // is asked to set.
      l.lowered = master(scaled(in.volume, target));
      planned.push_back(std::move(l));
    }
    if (!planned.empty()) {
      // The journal names a stream before it is lowered.
      std::vector<Lowered> next = held_;
      // A trial copy of the records: held_ itself takes a record only after the server has
      // accepted the new volume.
      for (const Lowered& l : planned) upsert(next, l);
      // If the journal cannot be written, none of the planned streams is lowered, since a crash
      // would leave them low for good. Holds added above to already lowered streams still count.
      if (write_journal(next)) {
        for (Lowered& l : planned) {
          // A refused stream gets no hold from this token, and any older record of it stays as it
          // was.
          if (!(*pulse)->set_sink_input_volume(l.index, scaled(l.saved, l.lowered))) continue;
          batch.records.push_back(l.serial);
          // Replacing a record whose index was reused drops its old serial; tokens that still list
          // that serial are ignored in release_locked.
          upsert(held_, l);
        }
      }
      // Brings the journal back to what was really lowered. When every planned change succeeded
      // the text is the same and nothing is written.
      write_journal(held_);
    }
    if (batch.records.empty()) return 0;
    batch.token = next_token();
    // Registered once, at the first token, so streams are also restored on a normal exit without
    // an explicit shutdown call.
    std::call_once(exit_hook_, [] { std::atexit([] { vurn_win_audio_shutdown(); }); });
    batches_.push_back(std::move(batch));
    return batches_.back().token;
  }

  void restore(std::int32_t token) {
    if (token == 0) return;
    std::lock_guard lock(mutex_);
    auto batch = std::find_if(batches_.begin(), batches_.end(), [&](auto& b) { return b.token == token; });
    if (batch == batches_.end()) return;
    std::vector<std::uint64_t> records = std::move(batch->records);
    // The batch is forgotten before its holds are dropped, so a second restore of the same token
    // finds nothing and cannot release another token's hold.
    batches_.erase(batch);
    release_locked(records);
  }

  void restore_all() {
    std::lock_guard lock(mutex_);
    // A serial held by two tokens appears twice here, and so loses both of its holds.
    std::vector<std::uint64_t> records;
    for (Batch& b : batches_) records.insert(records.end(), b.records.begin(), b.records.end());
    batches_.clear();
    release_locked(records);
  }

  void repair() {
    std::lock_guard lock(mutex_);
    repair_locked();
  }

 private:
  std::vector<Lowered>::iterator find(std::uint32_t index) {
    return std::find_if(held_.begin(), held_.end(), [&](auto& l) { return l.index == index; });
  }

  // Keeps at most one record for a stream index, whichever stream had the index before.
  static void upsert(std::vector<Lowered>& list, const Lowered& l) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& x) { return x.index == l.index; });
    if (it == list.end()) list.push_back(l); else *it = l;
  }

  std::int32_t next_token() {
    for (;;) {
      // The counter may wrap and tokens may turn negative; just 0 is skipped, since it means that
      // nothing was lowered.
      auto t = static_cast<std::int32_t>(counter_.fetch_add(1) + 1);
      if (t != 0) return t;
    }
  }

  // Drops one hold of each stream; those no longer held get their level back.
  void release_locked(const std::vector<std::uint64_t>& records) {
    // Freed records are collected first so that one server connection serves them all.
    std::vector<Lowered> free;
    for (std::uint64_t serial : records) {
      auto it = std::find_if(held_.begin(), held_.end(), [&](auto& l) { return l.serial == serial; });
      // The record was replaced when its stream index went to another stream, so there is nothing
      // left to release.
      if (it == held_.end()) continue;
      if (--it->holds == 0) {
        free.push_back(std::move(*it));
        held_.erase(it);
      }
    }
    if (free.empty()) return;
    bring_back(free);
    write_journal(held_);
  }

  // Sets each stream back to its saved level where it still has the lowered one.
  static bool bring_back(const std::vector<Lowered>& streams) {
    if (streams.empty()) return true;
    auto pulse = PulseConnection::connect("VURN ducking");
    if (!pulse) return false;
    auto inputs = (*pulse)->sink_inputs();
    if (!inputs) return false;
    for (const Lowered& l : streams) {
      auto in = std::find_if(inputs->begin(), inputs->end(), [&](auto& i) { return same_stream(l, i); });
      // A stream that has ended, or that the user moved since, is passed over without counting as
      // a failure.
      if (in == inputs->end() || !still_lowered(l, *in)) continue;
      platform::discard_result("set_sink_input_volume", (*pulse)->set_sink_input_volume(l.index, l.saved));
    }
    return true;
  }

  // Sets repaired_ only when there is nothing more to do; an unreadable journal or an absent
  // server leaves it false, so the next duck() or repair() tries again.
  void repair_locked() {
    if (repaired_) return;
    auto dir = journal_directory();
    if (!dir) {
      // Without a directory no journal can be read or written, so this process will lower nothing
      // either.
      repaired_ = true;
      return;
    }
    auto content = read_private_file_in(*dir + "/" + std::string(kJournalName), kJournalBound);
    if (!content) return;  // unreadable now; try again next time
    // The outer optional tells whether the read worked, the inner one whether a journal exists.
    if (!*content) {
      repaired_ = true;
      journal_ = std::nullopt;
      return;
    }
    std::vector<Lowered> left = parse_journal(**content);
    if (!bring_back(left)) return;  // the server is away; so is the quiet
    // write_journal removes the file only when journal_ is set, and hands this content to the
    // removal, so it must hold what was just read.
    journal_ = *content;
    if (write_journal({})) repaired_ = true;
  }

  // Reads back what write_journal stored. Text that does not parse gives no records, and a
  // malformed entry is skipped without losing the others. Serial and holds keep their defaults, as
  // bring_back uses neither.
  static std::vector<Lowered> parse_journal(const std::string& text) {
    std::vector<Lowered> out;
    auto value = json::parse(text);
    if (!value) return out;
    const json::Value* streams = value->find("streams");
    if (streams == nullptr || !streams->is_array()) return out;
    for (const json::Value& s : streams->as_array()) {
      const json::Value* index = s.find("index");
      const json::Value* pid = s.find("process_id");
      const json::Value* app = s.find("application");
      const json::Value* saved = s.find("saved");
      const json::Value* lowered = s.find("lowered");
      if (!index || index->kind() != json::Value::Kind::kUnsigned || !app || !app->is_string() ||
          !saved || !saved->is_array() || !lowered || !lowered->is_number()) {
        continue;
      }
      Lowered l;
      l.index = static_cast<std::uint32_t>(index->as_unsigned());
      // A missing process id stays empty and then matches only a stream that reports none.
      if (pid && pid->kind() == json::Value::Kind::kUnsigned) {
        l.process_id = static_cast<std::int64_t>(pid->as_unsigned());
      }
      l.application = app->as_string();
      bool ok = !saved->as_array().empty();
      for (const json::Value& v : saved->as_array()) {
        // One channel of the wrong kind or above four times the norm rejects the whole record, so
        // a damaged journal cannot make a stream extremely loud.
        if (v.kind() != json::Value::Kind::kUnsigned || v.as_unsigned() > 4 * kVolumeNorm) ok = false;
        else l.saved.push_back(static_cast<std::uint32_t>(v.as_unsigned()));
      }
      // Any other kind of number becomes -1, which is never within 0.02 of a real level, so such a
      // stream is not touched.
      l.lowered = lowered->kind() == json::Value::Kind::kFloat ? lowered->as_float()
                  : lowered->kind() == json::Value::Kind::kUnsigned
                      ? static_cast<double>(lowered->as_unsigned())
                      : -1;
      if (ok) out.push_back(std::move(l));
    }
    return out;
  }

  // Records `streams` (no file when empty); false when it cannot be written.
  bool write_journal(const std::vector<Lowered>& streams) {
    auto dir = journal_directory();
    if (!dir) return false;
    // Nothing was read or written before, so there is no file to remove.
    if (streams.empty() && !journal_) return true;
    if (auto made = create_private_directory(*dir); !made) return false;
    auto opened = PrivateDirectory::open(*dir);
    if (!opened) return false;
    if (streams.empty()) {
      if (!opened->remove(kJournalName, *journal_)) return false;
      journal_ = std::nullopt;
      return true;
    }
    json::Array list;
    for (const Lowered& l : streams) {
      json::Object o;
      o.emplace("index", json::Value(l.index));
      if (l.process_id) o.emplace("process_id", json::Value(*l.process_id));
      o.emplace("application", json::Value(l.application));
      json::Array saved;
      for (std::uint32_t v : l.saved) saved.emplace_back(v);
      o.emplace("saved", json::Value(std::move(saved)));
      o.emplace("lowered", json::Value(l.lowered));
      list.emplace_back(std::move(o));
    }
    json::Object root;
    root.emplace("owner", json::Value(static_cast<std::int64_t>(::getpid())));
    root.emplace("streams", json::Value(std::move(list)));
    std::string text = json::to_text(json::Value(std::move(root)));
    // Unchanged text needs no write.
    if (journal_ == text) return true;
    // On failure journal_ keeps the previous content, so it never claims text that was not stored.
    if (!opened->write(kJournalName, text, journal_)) return false;
    journal_ = std::move(text);
    return true;
  }

  // Guards the members below; it is held across the calls to the sound server, so a duck and a
  // restore cannot interleave.
  std::mutex mutex_;
  std::vector<Lowered> held_;
  std::vector<Batch> batches_;
  std::optional<std::string> journal_;  // the journal's content as last read or written
  bool repaired_ = false;
  std::once_flag exit_hook_;
  std::atomic<std::uint32_t> counter_{0};
  // Incremented before use, so the first serial is 1 and 0 is never given to a held record.
  std::uint64_t serials_ = 0;
};

// Constructed at the first call, so it is destroyed after the exit hook that
// the first successful ducking registers.
Ducking& ducking() {
  static Ducking instance;
  return instance;
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through untouched.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The endpoint form factors of the decision table.
enum FormFactor {
  kRemoteNetworkDevice = 0,
  kSpeakers = 1,
  kLineLevel = 2,
  kHeadphones = 3,
  kMicrophone = 4,
  kHeadset = 5,
  kHandset = 6,
  kSpdif = 8,
  kDigitalAudioDisplayDevice = 9,
};

// The active port decides when its type is listed; otherwise the sink's form factor text does.
// Types 14 and 15 are not in the switch: they tell the bus, not the shape, and enumerator_of uses
// them.
std::optional<int> form_factor_of(const audio::SinkInfo& sink) {
  if (sink.active_port_type) {
    switch (*sink.active_port_type) {
      case 2: return kSpeakers;                    // speaker
      case 3: return kHeadphones;                  // headphones
      case 4: return kLineLevel;                   // line
      case 5: return kMicrophone;                  // mic
      case 6: case 17: return kHeadset;            // headset, hands-free
      case 7: case 8: return kHandset;             // handset, earpiece
      case 9: return kSpdif;                       // S/PDIF
      case 10: case 11: return kDigitalAudioDisplayDevice;  // HDMI, TV
      case 21: return kRemoteNetworkDevice;        // network
      default: break;
    }
  }
  const std::string& f = sink.form_factor;
  if (f == "internal" || f == "speaker") return kSpeakers;
  if (f == "headphone") return kHeadphones;
  if (f == "headset" || f == "hands-free") return kHeadset;
  if (f == "handset") return kHandset;
  if (f == "tv") return kDigitalAudioDisplayDevice;
  if (f == "microphone" || f == "webcam") return kMicrophone;
  return std::nullopt;
}

// The bus in the form the table tests: "BTH…" for Bluetooth, "USB".
std::string enumerator_of(const audio::SinkInfo& sink) {
  std::string bus = upper(sink.bus);
  if (bus == "BLUETOOTH") return "BTHENUM";
  // The port type stands in only for a missing bus; a bus that is named wins.
  if (bus.empty() && sink.active_port_type == 15) return "BTHENUM";
  if (bus.empty() && sink.active_port_type == 14) return "USB";
  return bus;
}

std::string trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Takes the form first, then the bus, then words in the description. A speaker form on a PCI bus
// gives 1, while the same form on USB, or described as "AirPods", gives 0. Without a form or an
// external bus, "Headset Speaker" gives 0, because the headphone words are tested before
// "SPEAKER".
int classify_sink(const audio::SinkInfo& sink) {
  std::optional<int> form = form_factor_of(sink);
  std::string enumerator = enumerator_of(sink);
  std::string friendly = upper(sink.description);
  bool external_bus = contains(enumerator, "BTH") || contains(enumerator, "USB");
  if (form == kSpeakers) {
    for (std::string_view w : {"BLUETOOTH", "AIRPODS", "HEADPHONE", "HEADSET", "EARBUD"}) {
      if (contains(friendly, w)) return 0;
    }
    return external_bus ? 0 : 1;
  }
  // A microphone form says nothing about the output, so it is treated like an unknown form.
  if (form && *form != kMicrophone) return 0;
  if (external_bus) return 0;
  for (std::string_view w : {"HEADPHONE", "HEADSET", "AIRPODS"}) {
    if (contains(friendly, w)) return 0;
  }
  if (contains(friendly, "SPEAKER") || contains(sink.description, "扬声器")) return 1;
  return -1;
}

void repair_ducked_audio() { ducking().repair(); }

int default_output_muted() {
  auto state = audio::SoundServerMonitor::process().snapshot();
  if (!state) return -1;
  const audio::SinkInfo* sink = state->default_sink_info();
  if (sink == nullptr) return -1;
  return sink->muted ? 1 : 0;
}

bool output_device_listed(std::string_view name) {
  auto state = audio::SoundServerMonitor::process().snapshot();
  if (!state) return false;
  return std::any_of(state->sinks.begin(), state->sinks.end(),
                     [&](const audio::SinkInfo& s) { return s.name == name || s.description == name; });
}

int output_device_kind(std::string_view name) {
  // c_str() would end the name at the NUL, and the lookup could then match a device with the
  // shorter name.
  if (name.find('\0') != std::string_view::npos) return 2;
  std::string text(name);
  int kind = vurn_win_output_endpoint_kind(text.c_str());
  return kind == 1 || kind == 0 ? kind : 2;
}

}  // namespace vurn::platform::native

using namespace vurn::platform;

extern "C" std::int32_t vurn_win_duck_other_audio() { return native::ducking().duck(); }

extern "C" void vurn_win_restore_other_audio(std::int32_t token) { native::ducking().restore(token); }

extern "C" void vurn_win_audio_shutdown() { native::ducking().restore_all(); }

// The sink pointers below point into the snapshot held by state, so they are valid only within
// this call.
extern "C" std::int32_t vurn_win_output_endpoint_kind(const char* name) {
  std::string wanted = native::trim_blanks(name ? name : "");
  if (!vurn::domain::text::is_valid_utf8(wanted)) return -1;
  auto state = audio::SoundServerMonitor::process().snapshot();
  if (!state) return -1;
  if (wanted.empty() || wanted == "default") {
    const audio::SinkInfo* def = state->default_sink_info();
    return def ? native::classify_sink(*def) : -1;
  }
  const std::vector<audio::SinkInfo>& sinks = state->sinks;
  const audio::SinkInfo* chosen = nullptr;
  // Exact matches are tried over the whole list first, so a partial match on an earlier sink
  // cannot win over an exact one further on.
  for (const auto& s : sinks) {
    if (s.name == wanted || s.description == wanted) {
      chosen = &s;
      break;
    }
  }
  if (chosen == nullptr) {
    for (const auto& s : sinks) {
      // Either text may contain the other: "Speaker" finds "Built-in Speaker", and "Speakers (USB
      // Audio)" finds "USB Audio". An empty description is excluded because it is contained in
      // every name.
      if (!s.description.empty() &&
          (s.description.find(wanted) != std::string::npos || wanted.find(s.description) != std::string::npos)) {
        chosen = &s;
        break;
      }
    }
  }
  return chosen ? native::classify_sink(*chosen) : -1;
}
