#pragma once
// The control stream's frame format, shared by its reader and writer: a
// 4-byte big-endian payload length N (1 <= N <= 1 MiB), then N bytes of one
// JSON value in UTF-8. No header, trailer or padding; frames follow each
// other directly. A response longer than one frame travels as hexadecimal
// pieces of 256 KiB ("chunk" messages), at most 16 MiB in all.

#include <cstddef>

namespace vurn::control {

inline constexpr std::size_t kMaxFramePayload = 1048576;
inline constexpr std::size_t kChunkBytes = 262144;
inline constexpr std::size_t kMaxResponseBytes = 16777216;
// What a client holds at most in unfinished pieces.
inline constexpr std::size_t kMaxPendingChunkBytes = 33554432;
// Nesting a request may have; deeper is refused.
inline constexpr int kMaxRequestDepth = 128;

}  // namespace vurn::control
