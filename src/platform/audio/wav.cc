/*
 * Builds the header of a 16-bit PCM file and decodes whole WAV files held in memory into 16-bit
 * samples. The reader walks the chunks in order, keeps the checked "fmt " fields in a Format, and
 * returns at the first "data" chunk, converting each sample with to_s16. The get and put helpers
 * spell out the little-endian byte order, so neither direction depends on the host's order or on
 * alignment.
 */
#include "platform/audio/wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vurn::platform::audio {

namespace {

void put_u32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(char* at, std::uint16_t v) {
  at[0] = static_cast<char>(v & 0xFF);
  at[1] = static_cast<char>(v >> 8);
}
std::uint32_t get_u32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}
std::uint16_t get_u16(const char* at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) |
                                    (static_cast<unsigned char>(at[1]) << 8));
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
};

// Keeps the top 16 bits of an integer sample: 24-bit skips the low byte, 32-bit shifts by 16.
// 8-bit WAV samples are unsigned around 128, so 0 becomes -32768 and 255 becomes 32512. Relies on
// read_wav having admitted the width, since the fall-through reads four bytes.
std::int16_t to_s16(const char* at, const Format& f) {
  switch (f.bits) {
    case 8:
      return static_cast<std::int16_t>((static_cast<unsigned char>(at[0]) - 128) << 8);
    case 16:
      return static_cast<std::int16_t>(get_u16(at));
    case 24:
      return static_cast<std::int16_t>(get_u16(at + 1));
    default:
      break;
  }
  std::uint32_t raw = get_u32(at);
  if (f.tag == kFormatFloat) {
    float x = std::bit_cast<float>(raw);
    // NaN passes through clamp and has no integer form, so it becomes silence, as infinities do.
    if (!std::isfinite(x)) return 0;
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0F, 1.0F) * 32767.0F));
  }
  return static_cast<std::int16_t>(raw >> 16);
}

}  // namespace

std::array<char, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint16_t channels,
                                             std::uint32_t data_bytes) {
  std::array<char, kWavHeaderBytes> h{};
  std::uint16_t block = static_cast<std::uint16_t>(channels * 2);
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the "fmt " chunk and 8 for the
  // "data" header make 36.
  put_u32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, kFormatPcm);
  put_u16(h.data() + 22, channels);
  put_u32(h.data() + 24, sample_rate);
  put_u32(h.data() + 28, sample_rate * block);
  put_u16(h.data() + 32, block);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

std::optional<PcmAudio> read_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return std::nullopt;
  }
  std::optional<Format> format;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::string_view id = bytes.substr(pos, 4);
    std::uint64_t size = get_u32(bytes.data() + pos + 4);
    std::size_t body = pos + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > bytes.size()) return std::nullopt;
      const char* p = bytes.data() + body;
      Format f{get_u16(p), get_u16(p + 2), get_u32(p + 4), get_u16(p + 12), get_u16(p + 14)};
      if (f.tag == kFormatExtensible) {
        // The sub-format GUID begins with the plain format tag.
        if (size < 40 || body + 26 > bytes.size()) return std::nullopt;
        f.tag = get_u16(p + 24);
      }
      bool pcm = f.tag == kFormatPcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
      bool flt = f.tag == kFormatFloat && f.bits == 32;
      // Tying block_align to channels and width also keeps it above zero, which the frame division
      // below needs.
      if (!(pcm || flt) || f.channels == 0 || f.rate == 0 ||
          f.block_align != f.channels * (f.bits / 8)) {
        return std::nullopt;
      }
      format = f;
    } else if (id == "data") {
      if (!format) return std::nullopt;
      std::size_t available = std::min<std::uint64_t>(size, bytes.size() - body);
      // Rounds down, so a cut last frame is dropped: 10 bytes of 4-byte frames give 2 frames.
      std::size_t frames = available / format->block_align;  // may be 0: a silent file
      PcmAudio out;
      out.sample_rate = format->rate;
      out.channels = format->channels;
      out.samples.reserve(frames * format->channels);
      std::size_t width = format->bits / 8;
      for (std::size_t i = 0; i < frames * format->channels; ++i) {
        out.samples.push_back(to_s16(bytes.data() + body + i * width, *format));
      }
      return out;
    }
    // Chunks are padded to an even length that the size leaves out: a size of 5 advances 6 bytes
    // past the body.
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace vurn::platform::audio
