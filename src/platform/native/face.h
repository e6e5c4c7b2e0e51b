#pragma once
// The native face analysis: one BGRA frame in, the one face's 128-value
// unit-length embedding out, with the YuNet detector and the SFace
// recognizer read from the two model files. One process-wide mutex
// serialises every call and guards the model cache (the two networks and
// the paths they came from). Blocking: call it from a blocking thread.

#include <cstdint>

extern "C" {

// What one call saw; all zero at the start of every call.
struct FaceSample {
  float score;       // detection score; 0 without a single face
  float brightness;  // mean grey of the aligned crop, once it exists
  float enhanced;    // 0 as captured, 1 contrast-enhanced, 2 rotated
  float face_count;  // faces in the pass that ended the search
};

// 0 one usable face (embedding written), 1 no face, 2 several faces,
// 3 rejected (the reason code in `error`), -1 failure (its text in `error`).
// The error text is cut to error_size - 1 bytes and NUL-terminated.
std::int32_t vurn_win_face_embed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                                 const char* detector_path, const char* recognizer_path, float* embedding,
                                 FaceSample* sample, char* error, std::int32_t error_size);
}
