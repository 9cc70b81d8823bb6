/*
 * Feeds the stream to the Brotli decoder in chunks and collects the output until the decoder
 * reports an end or an error. Output gathered before a failure is discarded, so callers get the
 * whole content or nothing.
 */
#include "brotli_stream.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace kf_assets::detail {
namespace {

constexpr std::size_t kChunk = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, kChunk> buffer;
  std::size_t consumed = 0;  // bytes of the stream handed to the decoder so far
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = 0;

  for (;;) {
    // Refill only once the decoder has used up the last chunk, or its unread bytes would be
    // skipped. A stream of 10000 bytes goes in as 4096, 4096 and 1808.
    if (avail_in == 0 && consumed < stream.size()) {
      next_in = stream.data() + consumed;
      avail_in = std::min(kChunk, stream.size() - consumed);
      consumed += avail_in;
    }
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder has advanced next_out past what it wrote. Append before looking at the result,
    // since the successful last pass can carry output too.
    out.insert(out.end(), buffer.data(), next_out);

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0 || consumed != stream.size()) return std::nullopt;  // trailing bytes
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (avail_in == 0 && consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace kf_assets::detail
