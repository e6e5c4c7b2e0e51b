#include "control/chunks.h"

#include "control/frame_format.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::control {
namespace {

constexpr const char* kInvalid = "Invalid chunked response";

std::string key_of(const json::Value& message) {
  const json::Value* id = message.find("id");
  return id ? json::to_text(*id) : "null";
}

std::optional<std::size_t> size_member(const json::Value& chunk, std::string_view key) {
  const json::Value* v = chunk.find(key);
  if (!v || v->kind() != json::Value::Kind::kUnsigned) return std::nullopt;
  return static_cast<std::size_t>(v->as_unsigned());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t pieces_for(std::size_t bytes) { return (bytes + kChunkBytes - 1) / kChunkBytes; }

}  // namespace

Result<SerializedResponse> serialize_response(const json::Value& response) {
  SerializedResponse out;
  out.text.reserve(128);
  json::write_value(out.text, response);
  if (out.text.size() > kMaxResponseBytes) return fail("Response exceeds content limit");
  if (const json::Value* id = response.find("id")) out.id = *id;
  return out;
}

std::optional<json::Value> next_response_chunk(ChunkedResponse& chunked) {
  const std::string& text = chunked.response.text;
  if (chunked.offset >= text.size()) return std::nullopt;
  if (text.size() <= kMaxFramePayload) {
    chunked.offset = text.size();
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;  // the text was written by serialize_response
    return std::move(*parsed);
  }
  const std::size_t start = chunked.offset;
  const std::size_t length = std::min(kChunkBytes, text.size() - start);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string data;
  data.resize(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[start + i]);
    data[2 * i] = kHex[byte >> 4];
    data[2 * i + 1] = kHex[byte & 0xF];
  }
  chunked.offset = start + length;
  json::Object chunk{{"bytes", json::Value(static_cast<std::uint64_t>(text.size()))},
                     {"data", json::Value(std::move(data))},
                     {"encoding", "hex"},
                     {"index", json::Value(static_cast<std::uint64_t>(start / kChunkBytes))},
                     {"total", json::Value(static_cast<std::uint64_t>(pieces_for(text.size())))}};
  return json::Object{{"chunk", std::move(chunk)},
                      {"id", chunked.response.id.value_or(json::Value())},
                      {"jsonrpc", "2.0"}};
}

Result<ChunkAssembler::Outcome> ChunkAssembler::accept(json::Value message) {
  const std::string key = key_of(message);
  const json::Value* chunk = message.find("chunk");
  if (!chunk) {
    if (auto it = pending_.find(key); it != pending_.end()) {
      pending_total_ -= it->second.bytes;
      pending_.erase(it);
      if (!message.find("error")) return fail("Incomplete chunked response");
    }
    return Outcome(std::move(message));
  }
  const auto index = size_member(*chunk, "index");
  const auto total = size_member(*chunk, "total");
  const auto bytes = size_member(*chunk, "bytes");
  const json::Value* data = chunk->find("data");
  const json::Value* encoding = chunk->find("encoding");
  if (!chunk->is_object() || !index || !total || !bytes || !data || !data->is_string() ||
      *bytes <= kMaxFramePayload || *bytes > kMaxResponseBytes || *index >= *total ||
      *total != pieces_for(*bytes) || !encoding || !encoding->is_string() ||
      encoding->as_string() != "hex" || data->as_string().size() > 2 * kChunkBytes) {
    return fail(kInvalid);
  }
  if (*index == 0) {
    if (pending_.contains(key) || pending_total_ + *bytes > kMaxPendingChunkBytes) {
      return fail("Chunked response capacity reached");
    }
    pending_total_ += *bytes;
    Assembly assembly;
    assembly.bytes = *bytes;
    assembly.buffer.reserve(*bytes);
    pending_.emplace(key, std::move(assembly));
  }
  auto it = pending_.find(key);
  if (it == pending_.end() || it->second.bytes != *bytes || it->second.received != *index) {
    return fail(kInvalid);
  }
  Assembly& assembly = it->second;
  const std::string& hex = data->as_string();
  const std::size_t expected = std::min(*bytes - *index * kChunkBytes, kChunkBytes);
  if (hex.size() % 2 != 0 || hex.size() / 2 != expected) return fail(kInvalid);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return fail(kInvalid);
    assembly.buffer.push_back(static_cast<char>(high * 16 + low));
  }
  ++assembly.received;
  if (*index + 1 < *total) return Outcome(MorePieces{});

  std::string text = std::move(assembly.buffer);
  pending_total_ -= assembly.bytes;
  pending_.erase(it);
  auto parsed = json::parse(text);
  if (!parsed) return fail(kInvalid);
  const json::Value null_id;
  const json::Value* id = parsed->find("id");
  const json::Value* piece_id = message.find("id");
  const bool same_id = (id ? *id : null_id) == (piece_id ? *piece_id : null_id);
  const json::Value* jsonrpc = parsed->find("jsonrpc");
  if (!same_id || !jsonrpc || !jsonrpc->is_string() || jsonrpc->as_string() != "2.0") {
    return fail(kInvalid);
  }
  return Outcome(std::move(*parsed));
}

}  // namespace vurn::control
