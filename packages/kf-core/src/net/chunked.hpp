#pragma once
// Where a chunked body ends, found while it is still arriving.

#include <cstddef>
#include <string_view>

namespace kf_core::net::detail {

// Progress of a scan over a chunked body that is still arriving.
struct ChunkedScan {
  std::size_t pos = 0;       // start of the next size line
  std::size_t searched = 0;  // the size line's CRLF is not before this offset
};

// True once decode_chunked would stop inside `raw` whatever follows: the last chunk
// (size 0) or a framing fault. False: more bytes are needed. Call again with the same
// scan as `raw` grows; each byte is looked at a bounded number of times in all.
[[nodiscard]] bool chunked_body_complete(std::string_view raw, ChunkedScan& scan);

}  // namespace kf_core::net::detail
