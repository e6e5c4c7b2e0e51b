/*
 * Checks both ends of the transfer of long responses: `serialize_response` and
 * `next_response_chunk` cut the JSON text into hex-coded pieces, and `ChunkAssembler` turns them
 * back into a value. The helpers build responses of an exact size, so the tests can stand right on
 * a limit and one byte past it. The assembler keeps state between messages, so the order in which
 * pieces are fed matters and each refusal case gets an assembler of its own.
 */
#include "control/chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/frame_format.h"
#include "control/request.h"
#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::control {
namespace {

// A response whose JSON text is exactly `bytes` long.
json::Value response_of_size(std::size_t bytes, json::Value id = json::Value(2)) {
  // Measures the envelope around an empty result and fills the rest with a letter that JSON does
  // not escape, so each character adds one byte. `bytes` must be at least the envelope's size, or
  // the unsigned subtraction wraps.
  const std::size_t frame = json::to_text(result_response(id, json::Value(""))).size();
  return result_response(id, json::Value(std::string(bytes - frame, 'r')));
}

// Drains the response until no piece is left. A response that fits in one frame comes out as a
// single, ordinary message.
std::vector<json::Value> pieces_of(const json::Value& response) {
  auto serialized = serialize_response(response);
  EXPECT_TRUE(serialized);
  ChunkedResponse chunked{std::move(*serialized)};
  std::vector<json::Value> out;
  while (auto piece = next_response_chunk(chunked)) out.push_back(std::move(*piece));
  return out;
}

// Produces one piece and stops, which spares the tests of the pending limit from building all 64
// pieces of a full-size response.
json::Value first_piece_of(const json::Value& response) {
  ChunkedResponse chunked{serialize_response(response).value()};
  return next_response_chunk(chunked).value();
}

TEST(ChunkedResponseTest, OneFrameUpTo1MiBThenPiecesOf256KiB) {
  const auto whole = response_of_size(kMaxFramePayload);
  const auto single = pieces_of(whole);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], whole);

  // 1,048,577 bytes make four pieces of 262,144 bytes and one of a single byte. Hex doubles the
  // length, so `data` holds 524,288 characters in the first four and 2 in the last.
  const auto pieces = pieces_of(response_of_size(kMaxFramePayload + 1));
  ASSERT_EQ(pieces.size(), 5u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const json::Value& chunk = *pieces[i].find("chunk");
    EXPECT_EQ(chunk.find("index")->as_unsigned(), i);
    EXPECT_EQ(chunk.find("total")->as_unsigned(), 5u);
    EXPECT_EQ(chunk.find("bytes")->as_unsigned(), kMaxFramePayload + 1);
    EXPECT_EQ(chunk.find("data")->as_string().size(), i < 4 ? 2 * kChunkBytes : 2u);
    EXPECT_EQ(*pieces[i].find("id"), json::Value(2));
    // Each piece fits in one frame.
    EXPECT_LE(json::to_text(pieces[i]).size(), kMaxFramePayload);
  }
  // The last piece carries the text's final byte, the closing brace, which is 7d in hex.
  EXPECT_EQ(json::to_text(pieces[4]), R"({"chunk":{"bytes":1048577,"data":"7d","encoding":"hex","index":4,"total":5},"id":2,"jsonrpc":"2.0"})");

  // The largest response, 16 MiB, divides evenly into 64 pieces of 256 KiB; one byte more is
  // refused while serializing, before any piece exists.
  EXPECT_EQ(pieces_of(response_of_size(kMaxResponseBytes)).size(), 64u);
  auto too_large = serialize_response(response_of_size(kMaxResponseBytes + 1));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "Response exceeds content limit");
}

TEST(ChunkAssemblerTest, PutsPiecesTogetherAgain) {
  // 2 MiB plus 5 bytes gives nine pieces, the last with 5 bytes. The string id checks that ids
  // other than numbers survive the round trip.
  const auto response = response_of_size(kMaxFramePayload * 2 + 5, json::Value("s"));
  ChunkAssembler assembler;
  const auto pieces = pieces_of(response);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto outcome = assembler.accept(pieces[i]);
    ASSERT_TRUE(outcome) << outcome.error().message();
    if (i + 1 < pieces.size()) {
      EXPECT_TRUE(std::holds_alternative<ChunkAssembler::MorePieces>(*outcome));
    } else {
      EXPECT_EQ(std::get<json::Value>(*outcome), response);
    }
  }
  // An ordinary message passes unchanged.
  auto plain = assembler.accept(result_response(json::Value(9), json::Value(true)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::get<json::Value>(*plain), result_response(json::Value(9), json::Value(true)));
}

// Takes the piece by value, so the pieces shared by the cases below stay unchanged.
json::Value edited(json::Value piece, const std::string& key, json::Value value) {
  piece.as_object().at("chunk").set(key, std::move(value));
  return piece;
}

TEST(ChunkAssemblerTest, Refusals) {
  const auto pieces = pieces_of(response_of_size(kMaxFramePayload + 1));
  struct Case {
    std::string name;
    std::vector<json::Value> messages;  // the last one is refused
    std::string text;
  };
  const std::string invalid = "Invalid chunked response";
  // Most rows break one field of an otherwise valid piece. The "small bytes" row declares exactly
  // 1 MiB, a size that would have gone out as one frame, and "wrong total" claims 6 pieces where
  // the size gives 5. The last two rows are well-formed messages that are refused because a
  // transfer is already pending.
  const Case cases[] = {
      {"index 1 first", {pieces[1]}, invalid},
      {"repeated piece", {pieces[0], pieces[1], pieces[1]}, invalid},
      {"bytes differ", {pieces[0], edited(pieces[1], "bytes", json::Value(kMaxFramePayload + 2))}, invalid},
      {"upper-case encoding", {edited(pieces[0], "encoding", json::Value("HEX"))}, invalid},
      {"odd data", {edited(pieces[0], "data", json::Value("abc"))}, invalid},
      {"bad digit", {edited(pieces[0], "data", json::Value(std::string(2 * kChunkBytes, 'g')))}, invalid},
      {"short piece", {edited(pieces[0], "data", json::Value("00"))}, invalid},
      {"small bytes", {edited(pieces[0], "bytes", json::Value(kMaxFramePayload))}, invalid},
      {"wrong total", {edited(pieces[0], "total", json::Value(6))}, invalid},
      {"second piece 0", {pieces[0], pieces[0]}, "Chunked response capacity reached"},
      {"ordinary result while pending",
       {pieces[0], result_response(json::Value(2), json::Value(1))},
       "Incomplete chunked response"},
  };
  for (const auto& c : cases) {
    ChunkAssembler assembler;
    // All messages but the last must be accepted, so that the refusal is tied to the last one and
    // not to the preparation.
    for (std::size_t i = 0; i + 1 < c.messages.size(); ++i) ASSERT_TRUE(assembler.accept(c.messages[i])) << c.name;
    auto refused = assembler.accept(c.messages.back());
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.text) << c.name;
  }
}

TEST(ChunkAssemblerTest, AnErrorWithTheSameIdAbandonsTheTransfer) {
  const auto pieces = pieces_of(response_of_size(kMaxFramePayload + 1));
  ChunkAssembler assembler;
  ASSERT_TRUE(assembler.accept(pieces[0]));
  const auto error = error_response(json::Value(2), "history_locked", "Authorization changed during content transfer");
  // The ordinary result with the same id is refused in this state, but an error is passed through
  // to the caller and drops the pieces received so far.
  auto outcome = assembler.accept(error);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<json::Value>(*outcome), error);
  // Nothing is pending any more: a new transfer of the same id may begin.
  EXPECT_TRUE(assembler.accept(pieces[0]));
}

TEST(ChunkAssemblerTest, RefusesATextWhoseIdDiffersFromThePieces) {
  auto pieces = pieces_of(response_of_size(kMaxFramePayload + 1, json::Value(3)));
  // Relabels the pieces as 4 while the text inside them still says 3. The pieces agree with each
  // other, so the mismatch can show only when the last one completes the text.
  for (auto& piece : pieces) piece.set("id", json::Value(4));
  ChunkAssembler assembler;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) ASSERT_TRUE(assembler.accept(pieces[i]));
  auto refused = assembler.accept(pieces.back());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid chunked response");
}

// The bound counts the size that a first piece declares, not the bytes that have arrived: each
// transfer here has delivered 256 KiB but takes up 16 MiB.
TEST(ChunkAssemblerTest, PendingTotalIsBounded) {
  ChunkAssembler assembler;
  // Two 16 MiB transfers fill the 32 MiB bound; a third cannot begin.
  for (int id = 0; id < 2; ++id) {
    auto piece = first_piece_of(response_of_size(kMaxResponseBytes, json::Value(id)));
    ASSERT_TRUE(assembler.accept(piece));
  }
  // This is the smallest response that is sent in pieces, so its refusal shows that the bound is
  // already full.
  auto third = first_piece_of(response_of_size(kMaxFramePayload + 1, json::Value(5)));
  auto refused = assembler.accept(third);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Chunked response capacity reached");
}

}  // namespace
}  // namespace vurn::control
