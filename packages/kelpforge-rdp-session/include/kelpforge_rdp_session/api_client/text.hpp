#pragma once
// Text helpers of the API client: the excerpt of an error body and the encoding of query
// values.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpforge_rdp_session::api_client {

// The text itself when it has at most max_bytes bytes; otherwise its longest prefix of at
// most max_bytes bytes that ends on a UTF-8 character boundary, followed by "…" (so the
// result can be max_bytes + 3 bytes long). A cut never falls before a UTF-8 continuation
// byte.
std::string truncate(std::string_view text, std::size_t max_bytes);

// Percent-encodes every byte except ASCII letters, digits and "-", ".", "_", "~", with two
// upper-case hexadecimal digits ("é" gives "%C3%A9", a blank "%20").
std::string urlencode(std::string_view text);

}  // namespace kelpforge_rdp_session::api_client
