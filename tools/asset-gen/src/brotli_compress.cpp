/*
 * Compresses one buffer into a Brotli stream in a single call, with quality and window first
 * forced into the encoder's accepted ranges.
 */
#include "kf_asset_gen/brotli_compress.hpp"

#include <brotli/encode.h>

#include <algorithm>

namespace kf_asset_gen {

std::expected<std::vector<std::uint8_t>, GenError> brotli_compress(std::string_view content,
                                                                   const CompressionSettings& settings) {
  // Settings out of range are clamped, not refused: a quality of 12 becomes 11.
  const int quality = std::clamp(settings.quality, BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY);
  const int window = std::clamp(settings.window, BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS);
  // The bound covers incompressible input; the small floor covers the empty stream.
  std::vector<std::uint8_t> out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(content.size()), 64));
  // Goes in as the capacity of out and comes back as the number of bytes written, which is why the
  // resize has to follow the call.
  std::size_t size = out.size();
  const BROTLI_BOOL ok =
      BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
  if (ok != BROTLI_TRUE) return std::unexpected(GenError{GenError::Kind::kCompressionFailed, {}});
  out.resize(size);
  return out;
}

}  // namespace kf_asset_gen
