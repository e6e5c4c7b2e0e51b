/*
 * Decodes a whole MP3 by handing it to libmpg123's feed mode in one piece, then pulling samples
 * out in 64 KiB chunks until the decoder has no more to give. The accepted output formats are
 * fixed before the feed opens, so the samples can be copied straight into PcmAudio. The handle
 * belongs to a unique_ptr, which frees it on the early returns too.
 */
#include "platform/audio/mp3.h"

#include <mpg123.h>

#include <cstring>
#include <memory>

namespace vurn::platform::audio {

namespace {

struct HandleDeleter {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

}  // namespace

std::optional<PcmAudio> read_mp3(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, HandleDeleter> mh(mpg123_new(nullptr, &err));
  if (!mh) return std::nullopt;
  mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Audio must begin at the start (after any ID3 tag): searching for a frame
  // header elsewhere would take random bytes for MPEG audio.
  mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0);
  // Drops the default formats, then allows 16-bit output alone at each rate the library lists; any
  // other encoding would be misread by the copy below.
  mpg123_format_none(mh.get());
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open_feed(mh.get()) != MPG123_OK) return std::nullopt;
  if (mpg123_feed(mh.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) !=
      MPG123_OK) {
    return std::nullopt;
  }
  PcmAudio out;
  std::vector<unsigned char> chunk(64 * 1024);
  for (;;) {
    std::size_t done = 0;
    int rc = mpg123_read(mh.get(), chunk.data(), chunk.size(), &done);
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(mh.get(), &rate, &channels, &encoding);
      // A rate of 0 means no format was seen yet. The same format again is accepted; 44100 Hz
      // followed by 48000 Hz rejects the whole input.
      if (out.sample_rate != 0 &&
          (out.sample_rate != static_cast<std::uint32_t>(rate) || out.channels != channels)) {
        return std::nullopt;
      }
      out.sample_rate = static_cast<std::uint32_t>(rate);
      out.channels = static_cast<std::uint16_t>(channels);
    }
    if (done > 0) {
      // done counts bytes: a full chunk of 65536 holds 32768 samples.
      std::size_t n = done / sizeof(std::int16_t);
      std::size_t at = out.samples.size();
      out.samples.resize(at + n);
      std::memcpy(out.samples.data() + at, chunk.data(), n * sizeof(std::int16_t));
    }
    if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
    // Nothing more is ever fed, so a request for more input is an ordinary end.
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    // A damaged frame after good ones ends the audio there.
    if (out.samples.empty()) return std::nullopt;
    break;
  }
  if (out.sample_rate == 0 || out.channels == 0 || out.frames() == 0) return std::nullopt;
  // Cuts a trailing partial frame: 5 stereo samples make 2 frames, so 4 samples stay.
  out.samples.resize(out.frames() * out.channels);
  return out;
}

}  // namespace vurn::platform::audio
